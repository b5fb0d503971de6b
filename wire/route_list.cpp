/*
 * Packs a route list into its little-endian byte layout and reads it back. EncodeRouteList builds
 * the entries first, because the header in front of them carries how many fitted. DecodeRouteList
 * walks the same layout with a FieldReader and hands each entry's own slice to DecodeEntry, so a
 * wrong text length cannot reach into the next entry. One malformed entry makes the whole list
 * come back as nothing.
 */
#include "wire/route_list.h"

#include "base/little_endian.h"

#include <algorithm>

namespace kvr {
namespace {

// Everything of an entry but its two texts.
constexpr size_t FixedEntrySize = 2 + 6 + 1 + 1 + 8 + 4 + 4 + 1 + 1;

// Keeps a text within 160 bytes, so that its length fits the single byte written before it.
std::string_view Cut(std::string_view text) {
  return text.substr(0, MaxRouteListText);
}

std::string EncodeEntry(const ListedRoute& route) {
  const std::string_view host = Cut(route.host);
  const std::string_view problem = Cut(route.lastProblem);
  std::string entry;
  // Counts 28 fixed bytes plus both texts: "plc:80" with no problem text gives 34, and the largest
  // entry is 28 + 160 + 160 = 348.
  AppendLittleEndian(entry, static_cast<uint16_t>(FixedEntrySize + host.size() + problem.size()));
  entry.append(route.netId.begin(), route.netId.end());
  entry.push_back(static_cast<char>(route.state));
  entry.push_back('\0');
  AppendLittleEndian(entry, route.calls);
  AppendLittleEndian(entry, route.meanLatencyUs);
  AppendLittleEndian(entry, route.lastError);
  entry.push_back(static_cast<char>(host.size()));
  entry.append(host);
  entry.push_back(static_cast<char>(problem.size()));
  entry.append(problem);
  return entry;
}

// Reads fields off the front of the bytes; any read past the end marks the reader bad.
class FieldReader {
public:
  explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}
  bool Good() const { return good_; }
  size_t Left() const { return bytes_.size(); }
  std::string_view Take(size_t count) {
    // A failed read consumes nothing, so a shorter one after it may still succeed; good_ stays
    // false, which lets callers read all fields and check once.
    if (count > bytes_.size()) {
      good_ = false;
      return {};
    }
    std::string_view taken = bytes_.substr(0, count);
    bytes_.remove_prefix(count);
    return taken;
  }
  uint8_t U8() {
    const std::string_view taken = Take(1);
    return taken.empty() ? 0 : static_cast<uint8_t>(taken[0]);
  }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint64_t U64() { return Number(8); }
  std::string_view Text() { return Take(U8()); }

private:
  uint64_t Number(size_t width) {
    const std::string_view taken = Take(width);
    uint64_t value = 0;
    for (size_t i = 0; i < taken.size(); ++i) {
      value |= uint64_t{static_cast<uint8_t>(taken[i])} << (8 * i);
    }
    return value;
  }

  std::string_view bytes_;
  bool good_ = true;
};

std::optional<ListedRoute> DecodeEntry(std::string_view bytes) {
  FieldReader fields(bytes);
  ListedRoute route;
  fields.U16();
  const std::string_view netId = fields.Take(6);
  std::copy(netId.begin(), netId.end(), route.netId.begin());
  const uint8_t state = fields.U8();
  fields.U8();
  route.calls = fields.U64();
  route.meanLatencyUs = fields.U32();
  route.lastError = fields.U32();
  route.host = fields.Text();
  route.lastProblem = fields.Text();
  // The range check comes before the cast below, so no state outside the enum gets into a route.
  if (!fields.Good() || state > static_cast<uint8_t>(ListedRouteState::Suspended)) {
    return std::nullopt;
  }
  route.state = static_cast<ListedRouteState>(state);
  return route;
}

} // namespace

std::string EncodeRouteList(const RouteList& list, size_t room) {
  std::string entries;
  uint32_t listed = 0;
  for (const ListedRoute& route : list.routes) {
    const std::string entry = EncodeEntry(route);
    // Stops at the first entry that does not fit, even if a later one would, so the listed routes
    // are a prefix of the list. The default 65536 bytes hold 188 entries of 348: 12 + 188 * 348 =
    // 65436.
    if (RouteListHeaderSize + entries.size() + entry.size() > room) {
      break;
    }
    entries += entry;
    ++listed;
  }
  std::string bytes;
  AppendLittleEndian(bytes, RouteListLayoutVersion);
  AppendLittleEndian(bytes, list.flags);
  AppendLittleEndian(bytes, listed);
  // Not below the listed count, even if the caller left configured at 0.
  AppendLittleEndian(bytes, std::max<uint32_t>(list.configured, listed));
  return bytes + entries;
}

std::optional<RouteList> DecodeRouteList(std::string_view bytes) {
  FieldReader fields(bytes);
  RouteList list;
  const uint16_t version = fields.U16();
  list.flags = fields.U16();
  const uint32_t listed = fields.U32();
  list.configured = fields.U32();
  if (!fields.Good() || version != RouteListLayoutVersion) {
    return std::nullopt;
  }
  for (uint32_t i = 0; i < listed; ++i) {
    if (fields.Left() < 2) {
      return std::nullopt;
    }
    // Peeks at the length without consuming it, because the slice given to DecodeEntry starts with
    // it; the offset is what has been read so far.
    const auto* at =
        reinterpret_cast<const uint8_t*>(bytes.data() + (bytes.size() - fields.Left()));
    const uint16_t length = LoadLe16(at);
    if (length < FixedEntrySize) {
      return std::nullopt;
    }
    std::optional<ListedRoute> route = DecodeEntry(fields.Take(length));
    if (!fields.Good() || !route) {
      return std::nullopt;
    }
    list.routes.push_back(std::move(*route));
  }
  return list;
}

std::string_view RouteStateName(ListedRouteState state) {
  switch (state) {
  case ListedRouteState::Ok:
    return "ok";
  case ListedRouteState::Failing:
    return "failing";
  case ListedRouteState::Suspended:
    return "suspended";
  }
  return "ok";
}

} // namespace kvr
