#include "webhost/io_lanes.h"

#include "webhost/cpu_contention.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace kvr {

namespace {

// A call that the watchdog finds blocked at this many looks hands its lane to a
// standby thread. The watchdog looks this often while calls come, and seldom once none has come
// for a number of looks; counting looks spares every call a clock read.
constexpr int HandOverLooks = 2;
constexpr std::chrono::milliseconds BusyLook{1};
constexpr std::chrono::milliseconds QuietLook{20};
constexpr int QuietAfterLooks = 100;
// How long the lanes look at the CPUs' use at start.
constexpr std::chrono::milliseconds FirstLook{50};
// How long a lane whose work is done polls for more before it sleeps.
constexpr std::chrono::microseconds LookAhead{50};

struct Leadership {
  void* lane = nullptr;
  std::uint64_t ticket = 0;
};
thread_local Leadership leadership;
thread_local int ownState = -1;

// The wait a library announced on this thread: how deep, and whether it handed its lane over,
// at which ticket.
struct AnnouncedWait {
  int depth = 0;
  bool handedOver = false;
  std::uint64_t ticket = 0;
};
thread_local AnnouncedWait announcedWait;

// Whether a thread is blocked (asleep in the kernel: on I/O, a timer, a lock) rather than on a
// CPU or waiting for one; read from its /proc/thread-self/stat, opened by the thread itself.
// Without the file, every thread counts as blocked.
int OpenThreadState() {
  return open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
}

bool Blocked(int state) {
  char text[512];
  const ssize_t n = state < 0 ? -1 : pread(state, text, sizeof text - 1, 0);
  if (n <= 0) {
    return true;
  }
  // "TID (NAME) STATE ...": the name may hold anything, so the state follows the last ')'.
  const std::string_view line(text, static_cast<std::size_t>(n));
  const auto close = line.rfind(')');
  return close == std::string_view::npos || close + 2 >= line.size() || line[close + 2] != 'R';
}

// Keeps the calling thread to one CPU (cpu), or lets it run on all of the mask (-1). While
// other work takes the CPUs, the kernel leaves lanes where they last ran (no CPU is ever idle
// to draw them, and a lane woken from another CPU is drawn to it), so they gather on a few
// CPUs, and beside busy threads a CPU with many lanes gives each little while one with none
// gives the host nothing. While the CPUs are the host's, a lane may go where a CPU is idle.
void KeepToCpu(int cpu, const std::vector<int>& mask) {
  thread_local int kept = -1;
  if (cpu == kept || mask.empty()) {
    return;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) {
    CPU_SET(cpu, &set);
  } else {
    for (const int each : mask) {
      CPU_SET(each, &set);
    }
  }
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0) {
    kept = cpu;
  }
}

} // namespace

IoLanes::IoLanes(std::size_t lanes, std::size_t threads) : IoLanes(lanes, threads, Sizing{}) {}

IoLanes::IoLanes(std::size_t lanes, std::size_t threads, Sizing sizing)
    : threadCount_(std::max({threads, lanes, sizing.contendedLanes})), quietLanes_(lanes),
      sizing_(std::move(sizing)), serving_(lanes) {
  for (std::size_t i = 0; i < std::max(lanes, sizing_.contendedLanes); ++i) {
    lanes_.push_back(std::make_unique<Lane>());
    lanes_.back()->lanes = this;
    waiting_.push_back(lanes_.back().get());
  }
  SpreadOverCpus();
  if (Sized()) {
    // The first look, before anyone can connect, over a moment of its own: the host's own
    // start-up before it would count as other work, the kernel's counters being samples.
    sizing_.othersShare();
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(sizing_.period, FirstLook));
    Resize();
  }
}

IoLanes::~IoLanes() {
  if (!threads_.empty()) {
    Stop();
  }
  for (const int state : threadStates_) {
    if (state >= 0) {
      close(state);
    }
  }
}

