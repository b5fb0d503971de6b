#include "devices/kvrapi/parameter_index.h"

#include <algorithm>

namespace kvr {

void ParameterIndex::Add(ObjectAddress address, uint32_t slot) {
  const auto at = std::lower_bound(indices_.begin(), indices_.end(), address.index);
  const auto position = at - indices_.begin();
  if (at == indices_.end() || *at != address.index) {
    indices_.insert(at, address.index);
    std::array<uint32_t, 256> none{};
    none.fill(NoSlot);
    slots_.insert(slots_.begin() + position, none);
  }
  slots_[static_cast<size_t>(position)][address.subIndex] = slot;
}

std::optional<uint32_t> ParameterIndex::Find(ObjectAddress address) const {
  // Parameters are declared by index and sub-index only.
  if (address.flags != 0) {
    return std::nullopt;
  }
  const auto at = std::lower_bound(indices_.begin(), indices_.end(), address.index);
  if (at == indices_.end() || *at != address.index) {
    return std::nullopt;
  }
  const uint32_t slot = slots_[static_cast<size_t>(at - indices_.begin())][address.subIndex];
  return slot == NoSlot ? std::nullopt : std::optional<uint32_t>{slot};
}

} // namespace kvr
