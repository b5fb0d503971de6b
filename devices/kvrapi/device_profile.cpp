#include "devices/kvrapi/device_profile.h"

#include "devices/host_wait.h"
#include "wire/device_results.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

namespace kvr {
namespace {

uint64_t NewSalt() {
  std::random_device random;
  return uint64_t{random()} << 32 ^ random();
}

// A block holds a few dozen values at most, so that a value still published keeps no more than
// that of the values superseded beside it; the first blocks of a batch are smaller still.
constexpr size_t FirstBlockValues = 8;
constexpr size_t MostBlockValues = 64;

// A copy of a written value that readers may share. A short one goes into the batch's block; a
// value that needs room of its own gets an allocation of its own, so that a block never keeps
// long values alive beyond their time.
SharedValue CopyWritten(WriteBatch& batch, std::string_view bytes) {
  static const size_t inPlace = std::string().capacity();
  if (bytes.size() > inPlace) {
    return std::make_shared<const std::string>(bytes);
  }
  std::shared_ptr<std::vector<std::string>>& block = batch.valueBlock;
  if (!block || block->size() == block->capacity()) {
    const size_t room = block ? std::min(block->capacity() * 2, MostBlockValues) : FirstBlockValues;
    block = std::make_shared<std::vector<std::string>>();
    block->reserve(room);
  }
  block->emplace_back(bytes);
  return SharedValue(block, &block->back());
}

std::string Plural(size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

const SharedValue* WriteBatch::Latest(ObjectAddress address) const {
  auto found = std::find_if(entries.rbegin(), entries.rend(),
                            [address](const Entry& entry) { return entry.address == address; });
  return found == entries.rend() ? nullptr : &ValueOf(*found);
}

DeviceProfile::DeviceProfile(ParameterTableResult table, StoreLoadResult& store,
                             std::string storePath, std::map<ObjectAddress, ObjectValue> fixed)
    : fixed_(std::move(fixed)), storePath_(std::move(storePath)),
      nextSequence_(store.layout.nextSequence), layout_(store.layout),
      rewriteNeeded_(store.rewrite) {
  auto values = std::make_shared<ParameterValues>();
  values->reserve(table.parameters.size());
  parameters_ = std::move(table.parameters);
  for (const ParameterDefinition& definition : parameters_) {
    const auto slot = static_cast<uint32_t>(values->size());
    SharedValue stored;
    if (auto found = store.values.find(definition.address); found != store.values.end()) {
      stored = std::make_shared<const std::string>(std::move(found->second));
      store.values.erase(found);
      snapshotBodyBytes_ += RecordEntrySize(stored->size());
      ++storedCount_;
    }
    defaults_.push_back(std::make_shared<const std::string>(definition.defaultValue));
    values->push_back(stored ? stored : defaults_.back());
    storedBySlot_.push_back(std::move(stored));
    slots_.Add(definition.address, slot);
    slotsByAddress_.push_back(slot);
  }
  std::sort(slotsByAddress_.begin(), slotsByAddress_.end(), [this](uint32_t a, uint32_t b) {
    return parameters_[a].address < parameters_[b].address;
  });
  undeclared_ = std::move(store.values);
  for (const auto& [address, bytes] : undeclared_) {
    snapshotBodyBytes_ += RecordEntrySize(bytes.size());
    ++storedCount_;
  }
  values_ = std::move(values);
}

DeviceProfile::~DeviceProfile() {
  CloseStoreFile();
}

void DeviceProfile::CloseStoreFile() {
  if (file_ != NoFile) {
    CurrentDeviceFiles().CloseFile(std::exchange(file_, NoFile));
  }
}

DeviceProfile::Loaded DeviceProfile::Load(const DeviceSettings& settings,
                                          DeviceProfile* predecessor) {
  if (predecessor == nullptr || predecessor->storePath_ != settings.storePath) {
    return LoadFiles(settings);
  }
  // The predecessor's commits until now reach the file before it is read; the ones after wait
  // until it is either retired or goes on.
  std::unique_lock lock(predecessor->commitMutex_);
  ++predecessor->loadsWaiting_;
  predecessor->flushStopped_.wait(lock, [&] { return !predecessor->flushing_; });
  --predecessor->loadsWaiting_;
  // Its file is opened again should it go on; a successor may write the file anew.
  predecessor->CloseStoreFile();
  Loaded loaded = LoadFiles(settings);
  if (loaded.profile) {
    predecessor->retired_.store(true, std::memory_order_release);
    for (PendingCommit* commit : std::exchange(predecessor->queue_, {})) {
      commit->retired = true;
      commit->done = true;
      commit->wake.notify_one();
    }
  } else {
    predecessor->HandOverFlush();
  }
  return loaded;
}

DeviceProfile::Loaded DeviceProfile::LoadFiles(const DeviceSettings& settings) {
  Loaded loaded;
  ParameterTableResult table = LoadParameterTable(settings.tablePath);
  if (!table.error.empty()) {
    loaded.result = DeviceTableInvalid;
    loaded.error = std::move(table.error);
    return loaded;
  }
  ParameterIndex declared;
  for (uint32_t slot = 0; slot < table.parameters.size(); ++slot) {
    declared.Add(table.parameters[slot].address, slot);
  }
  // A value saved under an earlier declaration of another type or size does not stand for
  // the object; values of addresses no longer declared are kept as they are.
  const auto fits = [&](ObjectAddress address, size_t size) {
    const auto slot = declared.Find(address);
    return !slot || FitsObject(table.parameters[*slot].type, table.parameters[*slot].size,
                               static_cast<uint32_t>(size));
  };
  StoreLoadResult store = LoadParameterStore(settings.storePath, fits);
  if (!store.error.empty()) {
    loaded.result = DeviceStoreInvalid;
    loaded.error = std::move(store.error);
    return loaded;
  }
  FixedObjects fixed = BuildFixedObjects(table.parameters);
  if (!fixed.error.empty()) {
    loaded.result = DeviceTableInvalid;
    loaded.error = settings.tablePath + ", " + fixed.error;
    return loaded;
  }
  if (!settings.deviceName.empty()) {
    fixed.objects[{IdentityIndex, 1, 0}] = [name = settings.deviceName] {
      return std::optional<std::string>{name};
    };
  }
  loaded.profile.reset(
      new DeviceProfile(std::move(table), store, settings.storePath, std::move(fixed.objects)));
  if (store.exists) {
    loaded.profile->RepairStore(store, loaded);
  }
  return loaded;
}

// A store of an earlier build, or one that is damaged or ends in a commit cut short, is
// written anew at once, so that its problems are reported once and the log goes on in a clean
// file; a damaged one is kept beside it for inspection.
void DeviceProfile::RepairStore(StoreLoadResult& store, Loaded& loaded) {
  loaded.storeProblems = std::move(store.problems);
  loaded.storeSummary = "the parameter store " + storePath_ + ": " +
                        Plural(store.recordsRead, store.earlierFormat ? "line" : "record",
                               store.earlierFormat ? "lines" : "records") +
                        " read, " + std::to_string(store.recordsSkipped) + " left out";
  if (store.earlierFormat) {
    loaded.storeSummary += ", in the format of an earlier build";
  }
  if (!store.rewrite) {
    return;
  }
  const DeviceFiles& files = CurrentDeviceFiles();
  if (store.damaged) {
    const std::string copy = storePath_ + std::string(DamagedCopySuffix);
    loaded.storeSummary += files.ReplaceDurably(copy, store.contents)
                               ? "; the damaged file is kept as " + copy
                               : "; no copy of the damaged file could be kept";
  }
  const bool written = WriteWholeStore({}, nextSequence_++);
  loaded.storeSummary += written ? "; written anew" : "; to be written anew at the next commit";
}

std::shared_ptr<const ParameterValues> DeviceProfile::Values() const {
  uint64_t serial = 0;
  return Values(serial);
}

std::shared_ptr<const ParameterValues> DeviceProfile::Values(uint64_t& serial) const {
  std::lock_guard lock(valuesMutex_);
  serial = valuesSerial_.load();
  return values_;
}

ResultCode DeviceProfile::Read(const ParameterValues& values, const WriteBatch& pending,
                               ObjectAddress address, uint32_t length, uint8_t* buffer,
                               uint32_t* count) const {
  std::optional<std::string> computed;
  std::string_view value;
  if (const auto slot = slots_.Find(address)) {
    const SharedValue* written = pending.entries.empty() ? nullptr : pending.Latest(address);
    value = written != nullptr ? **written : *values[*slot];
  } else if (auto fixed = fixed_.find(address); fixed != fixed_.end()) {
    computed = fixed->second();
    if (!computed) {
      return DeviceStatusUnavailable;
    }
    value = *computed;
  } else {
    return DeviceUnknownObject;
  }
  if (value.size() > length) {
    return DeviceWrongSize;
  }
  std::memcpy(buffer, value.data(), value.size());
  *count = static_cast<uint32_t>(value.size());
  return Success;
}

ResultCode DeviceProfile::Accept(const ParameterValues& values, ObjectAddress address,
                                 uint32_t length, const uint8_t* data, WriteBatch& batch) const {
  const auto slot = slots_.Find(address);
  if (!slot) {
    return fixed_.contains(address) ? DeviceReadOnly : DeviceUnknownObject;
  }
  const ParameterDefinition& definition = parameters_[*slot];
  if (!definition.writable) {
    return DeviceReadOnly;
  }
  if (!FitsObject(definition.type, definition.size, length)) {
    return DeviceWrongSize;
  }
  // Writing what is there already, the common case of a sum write repeated, keeps its bytes.
  const std::string_view written(reinterpret_cast<const char*>(data), length);
  const SharedValue& current = values[*slot];
  SharedValue value;
  if (*current != written) {
    value = CopyWritten(batch, written);
  } else if (batch.base.get() != &values) {
    value = current;
  }
  batch.entries.push_back({address, *slot, std::move(value)});
  return Success;
}

// Every write gives the value published now, and that value is a stored one: a commit
// publishes what it stored, so nothing is left to do and no flush is needed.
bool DeviceProfile::AllAlreadyStored(const WriteBatch& batch) const {
  const auto current = Values();
  return std::all_of(batch.entries.begin(), batch.entries.end(), [&](const auto& entry) {
    const SharedValue& value = batch.ValueOf(entry);
    const SharedValue& published = (*current)[entry.slot];
    return published != defaults_[entry.slot] && (value == published || *value == *published);
  });
}

void DeviceProfile::Prepare(const WriteBatch& batch, PendingCommit& commit) const {
  commit.changes.reserve(batch.entries.size());
  std::vector<bool> seen(parameters_.size());
  for (auto entry = batch.entries.rbegin(); entry != batch.entries.rend(); ++entry) {
    if (!seen[entry->slot]) {
      seen[entry->slot] = true;
      SharedValue value = batch.ValueOf(*entry);
      // A published value is the default's own only while nothing is stored for it.
      if (value == defaults_[entry->slot]) {
        value = std::make_shared<const std::string>(*value);
      }
      commit.changes.push_back({entry->address, entry->slot, std::move(value)});
    }
  }
  // A sum write names its objects in address order, as a rule: then the walk backwards needs
  // only turning round.
  const auto byAddress = [](const Change& a, const Change& b) { return a.address < b.address; };
  std::reverse(commit.changes.begin(), commit.changes.end());
  if (!std::is_sorted(commit.changes.begin(), commit.changes.end(), byAddress)) {
    std::sort(commit.changes.begin(), commit.changes.end(), byAddress);
  }
  size_t bytes = 0;
  for (const Change& change : commit.changes) {
    bytes += RecordEntrySize(change.value->size());
  }
  commit.body.resize(bytes);
  char* entry = commit.body.data();
  for (const Change& change : commit.changes) {
    entry = PutRecordEntry(entry, change.address, *change.value);
  }
  commit.bodyChecksum = RecordBodyChecksum(commit.body);
}

ResultCode DeviceProfile::Commit(WriteBatch& batch) {
  // Only a profile handed over by Load is ever retired.
  return CommitUnlessRetired(batch).value_or(DeviceInternalError);
}

std::optional<ResultCode> DeviceProfile::CommitUnlessRetired(WriteBatch& batch) {
  if (batch.entries.empty()) {
    return Success;
  }
  // A retired profile's values may be older than the store's.
  if (retired_.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  // A sum write repeated: no lock, nothing to flush.
  if (AllAlreadyStored(batch)) {
    batch.entries.clear();
    return Success;
  }
  PendingCommit commit;
  Prepare(batch, commit);
  // Said to the host outside the lock, which the other commits need.
  std::optional<HostWait> waiting;
  // The values a flush of this thread replaced, most of them freed with it: let go of once
  // the lock is released.
  std::shared_ptr<const ParameterValues> superseded;
  std::unique_lock lock(commitMutex_);
  if (retired_.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  commit.sequence = nextSequence_++;
  queue_.push_back(&commit);
  // The first to find no flush under way flushes everything queued, its own commit included;
  // the others wait for a flush that holds theirs, or for the flush to be handed to them.
  commit.leads = !flushing_;
  while (!commit.done) {
    if (commit.leads) {
      commit.leads = false;
      FlushQueue(lock, superseded);
    } else if (!waiting) {
      lock.unlock();
      waiting.emplace();
      lock.lock();
    } else {
      commit.wake.wait(lock);
    }
  }
  if (commit.retired) {
    return std::nullopt;
  }
  batch.entries.clear();
  return commit.result;
}

void DeviceProfile::FlushQueue(std::unique_lock<std::mutex>& lock,
                               std::shared_ptr<const ParameterValues>& superseded) {
  flushing_ = true;
  const Group group = std::exchange(queue_, {});
  lock.unlock();
  ResultCode result = DeviceInternalError;
  try {
    result = WriteGroup(group, superseded);
  } catch (const std::bad_alloc&) {
    result = DeviceOutOfMemory;
  }
  lock.lock();
  // The next flush starts before this one's commits are answered.
  HandOverFlush();
  for (PendingCommit* commit : group) {
    commit->result = result;
    commit->done = true;
    commit->wake.notify_one();
  }
}

// Under commitMutex_, with no flush under way: the first commit queued flushes the queue on
// its own thread, which is woken alone; a successor's Load is let in first.
void DeviceProfile::HandOverFlush() {
  if (queue_.empty() || loadsWaiting_ != 0) {
    flushing_ = false;
    flushStopped_.notify_all();
    return;
  }
  flushing_ = true;
  queue_.front()->leads = true;
  queue_.front()->wake.notify_one();
}

// Runs on the one thread that flushes. Everything that needs memory is made before the write,
// so that a durable group is also published.
ResultCode DeviceProfile::WriteGroup(const Group& group,
                                     std::shared_ptr<const ParameterValues>& superseded) {
  // The last value the group gives each slot, in commit order.
  std::vector<const SharedValue*> latest(parameters_.size());
  for (const PendingCommit* commit : group) {
    for (const Change& change : commit->changes) {
      latest[change.slot] = &change.value;
    }
  }
  superseded = Values();
  const ParameterValues& before = *superseded;
  auto after = std::make_shared<ParameterValues>();
  after->reserve(before.size());
  for (uint32_t slot = 0; slot < before.size(); ++slot) {
    after->push_back(latest[slot] != nullptr ? *latest[slot] : before[slot]);
  }
  if (!WriteRecords(group, latest)) {
    return DeviceStoreWriteFailed;
  }
  for (uint32_t slot = 0; slot < latest.size(); ++slot) {
    if (latest[slot] != nullptr) {
      SharedValue& stored = storedBySlot_[slot];
      snapshotBodyBytes_ += RecordEntrySize((*latest[slot])->size());
      if (stored) {
        snapshotBodyBytes_ -= RecordEntrySize(stored->size());
      } else {
        ++storedCount_;
      }
      stored = *latest[slot];
    }
  }
  // The values before the group stay at hand here with those after, once both are durable.
  std::lock_guard valuesLock(valuesMutex_);
  values_ = std::move(after);
  valuesSerial_.fetch_add(1);
  return Success;
}

// The group goes where it costs least: its records, or a snapshot when that is smaller, after
// the last record of the half; a snapshot at the start of the other half when the half is
// full, or after a failed flush; a new file when even the snapshot outgrows a half.
bool DeviceProfile::WriteRecords(const Group& group,
                                 const std::vector<const SharedValue*>& latest) {
  const uint64_t sequence = group.back()->sequence;
  size_t snapshotBytes = RecordHeaderSize + snapshotBodyBytes_;
  size_t storedAfter = storedCount_;
  for (uint32_t slot = 0; slot < latest.size(); ++slot) {
    if (latest[slot] != nullptr) {
      snapshotBytes += RecordEntrySize((*latest[slot])->size());
      if (storedBySlot_[slot]) {
        snapshotBytes -= RecordEntrySize(storedBySlot_[slot]->size());
      } else {
        ++storedAfter;
      }
    }
  }
  // A last commit that gives every value stored after the group has the very body of a
  // snapshot (its values in address order), checksum included: a sum write of every value.
  const PendingCommit& last = *group.back();
  const auto snapshot = [&] {
    if (!undeclared_.empty() || last.changes.size() != storedAfter) {
      return SnapshotRecord(latest, sequence, layout_.salt);
    }
    std::string record;
    record.reserve(RecordHeaderSize + last.body.size());
    AppendRecordHeader(record, RecordKind::Snapshot, sequence, layout_.salt, last.body.size(),
                       static_cast<uint32_t>(last.changes.size()), last.bodyChecksum);
    record += last.body;
    return record;
  };
  const DeviceFiles& files = CurrentDeviceFiles();
  if (!rewriteNeeded_ && file_ == NoFile) {
    file_ = files.OpenInPlace(storePath_);
    rewriteNeeded_ = file_ == NoFile;
  }
  if (rewriteNeeded_ || snapshotBytes > layout_.halfSize) {
    return WriteWholeStore(latest, sequence);
  }
  size_t groupBytes = 0;
  for (const PendingCommit* commit : group) {
    groupBytes += RecordHeaderSize + commit->body.size();
  }
  const uint64_t halfEnd = HalfStart(layout_.half, layout_.halfSize) + layout_.halfSize;
  std::string bytes;
  uint64_t offset = layout_.end;
  int half = layout_.half;
  if (!compactNeeded_ && offset + std::min(groupBytes, snapshotBytes) <= halfEnd) {
    if (snapshotBytes < groupBytes) {
      bytes = snapshot();
    } else {
      bytes.reserve(groupBytes);
      for (const PendingCommit* commit : group) {
        AppendRecordHeader(bytes, RecordKind::Commit, commit->sequence, layout_.salt,
                           commit->body.size(), static_cast<uint32_t>(commit->changes.size()),
                           commit->bodyChecksum);
        bytes += commit->body;
      }
    }
  } else {
    half = 1 - layout_.half;
    offset = HalfStart(half, layout_.halfSize);
    bytes = snapshot();
  }
  const size_t recordBytes = bytes.size();
  if (half != layout_.half) {
    // The rest of the new half is cleared, so that whatever follows the log's last record in
    // it shows as damage, never as an older record.
    bytes.resize(layout_.halfSize, '\0');
  }
  if (!files.WriteDurably(file_, offset, bytes)) {
    // A failed flush may still have left the records on the disk: they are cleared, as far as
    // the disk lets, and the next commit starts the other half in any case. The file is opened
    // again then, or written anew if it is gone.
    files.WriteDurably(file_, offset, std::string(recordBytes, '\0'));
    CloseStoreFile();
    compactNeeded_ = true;
    return false;
  }
  compactNeeded_ = false;
  layout_.half = half;
  layout_.end = offset + recordBytes;
  return true;
}

std::string DeviceProfile::SnapshotRecord(const std::vector<const SharedValue*>& latest,
                                          uint64_t sequence, uint64_t salt) const {
  std::string body;
  body.reserve(snapshotBodyBytes_);
  uint32_t count = 0;
  auto append = [&](ObjectAddress address, std::string_view bytes) {
    AppendRecordEntry(body, address, bytes);
    ++count;
  };
  // The declared and the undeclared values, merged in address order.
  auto undeclared = undeclared_.begin();
  for (const uint32_t slot : slotsByAddress_) {
    const ObjectAddress address = parameters_[slot].address;
    for (; undeclared != undeclared_.end() && undeclared->first < address; ++undeclared) {
      append(undeclared->first, undeclared->second);
    }
    const SharedValue& value =
        slot < latest.size() && latest[slot] != nullptr ? *latest[slot] : storedBySlot_[slot];
    if (value) {
      append(address, *value);
    }
  }
  for (; undeclared != undeclared_.end(); ++undeclared) {
    append(undeclared->first, undeclared->second);
  }
  std::string record;
  record.reserve(RecordHeaderSize + body.size());
  AppendRecordHeader(record, RecordKind::Snapshot, sequence, salt, body.size(), count,
                     RecordBodyChecksum(body));
  record += body;
  return record;
}

// A new file with a new salt, sized for the snapshot: nothing of the old file's log can be
// taken for a record of the new one.
bool DeviceProfile::WriteWholeStore(const std::vector<const SharedValue*>& latest,
                                    uint64_t sequence) {
  const uint64_t salt = NewSalt();
  const std::string snapshot = SnapshotRecord(latest, sequence, salt);
  const uint64_t halfSize = HalfSizeFor(snapshot.size());
  const std::string image = StoreFileImage(halfSize, salt, snapshot);
  CloseStoreFile();
  const DeviceFiles& files = CurrentDeviceFiles();
  if (!files.ReplaceDurably(storePath_, image)) {
    rewriteNeeded_ = true;
    return false;
  }
  rewriteNeeded_ = false;
  compactNeeded_ = false;
  layout_ = {halfSize, salt, 0, HalfStart(0, halfSize) + snapshot.size(), sequence + 1};
  // When it cannot be opened, the next commit tries again or writes the file anew.
  file_ = files.OpenInPlace(storePath_);
  return true;
}

ResultCode DeviceProfile::Read(ObjectAddress address, uint32_t length, uint8_t* buffer,
                               uint32_t* count) const {
  return Read(*Values(), WriteBatch{}, address, length, buffer, count);
}

ResultCode DeviceProfile::Write(ObjectAddress address, uint32_t length, const uint8_t* data) {
  WriteBatch batch{Values(), {}};
  if (const ResultCode accepted = Accept(*batch.base, address, length, data, batch);
      accepted != Success) {
    return accepted;
  }
  return Commit(batch);
}

} // namespace kvr
