/*
 * Builds the list of objects a device answers for besides its parameters, pairing each directory
 * entry with a function that fetches the value on demand. Building the list reads nothing from the
 * system; each call of a function asks its source again. Numbers pass through one encoder into
 * little-endian bytes, and a source with nothing to report yields an empty optional instead of a
 * zero.
 */
#include "devices/kvrapi/builtin_objects.h"

#include "base/little_endian.h"
#include "base/software_version.h"
#include "devices/kvrapi/live_status.h"
#include "devices/kvrapi/route_list_source.h"
#include "wire/object_unit.h"
#include "wire/route_list.h"

namespace kvr {
namespace {

constexpr uint32_t LongestVersionText = 32;

// The argument's type sets the width, so it must agree with the ValueType of the entry: a uint16_t
// of 300 becomes the two bytes 2C 01.
template <typename Unsigned> std::optional<std::string> Encoded(std::optional<Unsigned> value) {
  if (!value) {
    return std::nullopt;
  }
  std::string bytes;
  AppendLittleEndian(bytes, *value);
  return bytes;
}

// Each call takes its own memory reading, so total and available read one after the other may stem
// from different moments.
std::optional<std::string> MemoryField(uint64_t MemoryStatus::*field) {
  auto memory = Memory();
  return Encoded(memory ? std::optional<uint64_t>{(*memory).*field} : std::nullopt);
}

DirectoryEntry Entry(uint16_t index, uint8_t subIndex, const char* name, ValueType type,
                     const char* unit = "", uint32_t size = 0) {
  DirectoryEntry entry;
  entry.index = index;
  entry.subIndex = subIndex;
  entry.name = name;
  entry.type = type;
  // Zero means the type fixes the size; the Text and Bytes entries pass their longest length
  // instead.
  entry.size = size == 0 ? FixedSize(type) : size;
  entry.live = index == StatusIndex || index == RoutesIndex;
  entry.unit = unit;
  return entry;
}

} // namespace

// The count is captured by value, so its function stays valid after this call returns.
std::vector<BuiltinObject> BuiltinObjects(uint16_t parameterCount) {
  using enum ValueType;
  return {
      {Entry(IdentityIndex, 1, "identity.name", Text, "", LongestIdentityText),
       [] { return HostName(); }},
      {Entry(IdentityIndex, 2, "identity.version", Text, "", LongestVersionText),
       [] { return std::optional<std::string>{KVR_SOFTWARE_VERSION}; }},
      {Entry(IdentityIndex, 3, "identity.system", Text, "", LongestIdentityText),
       [] { return OperatingSystem(); }},
      {Entry(IdentityIndex, 4, "identity.parameters", U16),
       [parameterCount] { return Encoded(std::optional<uint16_t>{parameterCount}); }},
      {Entry(StatusIndex, 1, "status.uptime", U64, "s"),
       [] { return Encoded(SystemUptimeSeconds()); }},
      {Entry(StatusIndex, 2, "status.load.1min", U32, "1/100"),
       [] { return Encoded(LoadAverageHundredths(1)); }},
      {Entry(StatusIndex, 3, "status.load.5min", U32, "1/100"),
       [] { return Encoded(LoadAverageHundredths(5)); }},
      {Entry(StatusIndex, 4, "status.load.15min", U32, "1/100"),
       [] { return Encoded(LoadAverageHundredths(15)); }},
      {Entry(StatusIndex, 5, "status.processors", U32), [] { return Encoded(CpuCount()); }},
      {Entry(StatusIndex, 6, "status.memory.total", U64, "KiB"),
       [] { return MemoryField(&MemoryStatus::totalKiB); }},
      {Entry(StatusIndex, 7, "status.memory.available", U64, "KiB"),
       [] { return MemoryField(&MemoryStatus::availableKiB); }},
      {Entry(StatusIndex, 8, "status.time", U64, UnixTimeUnit.data()),
       [] { return Encoded(std::optional<uint64_t>{UnixTimeSeconds()}); }},
      {Entry(RoutesIndex, RouteListSubIndex, "gateway.routes", Bytes, "", MaxRouteListSize),
       [] { return ReadRouteList(); }},
  };
}

} // namespace kvr