void IoLanes::SpreadOverCpus() {
  cpus_ = AffinityCpus();
  for (std::size_t i = 0; i < lanes_.size() && !cpus_.empty(); ++i) {
    lanes_[i]->cpu = cpus_[i % cpus_.size()];
  }
}

boost::asio::io_context& IoLanes::Next() {
  if (next_ >= Serving()) {
    next_ = 0;
  }
  return lanes_[next_++]->io;
}

void IoLanes::Start() {
  for (std::size_t i = 0; i < threadCount_; ++i) {
    threads_.emplace_back([this] {
      ownState = OpenThreadState();
      {
        std::lock_guard lock(mutex_);
        threadStates_.push_back(ownState);
      }
      Lead();
    });
  }
  watchdog_ = std::thread([this] { Watch(); });
  if (Sized()) {
    sizer_ = std::thread([this] { Size(); });
  }
}

void IoLanes::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (auto& lane : lanes_) {
    lane->work.reset();
    lane->io.stop();
  }
  leaderless_.notify_all();
  watch_.notify_all();
  sizingWait_.notify_all();
  if (sizer_.joinable()) {
    sizer_.join();
  }
  for (auto& thread : threads_) {
    thread.join();
  }
  threads_.clear();
  if (watchdog_.joinable()) {
    watchdog_.join();
  }
}

// A thread of the pool: waits for a lane without a leader, leads it until it is handed on.
void IoLanes::Lead() {
  std::unique_lock lock(mutex_);
  for (;;) {
    leaderless_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) {
      return;
    }
    Lane* lane = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    const std::uint64_t ticket = lane->ticket.load();
    leadership = {lane, ticket};
    RunLane(*lane, ticket);
    leadership = {};
    lock.lock();
  }
}

// Runs the lane's handlers until it stops or is handed on. Once its ready work is done, the lane
// looks for more without sleeping for a moment: a client's next request is often only tens of
// microseconds away, and a thread that sleeps in epoll for them gives up its place on a CPU it
// shares with other threads, and waits for its turn again when the request comes. Only right
// after work, so an idle lane sleeps.
void IoLanes::RunLane(Lane& lane, std::uint64_t ticket) {
  while (lane.ticket.load() == ticket) {
    KeepToCpu(Contended() ? lane.cpu : -1, cpus_);
    if (lane.io.poll_one() != 0 || LookForWork(lane, ticket)) {
      continue;
    }
    // run_one says 0 only once the lane has stopped; asking stopped() would take the lane's
    // lock once more for every handler.
    if (lane.ticket.load() != ticket || lane.io.run_one() == 0) {
      return;
    }
  }
}

// Polls the lane for up to LookAhead while the CPUs are contended; true when a handler ran.
bool IoLanes::LookForWork(Lane& lane, std::uint64_t ticket) const {
  if (!Contended()) {
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + LookAhead;
  while (lane.ticket.load() == ticket && std::chrono::steady_clock::now() < end) {
    if (lane.io.poll_one() != 0) {
      return true;
    }
  }
  return false;
}

// Looks at the CPUs' use now and then: new connections go to more lanes while other work takes
// at least GrowShare of the time the lanes leave, and to the first lanes again once it takes
// less than ShrinkShare (apart, so that a share near one of them does not flip the lanes at
// every look).
void IoLanes::Size() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    sizingWait_.wait_for(lock, sizing_.period);
    if (stopping_) {
      return;
    }
    lock.unlock();
    Resize();
    lock.lock();
  }
}

void IoLanes::Resize() {
  constexpr double GrowShare = 0.5;
  constexpr double ShrinkShare = 0.25;
  const auto share = sizing_.othersShare();
  if (!share || (*share < GrowShare && *share >= ShrinkShare)) {
    return;
  }
  const bool contended = *share >= GrowShare;
  if (contended == Contended()) {
    return;
  }
  contended_.store(contended, std::memory_order_relaxed);
  serving_.store(contended ? lanes_.size() : quietLanes_, std::memory_order_relaxed);
  if (sizing_.resized) {
    sizing_.resized(Serving(), *share);
  }
}

