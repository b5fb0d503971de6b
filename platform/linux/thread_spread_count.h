// A count that many threads raise and lower at once, kept in one slot per thread so that they
// do not take turns at one cache line. Reading the total visits every slot: for the rare
// moment that needs it, such as deciding that nothing holds an object any more.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kvr {

class ThreadSpreadCount {
public:
  // Sequentially consistent, like Total: a thread that raises the count and then reads a flag
  // and a thread that sets the flag and then reads the total cannot both miss each other.
  void Raise() { OwnSlot().fetch_add(1); }
  // Also on another thread than the one that raised it: only the total counts.
  void Lower() { OwnSlot().fetch_sub(1); }
  int64_t Total() const {
    int64_t total = 0;
    for (const Slot& slot : slots_) {
      total += slot.count.load();
    }
    return total;
  }

private:
  static constexpr size_t Slots = 64;
  struct alignas(64) Slot {
    std::atomic<int64_t> count{0};
  };

  static size_t ThreadIndex() {
    static std::atomic<size_t> nextThread{0};
    thread_local const size_t index = nextThread.fetch_add(1, std::memory_order_relaxed) % Slots;
    return index;
  }
  std::atomic<int64_t>& OwnSlot() { return slots_[ThreadIndex()].count; }

  std::array<Slot, Slots> slots_;
};

} // namespace kvr
