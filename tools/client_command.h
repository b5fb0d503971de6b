// What one run of kvr-client is asked to do, read from its command line.
#pragma once

#include "soap/read_write_request.h"
#include "wire/value_type.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// A bad command line; the message names the argument at fault.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint32_t DefaultReadLength = 64;

// Object IIII:SS of a device, addressed by the index offset 0xIIII00SS.
struct ClientObject {
  uint16_t index = 0;
  uint8_t subIndex = 0;

  uint32_t IndexOffset() const { return (uint32_t{index} << 16) | subIndex; }
  std::string Name() const;
};

struct ReadItem {
  ClientObject object;
  uint32_t length = DefaultReadLength;
  // Given as OBJECT:TYPE, or by name: the value is shown decoded as well.
  std::optional<ValueType> type;
  // Given by name: object, type and length come from the device's directory.
  std::string name;
  // Given by name: how the value shows (wire/object_unit.h).
  std::string unit;
};

struct WriteItem {
  ClientObject object;
  ValueType type = ValueType::Bytes;
  ByteString data;
  // Given as NAME=VALUE: the directory gives the object and how valueText becomes data.
  std::string name;
  std::string valueText;
};

struct ClientSettings {
  std::string url = "http://127.0.0.1:8080/KVRWebService.dll";
  std::array<uint8_t, 6> netId{};
  uint16_t port = 851;
  double timeoutSeconds = 15;
  std::optional<std::string> user;
  std::optional<std::string> caFile;
  bool raw = false;
  bool json = false;
};

enum class ClientAction { Read, Write, List, Watch, Routes, WhoAmI, Audit, Help, Version };

struct ClientCommand {
  ClientAction action = ClientAction::Help;
  ClientSettings settings;
  std::vector<ReadItem> reads;
  std::vector<WriteItem> writes;
  // list: the part of a name or address to show.
  std::string filter;
  // watch: seconds between reads, and how many reads before it ends (nothing: until stopped).
  double intervalSeconds = 1;
  std::optional<uint64_t> watchCount;
  // read: on every device the service routes to.
  bool allRoutes = false;
  // audit: the local installation's audit log, how many of its last lines, and whose and of
  // which object (IIII:SS or a name); empty: any.
  std::string auditFile = "/var/log/kvr/audit.log";
  size_t auditLast = 20;
  std::string auditUser;
  std::string auditObject;

  size_t Count() const { return action == ClientAction::Write ? writes.size() : reads.size(); }
  // Names are resolved, and objects listed, through the device's directory.
  bool NeedsDirectory() const;
};

// Defaults that the environment gives, for --url (KVR_URL) and --net-id (KVR_NET_ID); the
// options win. An empty variable counts as unset.
struct ClientEnvironment {
  std::string_view url;
  std::string_view netId;
};
ClientEnvironment ClientEnvironmentOfProcess();

// The arguments after the program name; throws UsageError.
ClientCommand ParseClientCommand(const std::vector<std::string_view>& arguments,
                                 const ClientEnvironment& environment = {});

ClientObject ParseClientObject(std::string_view text);
ReadItem ParseReadItem(std::string_view text);
WriteItem ParseWriteItem(std::string_view text);
std::array<uint8_t, 6> ParseNetId(std::string_view text);

extern const std::string_view ClientUsage;

} // namespace kvr
