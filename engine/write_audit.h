// The audit trail's view of a command's writes: the names and types the local device gives its
// objects, the value each object held just before it was written, and the lines of writes that
// were refused, found no way to their device, or went to another device.
#pragma once

#include "engine/command_context.h"
#include "engine/sum_write.h"
#include "engine/write_trail.h"
#include "wire/object_directory.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kvr {

// The local device's directory as read in a session.
struct LocalDirectory;

// Lives inside one open session of the local device (KVROpen to KVRClose). The values before
// are read in the session ahead of the command's first write, so that the reads find no writes
// of this command yet; an object written twice shows the first write's value before the second.
class LocalWriteAudit final : public LocalWriteWatch {
public:
  // Reads the device's directory; one that cannot be read leaves the objects unnamed.
  LocalWriteAudit();
  ~LocalWriteAudit();

  void Start(const std::vector<SubcommandWrite>& writes) override;
  void After(size_t j, ResultCode result) override;

  // The writes seen, once the session's commit (KVRClose) gave closed: when it failed, none was
  // kept.
  std::vector<AuditedWrite> Committed(ResultCode closed) &&;
  // The command's writes, each with the same result and outcome, none of them run.
  std::vector<AuditedWrite> NotRun(const CommandContext& context, ResultCode result,
                                   WriteOutcome outcome) const;

private:
  // next: where the search starts, the entry after the one found last; moved past this one.
  const DirectoryEntry* Find(uint32_t indexOffset, size_t& next) const;

  std::shared_ptr<const LocalDirectory> directory_;
  const std::vector<SubcommandWrite>* writes_ = nullptr;
  // Per subcommand: its directory entry and the value its object held before the command.
  std::vector<const DirectoryEntry*> entries_;
  // The values before, back to back, and where each subcommand's stands (nothing: not read).
  std::string values_;
  std::vector<std::optional<std::pair<size_t, size_t>>> before_;
  // Only when an object is written more than once: what this command's last write to it left.
  bool repeats_ = false;
  std::map<uint32_t, std::string_view> written_;
  std::vector<AuditedWrite> lines_;
};

// The command's writes that ran nowhere, without names: no session opened, no port. The lines
// are views into the command's write buffer.
std::vector<AuditedWrite> UnnamedWrites(const CommandContext& context, ResultCode result,
                                        WriteOutcome outcome);

// A routed command's writes from the other device's answer: its result word for each, or, with
// an empty answer, failure for all.
std::vector<AuditedWrite> RoutedWrites(const CommandContext& context, const ByteString& readBuffer,
                                       ResultCode failure);

} // namespace kvr
