// The slots that bound the blocking calls: their count, their order and the slots that threads
// keep between calls.
#include "webhost/call_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kvr {
namespace {

TEST(CallSlots, BoundTheCallsAndServeWaitersInTurn) {
  CallSlots slots(2);
  ASSERT_TRUE(slots.TryEnter());
  ASSERT_TRUE(slots.TryEnter());
  EXPECT_FALSE(slots.TryEnter());
  std::vector<int> order;
  slots.Wait([&] { order.push_back(1); });
  slots.Wait([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  slots.Leave();
  EXPECT_EQ(order, std::vector<int>{1});
  // A slot freed while calls wait is not there for the taking.
  slots.Leave();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(slots.TryEnter());
  slots.Leave();
  slots.Leave();
  EXPECT_TRUE(slots.Drain(std::chrono::milliseconds(0)));
}

TEST(CallSlots, ASlotKeptByAnIdleThreadServesAWaiter) {
  CallSlots slots(1);
  std::thread([&] {
    ASSERT_TRUE(slots.TryEnter());
    slots.Leave();
  }).join();
  // The other thread kept the only slot; this one waits for it, and gets it.
  EXPECT_FALSE(slots.TryEnter());
  bool ran = false;
  slots.Wait([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(slots.Drain(std::chrono::milliseconds(0)));
  slots.Leave();
  EXPECT_TRUE(slots.Drain(std::chrono::milliseconds(0)));
}

TEST(CallSlots, ManyThreadsNeverHoldMoreThanTheSlots) {
  constexpr std::size_t Slots = 3;
  CallSlots slots(Slots);
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> most{0};
  std::atomic<int> done{0};
  const auto call = [&] {
    const std::size_t now = ++inside;
    for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    --inside;
    ++done;
    slots.Leave();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (slots.TryEnter()) {
          call();
        } else {
          slots.Wait(call);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(done.load(), 8 * 2000);
  EXPECT_LE(most.load(), Slots);
  EXPECT_TRUE(slots.Drain(std::chrono::milliseconds(1000)));
}

// More threads than places to keep a slot in: threads that share a place and leave at once must
// neither keep two slots in it, losing one, nor take more than there are.
TEST(CallSlots, ThreadsSharingAPlaceToKeepASlotLoseNone) {
  constexpr std::size_t Slots = 64;
  CallSlots slots(Slots);
  std::atomic<int> done{0};
  const auto call = [&] {
    ++done;
    slots.Leave();
  };
  constexpr int Threads = 48;
  constexpr int Calls = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < Calls; ++i) {
        if (slots.TryEnter()) {
          call();
        } else {
          slots.Wait(call);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(done.load(), Threads * Calls);
  EXPECT_TRUE(slots.Drain(std::chrono::milliseconds(1000)));
  // Every slot can be had again.
  for (std::size_t i = 0; i < Slots; ++i) {
    EXPECT_TRUE(slots.TryEnter()) << i;
  }
}

} // namespace
} // namespace kvr
