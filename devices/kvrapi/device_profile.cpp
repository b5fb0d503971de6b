#include "devices/kvrapi/device_profile.h"

#include "base/little_endian.h"
#include "devices/kvrapi/device_result.h"
#include "devices/kvrapi/live_status.h"

#include <cstring>

namespace kvr {
namespace {

template <typename Unsigned> std::optional<std::string> Encoded(std::optional<Unsigned> value) {
  if (!value) {
    return std::nullopt;
  }
  std::string bytes;
  AppendLittleEndian(bytes, *value);
  return bytes;
}

std::optional<std::string> MemoryField(uint64_t MemoryStatus::*field) {
  auto memory = Memory();
  return Encoded(memory ? std::optional<uint64_t>{(*memory).*field} : std::nullopt);
}

} // namespace

DeviceProfile::DeviceProfile(ParameterTableResult table, StoredValues stored, std::string storePath)
    : storePath_(std::move(storePath)), stored_(std::move(stored)) {
  auto parameterCount = static_cast<uint16_t>(table.parameters.size());
  fixed_ = {
      {{IdentityIndex, 1, 0}, [] { return HostName(); }},
      {{IdentityIndex, 2, 0}, [] { return std::optional<std::string>{KVR_SOFTWARE_VERSION}; }},
      {{IdentityIndex, 3, 0}, [] { return OperatingSystem(); }},
      {{IdentityIndex, 4, 0},
       [parameterCount] { return Encoded(std::optional<uint16_t>{parameterCount}); }},
      {{StatusIndex, 1, 0}, [] { return Encoded(SystemUptimeSeconds()); }},
      {{StatusIndex, 2, 0}, [] { return Encoded(LoadAverageHundredths(1)); }},
      {{StatusIndex, 3, 0}, [] { return Encoded(LoadAverageHundredths(5)); }},
      {{StatusIndex, 4, 0}, [] { return Encoded(LoadAverageHundredths(15)); }},
      {{StatusIndex, 5, 0}, [] { return Encoded(CpuCount()); }},
      {{StatusIndex, 6, 0}, [] { return MemoryField(&MemoryStatus::totalKiB); }},
      {{StatusIndex, 7, 0}, [] { return MemoryField(&MemoryStatus::availableKiB); }},
      {{StatusIndex, 8, 0}, [] { return Encoded(std::optional<uint64_t>{UnixTimeSeconds()}); }},
  };
  for (ParameterDefinition& definition : table.parameters) {
    auto storedValue = stored_.find(definition.address);
    // A value saved under an earlier declaration of another type or size starts over.
    bool usable = storedValue != stored_.end() &&
                  FitsObject(definition.type, definition.size,
                             static_cast<uint32_t>(storedValue->second.size()));
    values_[definition.address] = usable ? storedValue->second : definition.defaultValue;
    parameters_.emplace(definition.address, std::move(definition));
  }
}

DeviceProfile::Loaded DeviceProfile::Load(const DeviceSettings& settings) {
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
  loaded.profile.reset(
      new DeviceProfile(std::move(table), std::move(store.values), settings.storePath));
  return loaded;
}

std::optional<std::string> DeviceProfile::CurrentValue(ObjectAddress address,
                                                       ResultCode& result) const {
  if (auto fixed = fixed_.find(address); fixed != fixed_.end()) {
    auto value = fixed->second();
    result = value ? Success : DeviceStatusUnavailable;
    return value;
  }
  std::lock_guard lock(valuesMutex_);
  if (auto value = values_.find(address); value != values_.end()) {
    result = Success;
    return value->second;
  }
  result = DeviceUnknownObject;
  return std::nullopt;
}

ResultCode DeviceProfile::Read(ObjectAddress address, uint32_t length, uint8_t* buffer,
                               uint32_t* count) const {
  ResultCode result = Success;
  auto value = CurrentValue(address, result);
  if (!value) {
    return result;
  }
  if (value->size() > length) {
    return DeviceWrongSize;
  }
  std::memcpy(buffer, value->data(), value->size());
  *count = static_cast<uint32_t>(value->size());
  return Success;
}

ResultCode DeviceProfile::Write(ObjectAddress address, uint32_t length, const uint8_t* data) {
  auto parameter = parameters_.find(address);
  if (parameter == parameters_.end()) {
    return fixed_.contains(address) ? DeviceReadOnly : DeviceUnknownObject;
  }
  const ParameterDefinition& definition = parameter->second;
  if (!definition.writable) {
    return DeviceReadOnly;
  }
  if (!FitsObject(definition.type, definition.size, length)) {
    return DeviceWrongSize;
  }
  std::string value(reinterpret_cast<const char*>(data), length);
  std::lock_guard storeLock(storeMutex_);
  auto stored = stored_.find(address);
  if (stored != stored_.end() && stored->second == value) {
    return Success;
  }
  StoredValues next = stored_;
  next[address] = value;
  if (!SaveParameterStore(storePath_, next)) {
    return DeviceStoreWriteFailed;
  }
  stored_ = std::move(next);
  std::lock_guard valuesLock(valuesMutex_);
  values_[address] = std::move(value);
  return Success;
}

} // namespace kvr
