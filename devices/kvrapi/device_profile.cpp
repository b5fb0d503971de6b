#include "devices/kvrapi/device_profile.h"

#include "devices/kvrapi/device_result.h"

#include <cstring>

namespace kvr {

DeviceProfile::DeviceProfile(ParameterTableResult table, StoredValues stored, std::string storePath,
                             std::map<ObjectAddress, ObjectValue> fixed)
    : fixed_(std::move(fixed)), storePath_(std::move(storePath)), stored_(std::move(stored)) {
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
  FixedObjects fixed = BuildFixedObjects(table.parameters);
  if (!fixed.error.empty()) {
    loaded.result = DeviceTableInvalid;
    loaded.error = settings.tablePath + ", " + fixed.error;
    return loaded;
  }
  loaded.profile.reset(new DeviceProfile(std::move(table), std::move(store.values),
                                         settings.storePath, std::move(fixed.objects)));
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
