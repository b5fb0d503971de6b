// The list of routes at its bytes: what the remote-access library writes, clients read back.
#include "wire/route_list.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

ListedRoute Route(uint8_t last, ListedRouteState state, std::string host, std::string problem) {
  ListedRoute route;
  route.netId = {10, 0, 0, 2, 1, last};
  route.state = state;
  route.calls = 0x0102030405060708;
  route.meanLatencyUs = 1500;
  route.lastError = problem.empty() ? 0 : 0xECA80103;
  route.host = std::move(host);
  route.lastProblem = std::move(problem);
  return route;
}

TEST(RouteList, OneEntryAtItsBytes) {
  RouteList list;
  list.flags = RouteListRoutingOn;
  list.configured = 1;
  list.routes = {Route(1, ListedRouteState::Suspended, "b:8", "x")};
  const std::string bytes = EncodeRouteList(list);
  const std::string expected("\x01\x00\x01\x00"
                             "\x01\x00\x00\x00\x01\x00\x00\x00"
                             "\x20\x00"
                             "\x0a\x00\x00\x02\x01\x01"
                             "\x02\x00"
                             "\x08\x07\x06\x05\x04\x03\x02\x01"
                             "\xdc\x05\x00\x00"
                             "\x03\x01\xa8\xec"
                             "\x03"
                             "b:8"
                             "\x01"
                             "x",
                             44);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(DecodeRouteList(bytes), list);
}

TEST(RouteList, RoutesThatDoNotFitAreLeftOutAndCounted) {
  RouteList list;
  for (uint8_t i = 0; i < 10; ++i) {
    list.routes.push_back(Route(i, ListedRouteState::Ok, "host-" + std::to_string(i), ""));
  }
  list.configured = 10;
  const std::string whole = EncodeRouteList(list);
  const std::string cut = EncodeRouteList(list, whole.size() - 1);
  const std::optional<RouteList> decoded = DecodeRouteList(cut);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->routes.size(), 9u);
  EXPECT_EQ(decoded->configured, 10u);
  // Texts are cut, never the entry left unreadable.
  list.routes = {Route(1, ListedRouteState::Failing, std::string(300, 'h'), std::string(300, 'p'))};
  const std::optional<RouteList> longTexts = DecodeRouteList(EncodeRouteList(list));
  ASSERT_TRUE(longTexts);
  EXPECT_EQ(longTexts->routes[0].host.size(), MaxRouteListText);
  EXPECT_EQ(longTexts->routes[0].lastProblem.size(), MaxRouteListText);
}

TEST(RouteList, ReadersSkipFieldsTheyDoNotKnowAndRefuseBrokenLists) {
  RouteList list;
  list.routes = {Route(1, ListedRouteState::Ok, "a:1", ""),
                 Route(2, ListedRouteState::Ok, "b:2", "")};
  std::string bytes = EncodeRouteList(list);
  // A later writer appends a field to the first entry: its length grows by 2.
  std::string extended = bytes;
  const size_t firstLength = static_cast<uint8_t>(extended[RouteListHeaderSize]);
  extended[RouteListHeaderSize] = static_cast<char>(firstLength + 2);
  extended.insert(RouteListHeaderSize + firstLength, "\x7f\x7f");
  EXPECT_EQ(DecodeRouteList(extended), DecodeRouteList(bytes));

  EXPECT_FALSE(DecodeRouteList(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(DecodeRouteList(bytes.substr(0, 11)));
  std::string badVersion = bytes;
  badVersion[0] = 2;
  EXPECT_FALSE(DecodeRouteList(badVersion));
  std::string badState = bytes;
  badState[RouteListHeaderSize + 8] = 3;
  EXPECT_FALSE(DecodeRouteList(badState));
}

} // namespace
} // namespace kvr
