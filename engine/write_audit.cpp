/*
 * Turns the write subcommands of a command into audit lines. For a local session, the constructor
 * fetches the object directory, Start looks up the objects and saves their old values, After adds
 * one line per subcommand, and Committed corrects the lines by the result of closing the session.
 * Commands that did not run or went elsewhere get their lines straight from the write buffer
 * through Untried. The decoded directory is shared between commands under a mutex, and the lines
 * hold views, so the buffers behind them must outlive them.
 */
#include "engine/write_audit.h"

#include "interfaces/kvr_api.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

namespace kvr {

// The directory as one sum read of its header and pages would give it: its bytes, and its
// entries decoded from them.
struct LocalDirectory {
  std::string bytes;
  std::vector<DirectoryEntry> entries;
  // Each entry's address as KeyOf gives it, in the entries' order: searched without touching
  // the entries themselves.
  std::vector<uint32_t> keys;
};

namespace {

// An object's index and subindex in one number that sorts as the directory does.
uint32_t KeyOf(uint16_t index, uint8_t subIndex) {
  // Index 0x1018 with subindex 2 gives 0x101802, so keys order by index first and subindex second.
  return (uint32_t{index} << 8) | subIndex;
}

std::vector<uint32_t> KeysOf(const std::vector<DirectoryEntry>& entries) {
  std::vector<uint32_t> keys;
  keys.reserve(entries.size());
  for (const DirectoryEntry& entry : entries) {
    keys.push_back(KeyOf(entry.index, entry.subIndex));
  }
  return keys;
}

// The header and all pages, or nothing when the device does not deliver them whole.
std::optional<std::string> ReadDirectoryBytes() {
  std::string bytes(DirectoryHeaderSize, '\0');
  uint32_t count = 0;
  if (KVRSyncRead(DirectoryIndex, DirectoryHeaderSubIndex, 0, DirectoryHeaderSize, bytes.data(),
                  &count) != 0 ||
      count != DirectoryHeaderSize) {
    return std::nullopt;
  }
  const auto header = DecodeDirectoryHeader(bytes);
  // Checked before the resize, so a header cannot claim more bytes than its pages could deliver;
  // the 64-bit product cannot wrap.
  if (!header || header->length > uint64_t{MaxDirectoryPageSize} * header->pageCount) {
    return std::nullopt;
  }
  bytes.resize(DirectoryHeaderSize + header->length);
  size_t filled = DirectoryHeaderSize;
  for (uint16_t page = 0; page < header->pageCount; ++page) {
    // The last page is asked just for what is left: if pages held 1000 bytes, a length of 2500
    // would be read as 1000, 1000 and 500.
    const auto room =
        static_cast<uint32_t>(std::min<size_t>(MaxDirectoryPageSize, bytes.size() - filled));
    count = 0;
    const auto subIndex = static_cast<uint8_t>(FirstDirectoryPageSubIndex + page);
    if (KVRSyncRead(DirectoryIndex, subIndex, 0, room, bytes.data() + filled, &count) != 0) {
      return std::nullopt;
    }
    // A page may come back short and the next one is put right behind it; only the total is
    // checked, after the loop.
    filled += std::min(count, room);
  }
  if (filled != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

// Decoding the same bytes again gives the same entries: the last directory decoded is kept for
// the next command, compared whole, so that a table reloaded in between is decoded afresh.
std::shared_ptr<const LocalDirectory> ReadLocalDirectory() {
  static std::mutex mutex;
  static std::shared_ptr<const LocalDirectory> last;
  // The device is read for every command, before the lock is taken; a match with the kept bytes
  // saves the decoding, not the reading.
  auto bytes = ReadDirectoryBytes();
  if (!bytes) {
    return nullptr;
  }
  {
    // The lock ends before decoding, so a slow decode holds up no other command. Two commands may
    // then decode the same bytes at once; each uses its own result and the later one is kept.
    std::lock_guard lock(mutex);
    if (last && last->bytes == *bytes) {
      return last;
    }
  }
  const std::string_view view(*bytes);
  const auto header = DecodeDirectoryHeader(view.substr(0, DirectoryHeaderSize));
  // The header can be dereferenced unchecked: ReadDirectoryBytes already decoded these same header
  // bytes successfully.
  DecodedDirectory decoded = DecodeDirectoryPages(*header, view.substr(DirectoryHeaderSize));
  if (!decoded.error.empty()) {
    return nullptr;
  }
  // Must be taken before the entries are moved into the directory below.
  std::vector<uint32_t> keys = KeysOf(decoded.entries);
  auto directory = std::make_shared<const LocalDirectory>(
      LocalDirectory{std::move(*bytes), std::move(decoded.entries), std::move(keys)});
  std::lock_guard lock(mutex);
  // Replacing the kept directory does not pull it from under a running audit, which shares
  // ownership and points into its entries.
  last = directory;
  return directory;
}

std::vector<AuditedWrite> Untried(const CommandContext& context, ResultCode result,
                                  WriteOutcome outcome,
                                  const std::function<const DirectoryEntry*(uint32_t)>& find) {
  const ByteString& buffer = context.Request().pwrData;
  const auto writes = ReadSubcommandWrites(buffer, context.SubcommandCount());
  // Read apart from the writes because those are missing as a whole when a block runs past the
  // buffer, while each line still needs its address.
  const auto records = ReadSubcommandRecords(buffer, context.SubcommandCount());
  std::vector<AuditedWrite> lines;
  lines.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // Called once per record in command order, which is what makes the search hint in NotRun
    // useful.
    const DirectoryEntry* entry = find(records[i].indexOffset);
    AuditedWrite line;
    line.indexOffset = records[i].indexOffset;
    line.name = entry != nullptr ? std::string_view(entry->name) : std::string_view();
    // Blocks that run past the buffer hold no value to show.
    if (writes) {
      line.after = AuditedValue{entry != nullptr ? std::optional(entry->type) : std::nullopt,
                                (*writes)[i].data};
    }
    line.result = result;
    line.outcome = outcome;
    lines.push_back(std::move(line));
  }
  return lines;
}

bool HasRepeats(const std::vector<SubcommandWrite>& writes) {
  std::vector<uint32_t> addresses;
  addresses.reserve(writes.size());
  for (const SubcommandWrite& write : writes) {
    addresses.push_back(write.record.indexOffset);
  }
  // Sorting brings equal addresses together, so comparing neighbours is enough.
  std::sort(addresses.begin(), addresses.end());
  return std::adjacent_find(addresses.begin(), addresses.end()) != addresses.end();
}

} // namespace

LocalWriteAudit::LocalWriteAudit() : directory_(ReadLocalDirectory()) {}

LocalWriteAudit::~LocalWriteAudit() = default;

const DirectoryEntry* LocalWriteAudit::Find(uint32_t indexOffset, size_t& next) const {
  const LocalObjectAddress address = SplitIndexOffset(indexOffset);
  // An address with flags set gets no entry, and neither does any address when the directory could
  // not be read. Such a write is still audited, without name, type or old value.
  if (address.flags != 0 || !directory_) {
    return nullptr;
  }
  const std::vector<uint32_t>& keys = directory_->keys;
  const uint32_t wanted = KeyOf(address.index, address.subIndex);
  // Commands mostly name objects in the directory's order: the entry after the last one found
  // comes first.
  size_t at = next;
  // After a hit at position 4, position 5 is tried first; the binary search runs only when that
  // key differs or the end is reached.
  if (at >= keys.size() || keys[at] != wanted) {
    at = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), wanted) - keys.begin());
    if (at == keys.size() || keys[at] != wanted) {
      return nullptr;
    }
  }
  // A miss returns earlier and leaves next alone, so one unknown object does not lose the place in
  // the directory.
  next = at + 1;
  return &directory_->entries[at];
}

