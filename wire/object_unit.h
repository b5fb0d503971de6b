// How a number of a device object shows with the unit its directory entry names, the same in
// every view of the client (and in the console's units.js):
//   "1/N"  (N a power of ten) a fixed point: 757 in 1/100 shows as 7.57
//   "KiB"  with the binary prefix that fits: 16303140 KiB shows as 15.5 GiB
//   "s"    a duration: 45 s, or 1 d 02:03:04 from a minute on
//   "s since 1970-01-01 UTC"  a time: 2026-12-30 18:20:00 UTC
//   any other unit follows the number: 21.5 °C
#pragma once

#include <string>
#include <string_view>

namespace kvr {

inline constexpr std::string_view UnixTimeUnit = "s since 1970-01-01 UTC";

// number is the decimal text of the value; without a unit it shows as it is.
std::string ShowInUnit(std::string_view number, std::string_view unit);

} // namespace kvr
