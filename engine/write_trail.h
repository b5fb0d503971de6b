// Who sends a command, as the web server tells it: whether the user may write, and where the
// command's writes are reported once their outcome is known. Without a caller's word (another
// web server, or no logins) everything is allowed and nothing is reported.
#pragma once

#include "base/result_code.h"
#include "wire/object_pattern.h"
#include "wire/value_type.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

enum class WriteOutcome {
  Written, // on this device, committed
  Refused, // the user may not write; nothing was written
  Failed,  // the device, the commit or the way to another device refused it
  Routed,  // another device answered success; its own trail holds the rest
};

// A value as the device holds it: its bytes, and the type the device's directory gives them
// (nothing: none known). The trail shows it as the client does.
struct AuditedValue {
  std::optional<ValueType> type;
  std::string_view bytes;
  bool operator==(const AuditedValue&) const = default;
};

// One write subcommand that was tried. Its texts are views into the command's write buffer and
// the device's directory, valid while the trail hears of it.
struct AuditedWrite {
  uint32_t indexOffset = 0;
  // Empty when the device that ran it names no such object, or is another device.
  std::string_view name;
  // Nothing when not known: another device's, or an object this one cannot read.
  std::optional<AuditedValue> before;
  std::optional<AuditedValue> after;
  ResultCode result = Success;
  WriteOutcome outcome = WriteOutcome::Written;

  bool operator==(const AuditedWrite&) const = default;
};

class WriteTrail {
public:
  // The writes of one command to the device netId names (six zero bytes: this device), once
  // their outcome is known.
  virtual void Record(const std::array<uint8_t, 6>& netId,
                      const std::vector<AuditedWrite>& writes) = 0;

protected:
  ~WriteTrail() = default;
};

struct CommandCaller {
  bool mayWrite = true;
  // The objects a caller who may write is held to; nothing: every object.
  std::optional<std::vector<ObjectPattern>> writable;
  // Null: no trail is kept.
  WriteTrail* trail = nullptr;
};

} // namespace kvr
