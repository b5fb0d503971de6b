// The audit trail's view of a command's writes: the names and types the local device gives its
// objects, the value each object held just before it was written, and the lines of writes that
// were refused, found no way to their device, or went to another device.
#pragma once

#include "engine/command_context.h"
#include "engine/sum_write.h"
#include "engine/write_trail.h"
#include "wire/object_directory.h"

#include <optional>
#include <vector>

namespace kvr {

// Lives inside one open session of the local device (KVROpen to KVRClose).
class LocalWriteAudit final : public LocalWriteWatch {
public:
  // Reads the device's directory; one that cannot be read leaves the objects unnamed.
  LocalWriteAudit();

  void Before(const SubcommandRecord& record) override;
  void After(const SubcommandWrite& write, ResultCode result) override;

  // The writes seen, once the session's commit (KVRClose) gave closed: when it failed, none was
  // kept.
  std::vector<AuditedWrite> Committed(ResultCode closed) &&;
  // The command's writes, each with the same result and outcome, none of them run.
  std::vector<AuditedWrite> NotRun(const CommandContext& context, ResultCode result,
                                   WriteOutcome outcome) const;

private:
  const DirectoryEntry* Find(uint32_t indexOffset) const;

  std::vector<DirectoryEntry> directory_;
  std::optional<ShownValue> before_;
  std::vector<AuditedWrite> writes_;
};

// The command's writes that ran nowhere, without names: no session opened, no port.
std::vector<AuditedWrite> UnnamedWrites(const CommandContext& context, ResultCode result,
                                        WriteOutcome outcome);

// A routed command's writes from the other device's answer: its result word for each, or, with
// an empty answer, failure for all.
std::vector<AuditedWrite> RoutedWrites(const CommandContext& context, const ByteString& readBuffer,
                                       ResultCode failure);

} // namespace kvr
