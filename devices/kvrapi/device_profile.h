// The object dictionary of the local device: identity objects, live status and the declared
// parameters with their persisted values. Safe to use from many threads at once.
#pragma once

#include "base/result_code.h"
#include "devices/kvrapi/object_address.h"
#include "devices/kvrapi/parameter_store.h"
#include "devices/kvrapi/parameter_table.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kvr {

struct DeviceSettings {
  std::string tablePath;
  std::string storePath;

  bool operator==(const DeviceSettings&) const = default;
};

constexpr uint16_t IdentityIndex = 0x1000;
constexpr uint16_t StatusIndex = 0x1001;

class DeviceProfile {
public:
  struct Loaded {
    std::unique_ptr<DeviceProfile> profile;
    ResultCode result = Success;
    std::string error;
  };
  static Loaded Load(const DeviceSettings& settings);

  // Places the whole value at the start of buffer and its length in count, or nothing at all.
  ResultCode Read(ObjectAddress address, uint32_t length, uint8_t* buffer, uint32_t* count) const;
  // Returns only once the new value is durable; on any refusal the old value stays.
  ResultCode Write(ObjectAddress address, uint32_t length, const uint8_t* data);

private:
  // Identity and status values are computed at every read.
  using FixedObject = std::function<std::optional<std::string>()>;

  DeviceProfile(ParameterTableResult table, StoredValues stored, std::string storePath);
  std::optional<std::string> CurrentValue(ObjectAddress address, ResultCode& result) const;

  std::map<ObjectAddress, FixedObject> fixed_;
  std::map<ObjectAddress, ParameterDefinition> parameters_;
  std::string storePath_;

  // Readers take only valuesMutex_, so they never wait for a writer's flush to disk.
  mutable std::mutex valuesMutex_;
  std::map<ObjectAddress, std::string> values_;
  // Serialises writers; stored_ is the file's contents, undeclared addresses included.
  std::mutex storeMutex_;
  StoredValues stored_;
};

} // namespace kvr
