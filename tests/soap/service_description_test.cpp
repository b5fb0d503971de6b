#include "soap/service_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kvr {
namespace {

std::string Location(const std::string& description) {
  const std::string attribute = "<soap:address location=\"";
  const size_t start = description.find(attribute) + attribute.size();
  return description.substr(start, description.find('"', start) - start);
}

// The installed file is the description of a host at its default address.
TEST(ServiceDescriptionTest, PublishedFileIsTheDescriptionOfTheDefaultAddress) {
  std::ifstream file(KVR_PUBLISHED_WSDL, std::ios::binary);
  const std::string published{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
  EXPECT_EQ(published, BuildServiceDescription("http://127.0.0.1:8080/KVRWebService.dll"));
}

TEST(ServiceDescriptionTest, AddressIsEscapedAndChangesNothingElse) {
  const std::string plain = BuildServiceDescription("http://h/x");
  const std::string escaped = BuildServiceDescription("http://h/x&\"<'>");
  EXPECT_EQ(Location(escaped), "http://h/x&amp;&quot;&lt;&apos;&gt;");
  EXPECT_EQ(escaped.substr(0, escaped.find("http://h/")), plain.substr(0, plain.find("http://h/")));
  EXPECT_TRUE(escaped.ends_with(plain.substr(plain.find("http://h/x") + 10)));
}

} // namespace
} // namespace kvr
