#include "engine/write_audit.h"

#include "interfaces/kvr_api.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace kvr {

namespace {

// The directory as one sum read of its header and pages would give it, read in this session.
std::vector<DirectoryEntry> ReadLocalDirectory() {
  std::string header(DirectoryHeaderSize, '\0');
  uint32_t count = 0;
  if (KVRSyncRead(DirectoryIndex, DirectoryHeaderSubIndex, 0, DirectoryHeaderSize, header.data(),
                  &count) != 0 ||
      count != DirectoryHeaderSize) {
    return {};
  }
  const auto decoded = DecodeDirectoryHeader(header);
  if (!decoded || decoded->length > uint64_t{MaxDirectoryPageSize} * decoded->pageCount) {
    return {};
  }
  std::string pages(decoded->length, '\0');
  size_t filled = 0;
  for (uint16_t page = 0; page < decoded->pageCount; ++page) {
    const auto room =
        static_cast<uint32_t>(std::min<size_t>(MaxDirectoryPageSize, pages.size() - filled));
    count = 0;
    const auto subIndex = static_cast<uint8_t>(FirstDirectoryPageSubIndex + page);
    if (KVRSyncRead(DirectoryIndex, subIndex, 0, room, pages.data() + filled, &count) != 0) {
      return {};
    }
    filled += std::min(count, room);
  }
  if (filled != pages.size()) {
    return {};
  }
  DecodedDirectory directory = DecodeDirectoryPages(*decoded, pages);
  return directory.error.empty() ? std::move(directory.entries) : std::vector<DirectoryEntry>{};
}

auto AddressOf(const DirectoryEntry& entry) {
  return std::make_tuple(entry.index, entry.subIndex);
}

std::vector<AuditedWrite> Untried(const CommandContext& context, ResultCode result,
                                  WriteOutcome outcome,
                                  const std::function<const DirectoryEntry*(uint32_t)>& find) {
  const ByteString& buffer = context.Request().pwrData;
  const auto writes = ReadSubcommandWrites(buffer, context.SubcommandCount());
  const auto records = ReadSubcommandRecords(buffer, context.SubcommandCount());
  std::vector<AuditedWrite> lines;
  lines.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const DirectoryEntry* entry = find(records[i].indexOffset);
    AuditedWrite line;
    line.indexOffset = records[i].indexOffset;
    line.name = entry != nullptr ? entry->name : std::string();
    // Blocks that run past the buffer hold no value to show.
    if (writes) {
      line.after = ShowValue(entry != nullptr ? std::optional(entry->type) : std::nullopt,
                             (*writes)[i].data);
    }
    line.result = result;
    line.outcome = outcome;
    lines.push_back(std::move(line));
  }
  return lines;
}

} // namespace

LocalWriteAudit::LocalWriteAudit() : directory_(ReadLocalDirectory()) {}

const DirectoryEntry* LocalWriteAudit::Find(uint32_t indexOffset) const {
  const LocalObjectAddress address = SplitIndexOffset(indexOffset);
  if (address.flags != 0) {
    return nullptr;
  }
  const auto wanted = std::make_tuple(address.index, address.subIndex);
  const auto found = std::lower_bound(
      directory_.begin(), directory_.end(), wanted,
      [](const DirectoryEntry& entry, const auto& key) { return AddressOf(entry) < key; });
  return found != directory_.end() && AddressOf(*found) == wanted ? &*found : nullptr;
}

void LocalWriteAudit::Before(const SubcommandRecord& record) {
  before_.reset();
  const DirectoryEntry* entry = Find(record.indexOffset);
  if (entry == nullptr) {
    return;
  }
  // The object's whole value: a text reads its current length.
  std::string value(entry->size, '\0');
  uint32_t count = 0;
  const LocalObjectAddress address = SplitIndexOffset(record.indexOffset);
  if (KVRSyncRead(address.index, address.subIndex, address.flags, entry->size, value.data(),
                  &count) == 0) {
    value.resize(std::min(count, entry->size));
    before_ = ShowValue(entry->type, value);
  }
}

void LocalWriteAudit::After(const SubcommandWrite& write, ResultCode result) {
  const DirectoryEntry* entry = Find(write.record.indexOffset);
  writes_.push_back(
      {write.record.indexOffset, entry != nullptr ? entry->name : std::string(), std::move(before_),
       ShowValue(entry != nullptr ? std::optional(entry->type) : std::nullopt, write.data), result,
       result == Success ? WriteOutcome::Written : WriteOutcome::Failed});
  before_.reset();
}

std::vector<AuditedWrite> LocalWriteAudit::Committed(ResultCode closed) && {
  if (IsFailure(closed)) {
    for (AuditedWrite& write : writes_) {
      if (write.outcome == WriteOutcome::Written) {
        write.result = closed;
        write.outcome = WriteOutcome::Failed;
      }
    }
  }
  return std::move(writes_);
}

std::vector<AuditedWrite> LocalWriteAudit::NotRun(const CommandContext& context, ResultCode result,
                                                  WriteOutcome outcome) const {
  return Untried(context, result, outcome,
                 [this](uint32_t indexOffset) { return Find(indexOffset); });
}

std::vector<AuditedWrite> UnnamedWrites(const CommandContext& context, ResultCode result,
                                        WriteOutcome outcome) {
  return Untried(context, result, outcome,
                 [](uint32_t) -> const DirectoryEntry* { return nullptr; });
}

std::vector<AuditedWrite> RoutedWrites(const CommandContext& context, const ByteString& readBuffer,
                                       ResultCode failure) {
  const uint32_t n = context.SubcommandCount();
  if (readBuffer.size() != ResultWordSize * n) {
    return UnnamedWrites(context, failure, WriteOutcome::Failed);
  }
  std::vector<AuditedWrite> lines = UnnamedWrites(context, Success, WriteOutcome::Routed);
  const auto words = ReadResultWords(readBuffer, n);
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].result = words[i];
    lines[i].outcome = words[i] == Success ? WriteOutcome::Routed : WriteOutcome::Failed;
  }
  return lines;
}

} // namespace kvr