void LocalWriteAudit::Start(const std::vector<SubcommandWrite>& writes) {
  // Kept as a pointer, not copied: the vector must live until the last After.
  writes_ = &writes;
  entries_.resize(writes.size());
  before_.resize(writes.size());
  lines_.reserve(writes.size());
  size_t room = 0;
  size_t next = 0;
  // Addresses that rise from write to write repeat none; others are sorted to find out.
  bool rising = true;
  for (size_t j = 0; j < writes.size(); ++j) {
    entries_[j] = Find(writes[j].record.indexOffset, next);
    if (entries_[j] != nullptr && writes[j].record.length != 0) {
      room += entries_[j]->size;
    }
    // The comparison is strict, so two equal neighbours already count as not rising.
    rising = rising && (j == 0 || writes[j - 1].record.indexOffset < writes[j].record.indexOffset);
  }
  // The object's whole value: a text reads its current length.
  values_.assign(room, '\0');
  size_t filled = 0;
  for (size_t j = 0; j < writes.size(); ++j) {
    const DirectoryEntry* entry = entries_[j];
    if (entry == nullptr || writes[j].record.length == 0) {
      continue;
    }
    uint32_t count = 0;
    const LocalObjectAddress address = SplitIndexOffset(writes[j].record.indexOffset);
    if (KVRSyncRead(address.index, address.subIndex, address.flags, entry->size,
                    values_.data() + filled, &count) == 0) {
      before_[j] = std::make_pair(filled, size_t{std::min(count, entry->size)});
    }
    // Moves on by the full size even after a failed or short read, so the slots match the room
    // summed above.
    filled += entry->size;
  }
  // Addresses 3, 1, 2 are not rising yet repeat nothing, hence the second check.
  repeats_ = !rising && HasRepeats(writes);
}