void IoLanes::Watch() {
  std::unique_lock lock(mutex_);
  int idleLooks = 0;
  while (!stopping_) {
    watch_.wait_for(lock, idleLooks >= QuietAfterLooks ? QuietLook : BusyLook);
    lock.unlock();
    bool active = false;
    for (auto& lane : lanes_) {
      std::lock_guard laneLock(lane->mutex);
      active = active || lane->inCall || lane->callSerial != lane->serialSeen;
      if (!lane->inCall || lane->callSerial != lane->serialSeen) {
        lane->serialSeen = lane->callSerial;
        lane->looksInCall = 0;
        continue;
      }
      // A caller on a CPU, or waiting for one, keeps its lane: another thread would need a CPU
      // as well, and takes the lane only once it has one.
      if (!lane->callRunsLong && !Blocked(lane->callState)) {
        continue;
      }
      const int looks = lane->callRunsLong ? 1 : HandOverLooks;
      if (++lane->looksInCall >= looks && lane->callTicket == lane->ticket.load()) {
        HandOver(*lane);
      }
    }
    idleLooks = active ? 0 : idleLooks + 1;
    lock.lock();
  }
}

void IoLanes::HandOver(Lane& lane) {
  ++lane.ticket;
  lane.looksInCall = 0;
  std::lock_guard poolLock(mutex_);
  waiting_.push_back(&lane);
  leaderless_.notify_one();
}

// Undoes the handover made at this ticket while no standby has taken the lane since.
void IoLanes::TakeBack(Lane& lane, std::uint64_t ticket) {
  if (lane.ticket.load() != ticket + 1) {
    return;
  }
  std::lock_guard poolLock(mutex_);
  const auto queued = std::find(waiting_.begin(), waiting_.end(), &lane);
  if (queued != waiting_.end()) {
    waiting_.erase(queued);
    lane.ticket = ticket;
  }
}

void IoLanes::WaitBegins() {
  if (announcedWait.depth++ != 0) {
    return;
  }
  auto* lane = static_cast<Lane*>(leadership.lane);
  if (lane == nullptr) {
    return;
  }
  std::lock_guard lock(lane->mutex);
  // Only the leader's own blocking call: an earlier caller whose lane went on without it has an
  // old ticket.
  if (lane->inCall && lane->callTicket == leadership.ticket &&
      lane->ticket.load() == leadership.ticket) {
    lane->lanes->HandOver(*lane);
    announcedWait.handedOver = true;
    announcedWait.ticket = leadership.ticket;
  }
}

void IoLanes::WaitEnds() {
  if (announcedWait.depth == 0 || --announcedWait.depth != 0) {
    return;
  }
  auto* lane = static_cast<Lane*>(leadership.lane);
  if (!std::exchange(announcedWait.handedOver, false) || lane == nullptr) {
    return;
  }
  std::lock_guard lock(lane->mutex);
  lane->lanes->TakeBack(*lane, announcedWait.ticket);
}

IoLanes::BlockingCall::BlockingCall(bool runsLong) {
  auto* lane = static_cast<Lane*>(leadership.lane);
  if (lane == nullptr) {
    return;
  }
  std::lock_guard lock(lane->mutex);
  lane->callTicket = leadership.ticket;
  ++lane->callSerial;
  lane->inCall = true;
  lane->callState = ownState;
  lane->callRunsLong = runsLong;
}

bool IoLanes::BlockingCall::End() {
  auto* lane = static_cast<Lane*>(leadership.lane);
  if (ended_ || lane == nullptr) {
    return false;
  }
  ended_ = true;
  // Under the lane's lock, as the watchdog hands over: it cannot do so after this.
  std::lock_guard lock(lane->mutex);
  if (lane->callTicket == leadership.ticket) {
    lane->inCall = false;
  }
  return lane->ticket.load() != leadership.ticket;
}

IoLanes::BlockingCall::~BlockingCall() {
  End();
}

} // namespace kvr
