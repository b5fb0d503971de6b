// The list of a gateway's routes that a device offers as object 1003:01: the remote-access
// library writes it, the local device library passes it on unchanged, and clients read it,
// all through these functions. Little-endian: a 12-byte header (u16 layout version 1, u16
// flags, u32 routes listed, u32 routes configured), then one entry per listed route: u16 the
// entry's length, this field included; 6 bytes network identifier; u8 state (0 ok, 1 failing,
// 2 suspended); u8 0; u64 calls; u32 mean latency in microseconds; u32 the last error's code
// (0 for none); u8 length and the target host ("host:port"); u8 length and what the last error
// was. A reader skips bytes of an entry beyond the fields it knows.
#pragma once

#include "base/result_code.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

inline constexpr uint16_t RoutesIndex = 0x1003;
inline constexpr uint8_t RouteListSubIndex = 1;
inline constexpr uint32_t MaxRouteListSize = 0x10000;
inline constexpr uint16_t RouteListLayoutVersion = 1;
inline constexpr uint32_t RouteListHeaderSize = 12;
// The flag of a list that the remote-access library wrote: routing is on.
inline constexpr uint16_t RouteListRoutingOn = 1;
// Texts are cut to this many bytes.
inline constexpr size_t MaxRouteListText = 160;

enum class ListedRouteState : uint8_t { Ok = 0, Failing = 1, Suspended = 2 };

struct ListedRoute {
  std::array<uint8_t, 6> netId{};
  ListedRouteState state = ListedRouteState::Ok;
  uint64_t calls = 0;
  uint32_t meanLatencyUs = 0;
  ResultCode lastError = Success;
  std::string host;
  std::string lastProblem;

  bool operator==(const ListedRoute&) const = default;
};

struct RouteList {
  uint16_t flags = 0;
  // More may be configured than fit in one object; those beyond are left out.
  uint32_t configured = 0;
  std::vector<ListedRoute> routes;

  bool operator==(const RouteList&) const = default;
};

// At most room bytes: the routes that do not fit are left out, and the header says so.
std::string EncodeRouteList(const RouteList& list, size_t room = MaxRouteListSize);

// Nothing when the bytes are no list of a layout this reader knows.
std::optional<RouteList> DecodeRouteList(std::string_view bytes);

std::string_view RouteStateName(ListedRouteState state);

} // namespace kvr
