// Where each declared parameter's value sits among a profile's values. A sum read looks up
// hundreds of objects, so an address is found in two steps without a search over all of them:
// the index among the few that a table uses, then the sub-index directly.
#pragma once

#include "devices/kvrapi/object_address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace kvr {

class ParameterIndex {
public:
  void Add(ObjectAddress address, uint32_t slot);
  // Nothing when no parameter is declared at the address.
  std::optional<uint32_t> Find(ObjectAddress address) const;

private:
  static constexpr uint32_t NoSlot = UINT32_MAX;
  // Sorted; slots_[i] holds the slots of the sub-indices of indices_[i].
  std::vector<uint16_t> indices_;
  std::vector<std::array<uint32_t, 256>> slots_;
};

} // namespace kvr
