#include "devices/kvrapi/device_profile.h"

#include "devices/kvrapi/device_files.h"
#include "wire/device_results.h"

#include <algorithm>
#include <cstring>

namespace kvr {
namespace {

// The store is rewritten once its appended lines outgrow twice its values by this much, so a
// write costs the lines of its own values and now and then a rewrite of the whole file.
constexpr size_t StoreSlackBytes = 1 << 20;

} // namespace

const SharedValue* WriteBatch::Latest(ObjectAddress address) const {
  auto found = std::find_if(entries.rbegin(), entries.rend(),
                            [address](const Entry& entry) { return entry.address == address; });
  return found == entries.rend() ? nullptr : &ValueOf(*found);
}

DeviceProfile::DeviceProfile(ParameterTableResult table, StoreLoadResult store,
                             std::string storePath, std::map<ObjectAddress, ObjectValue> fixed)
    : fixed_(std::move(fixed)), storePath_(std::move(storePath)), fileBytes_(store.fileBytes),
      rewriteNeeded_(store.fileBytes == 0 || store.tornTail) {
  for (auto& [address, bytes] : store.values) {
    liveBytes_ += StoreEntrySize(bytes.size());
    stored_.emplace(address, std::make_shared<const std::string>(std::move(bytes)));
  }
  auto values = std::make_shared<ParameterValues>();
  values->reserve(table.parameters.size());
  parameters_ = std::move(table.parameters);
  for (const ParameterDefinition& definition : parameters_) {
    auto storedValue = stored_.find(definition.address);
    // A value saved under an earlier declaration of another type or size starts over.
    bool usable = storedValue != stored_.end() &&
                  FitsObject(definition.type, definition.size,
                             static_cast<uint32_t>(storedValue->second->size()));
    defaults_.push_back(std::make_shared<const std::string>(definition.defaultValue));
    values->push_back(usable ? storedValue->second : defaults_.back());
    storedBySlot_.push_back(storedValue != stored_.end() ? storedValue->second : nullptr);
    slots_.Add(definition.address, static_cast<uint32_t>(values->size() - 1));
  }
  values_ = std::move(values);
}

DeviceProfile::Loaded DeviceProfile::Load(const DeviceSettings& settings,
                                          DeviceProfile* predecessor) {
  if (predecessor == nullptr || predecessor->storePath_ != settings.storePath) {
    return LoadFiles(settings);
  }
  std::lock_guard storeLock(predecessor->storeMutex_);
  Loaded loaded = LoadFiles(settings);
  if (loaded.profile) {
    predecessor->retired_.store(true, std::memory_order_release);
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
  StoreLoadResult store = LoadParameterStore(settings.storePath);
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
  loaded.profile.reset(new DeviceProfile(std::move(table), std::move(store), settings.storePath,
                                         std::move(fixed.objects)));
  return loaded;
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
    value = std::make_shared<const std::string>(written);
  } else if (batch.base.get() != &values) {
    value = current;
  }
  batch.entries.push_back({address, *slot, std::move(value)});
  return Success;
}

// Every write gives the very value published now, and that value is a stored one: a commit
// publishes what it stored, so nothing is left to do and the store's lock is not needed.
bool DeviceProfile::AllAlreadyStored(const WriteBatch& batch) const {
  const auto current = Values();
  return std::all_of(batch.entries.begin(), batch.entries.end(), [&](const auto& entry) {
    const SharedValue& value = batch.ValueOf(entry);
    return value == (*current)[entry.slot] && value != defaults_[entry.slot];
  });
}

DeviceProfile::Changes DeviceProfile::ChangedValues(WriteBatch& batch) const {
  Changes changes;
  std::vector<bool> seen(parameters_.size());
  for (auto entry = batch.entries.rbegin(); entry != batch.entries.rend(); ++entry) {
    if (seen[entry->slot]) {
      continue;
    }
    seen[entry->slot] = true;
    // A value already stored is acknowledged without touching the disk.
    const SharedValue& stored = storedBySlot_[entry->slot];
    const SharedValue& value = batch.ValueOf(*entry);
    if (stored && (stored == value || *stored == *value)) {
      continue;
    }
    changes.push_back({entry->address, entry->slot, value});
  }
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.address < b.address; });
  return changes;
}

std::shared_ptr<const ParameterValues> DeviceProfile::ValuesAfter(const Changes& changes) const {
  auto values = std::make_shared<ParameterValues>(*Values());
  for (const Change& change : changes) {
    (*values)[change.slot] = change.value;
  }
  return values;
}

std::string DeviceProfile::WholeStoreWith(const Changes& changes) const {
  std::map<ObjectAddress, std::string_view> merged;
  for (const auto& [address, value] : stored_) {
    merged[address] = *value;
  }
  for (const Change& change : changes) {
    merged[change.address] = *change.value;
  }
  std::string text;
  text.reserve(liveBytes_);
  AppendStoreHeader(text);
  for (const auto& [address, value] : merged) {
    AppendStoreEntry(text, address, value);
  }
  return text;
}

bool DeviceProfile::SaveChanges(const Changes& changes) {
  std::string lines;
  size_t liveBytes = liveBytes_;
  for (const Change& change : changes) {
    AppendStoreEntry(lines, change.address, *change.value);
    liveBytes += StoreEntrySize(change.value->size());
    if (const SharedValue& stored = storedBySlot_[change.slot]) {
      liveBytes -= StoreEntrySize(stored->size());
    }
  }
  const DeviceFiles& files = CurrentDeviceFiles();
  const bool outgrown = fileBytes_ + lines.size() > 2 * liveBytes + StoreSlackBytes;
  if (!rewriteNeeded_ && !outgrown && files.AppendDurably(storePath_, lines)) {
    fileBytes_ += lines.size();
  } else {
    // Also after a failed append: the new file leaves out whatever that append left behind.
    const std::string whole = WholeStoreWith(changes);
    if (!files.ReplaceDurably(storePath_, whole)) {
      rewriteNeeded_ = true;
      return false;
    }
    fileBytes_ = whole.size();
  }
  liveBytes_ = liveBytes;
  rewriteNeeded_ = false;
  return true;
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
  std::lock_guard storeLock(storeMutex_);
  if (retired_.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  Changes changes = ChangedValues(batch);
  batch.entries.clear();
  if (changes.empty()) {
    return Success;
  }
  // Everything that needs memory is made before the save, so that a durable commit is also
  // published.
  auto values = ValuesAfter(changes);
  std::map<ObjectAddress, SharedValue> incoming;
  for (const Change& change : changes) {
    incoming.emplace(change.address, change.value);
  }
  if (!SaveChanges(changes)) {
    return DeviceStoreWriteFailed;
  }
  for (const Change& change : changes) {
    storedBySlot_[change.slot] = change.value;
  }
  for (auto& [address, value] : incoming) {
    if (auto stored = stored_.find(address); stored != stored_.end()) {
      stored->second = std::move(value);
    }
  }
  stored_.merge(incoming);
  std::lock_guard valuesLock(valuesMutex_);
  values_ = std::move(values);
  valuesSerial_.fetch_add(1);
  return Success;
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