// Needs Start first and one call per subcommand in order, since each call appends the next line.
void LocalWriteAudit::After(size_t j, ResultCode result) {
  const SubcommandWrite& write = (*writes_)[j];
  const DirectoryEntry* entry = entries_[j];
  AuditedWrite& line = lines_.emplace_back();
  line.indexOffset = write.record.indexOffset;
  line.result = result;
  line.outcome = result == Success ? WriteOutcome::Written : WriteOutcome::Failed;
  std::optional<ValueType> type;
  if (entry != nullptr) {
    line.name = entry->name;
    type = entry->type;
  }
  line.after = AuditedValue{type, write.data};
  if (before_[j]) {
    line.before =
        AuditedValue{type, std::string_view(values_).substr(before_[j]->first, before_[j]->second)};
  }
  // If an object held A and B then C are written to it, the lines show A to B and B to C. Had the
  // write of B failed, the second line would still start from A.
  if (repeats_ && write.record.length != 0) {
    if (const auto earlier = written_.find(write.record.indexOffset); earlier != written_.end()) {
      line.before = AuditedValue{type, earlier->second};
    }
    // Stored only after the lookup above, or the write would show its own value as the one before.
    if (result == Success) {
      written_[write.record.indexOffset] = write.data;
    }
  }
}

std::vector<AuditedWrite> LocalWriteAudit::Committed(ResultCode closed) && {
  if (IsFailure(closed)) {
    for (AuditedWrite& write : lines_) {
      // Writes that had already failed keep their own code; only those reported as written take on
      // the commit's.
      if (write.outcome == WriteOutcome::Written) {
        write.result = closed;
        write.outcome = WriteOutcome::Failed;
      }
    }
  }
  // The names and old values in the moved lines still point into this object's directory and value
  // buffer, so it must outlive their use.
  return std::move(lines_);
}

std::vector<AuditedWrite> LocalWriteAudit::NotRun(const CommandContext& context, ResultCode result,
                                                  WriteOutcome outcome) const {
  // Local to the call and captured by reference, so the hint carries over from record to record
  // without touching the object; Start need not have run.
  size_t next = 0;
  return Untried(context, result, outcome,
                 [this, &next](uint32_t indexOffset) { return Find(indexOffset, next); });
}

std::vector<AuditedWrite> UnnamedWrites(const CommandContext& context, ResultCode result,
                                        WriteOutcome outcome) {
  return Untried(context, result, outcome,
                 [](uint32_t) -> const DirectoryEntry* { return nullptr; });
}

std::vector<AuditedWrite> RoutedWrites(const CommandContext& context, const ByteString& readBuffer,
                                       ResultCode failure) {
  const uint32_t n = context.SubcommandCount();
  // An answer of any other length cannot be matched to the subcommands word by word, so all of
  // them get the failure code.
  if (readBuffer.size() != ResultWordSize * n) {
    return UnnamedWrites(context, failure, WriteOutcome::Failed);
  }
  std::vector<AuditedWrite> lines = UnnamedWrites(context, Success, WriteOutcome::Routed);
  const auto words = ReadResultWords(readBuffer, n);
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].result = words[i];
    // With the words Success and an error, the first line stays Routed and the second becomes
    // Failed with that error as its result.
    lines[i].outcome = words[i] == Success ? WriteOutcome::Routed : WriteOutcome::Failed;
  }
  return lines;
}

} // namespace kvr
