/*
 * Checks how a request for the service description is recognised and how the service's address is
 * built from a scheme, a host text and a path. ServiceAddress returns no address when it refuses
 * the host text, so a Host header cannot put markup or line breaks into the result. ListeningHost
 * makes a host text from the listening address and port, which ServiceAddress then takes like a
 * header's.
 */
#include "webhost/service_address.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(ServiceAddress, AsksForTheWsdlOnlyByGetAndTheQueryWsdl) {
  EXPECT_TRUE(AsksForServiceDescription("GET", "wsdl"));
  EXPECT_TRUE(AsksForServiceDescription("GET", "WSDL"));
  EXPECT_TRUE(AsksForServiceDescription("GET", "wSdL"));
  EXPECT_FALSE(AsksForServiceDescription("POST", "wsdl"));
  EXPECT_FALSE(AsksForServiceDescription("HEAD", "wsdl"));
  EXPECT_FALSE(AsksForServiceDescription("GET", ""));
  EXPECT_FALSE(AsksForServiceDescription("GET", "wsdl=1"));
  EXPECT_FALSE(AsksForServiceDescription("GET", "xsd"));
}

TEST(ServiceAddress, HostHeadersThatNameAHost) {
  // The host text goes into the address unchanged, even a port such as 443 under http.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:8080", "http://127.0.0.1:8080/KVRWebService.dll"},
      {"device-7.plant.example", "http://device-7.plant.example/KVRWebService.dll"},
      {"[::1]:443", "http://[::1]:443/KVRWebService.dll"},
      {"[fe80::1]", "http://[fe80::1]/KVRWebService.dll"},
      {"h:65535", "http://h:65535/KVRWebService.dll"},
  };
  for (const auto& [host, address] : cases) {
    EXPECT_EQ(ServiceAddress(false, host, "/KVRWebService.dll"), address) << host;
  }
  EXPECT_EQ(ServiceAddress(true, "h", "/x.dll"), "https://h/x.dll");
}

TEST(ServiceAddress, ListeningHostStandsInForAMissingHost) {
  EXPECT_EQ(ListeningHost(false, "127.0.0.1", 8080), "127.0.0.1:8080");
  EXPECT_EQ(ListeningHost(false, "10.0.0.5", 80), "10.0.0.5");
  // The port is dropped only when it is the scheme's default: 443 goes under https, while 80
  // stays.
  EXPECT_EQ(ListeningHost(true, "10.0.0.5", 443), "10.0.0.5");
  EXPECT_EQ(ListeningHost(true, "10.0.0.5", 80), "10.0.0.5:80");
  // An IPv6 address gets brackets, or its last group could be read as a port.
  EXPECT_EQ(ListeningHost(false, "::1", 8443), "[::1]:8443");
  EXPECT_EQ(ServiceAddress(false, ListeningHost(false, "fe80::2", 80), "/x.dll"),
            "http://[fe80::2]/x.dll");
}

TEST(ServiceAddress, ForgedHostHeadersAreRefused) {
  const std::string tooLong(254, 'a');
  const std::string hosts[] = {
      "",     "a\"/><x y=\"", "evil.example/x", "h:99999", "h:65536", "h:",  ":80",
      "[::1", "[]",           "[::1]x",         "[::1]:",  "[::g]",   "a b", "h:8o",
      "a@b",  "h:80:80",      "h\r\nX: y",      tooLong,   "h:123456"};
  for (const std::string& host : hosts) {
    EXPECT_EQ(ServiceAddress(false, host, "/KVRWebService.dll"), std::nullopt) << host;
  }
  // 253 characters are the longest name accepted; tooLong above is one more.
  EXPECT_NE(ServiceAddress(false, std::string(253, 'a'), "/x"), std::nullopt);
}

} // namespace
} // namespace kvr
