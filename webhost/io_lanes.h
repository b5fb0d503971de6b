// The threads that run the connections' I/O. Each lane is one I/O context led by one thread at a
// time. A handler that makes a blocking call (an extension call, a password hash) runs it in
// place, so a quick call costs no handoff to another thread; when a call has held a lane's
// leader for longer than a moment, a standby thread takes the lane over, the lane's other
// connections go on, and the caller joins the standbys once its call has returned. Only a call
// that is blocked (on the network, a timer, a lock) is handed over: one that runs, or waits for
// a CPU (on a busy machine), would only have a standby compete with it and with the other lanes
// for the CPUs, and a lane handed over waits for its new leader to get one. A call that says it
// is about to wait (the device libraries do, through the host's hooks) is handed over at once.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kvr {

class IoLanes {
public:
  // On a CPU shared with busy threads of other programs the kernel gives each runnable thread a
  // like share, so a lane per CPU gets a small part of them. While other work takes much of the
  // CPUs, new connections are spread over more lanes; once it gives them back, over the first
  // ones again (the connections already on the others stay there).
  struct Sizing {
    // Lanes while the CPUs are contended (at most `lanes`: the same ones, which then poll and
    // are kept to CPUs all the same); 0: no sizing.
    std::size_t contendedLanes = 0;
    // The share (0 to 1) of the host's CPUs' time left by the host that other work took
    // since the last look; none: no change.
    std::function<std::optional<double>()> othersShare;
    std::chrono::milliseconds period{250}; // between looks
    // Told each time the serving lanes change, with the share seen.
    std::function<void(std::size_t serving, double othersShare)> resized;
  };

  // threads: how many threads in all; a lane needs one, and a blocked call holds one.
  IoLanes(std::size_t lanes, std::size_t threads);
  IoLanes(std::size_t lanes, std::size_t threads, Sizing sizing);
  ~IoLanes();
  IoLanes(const IoLanes&) = delete;
  IoLanes& operator=(const IoLanes&) = delete;

  boost::asio::io_context& First() { return lanes_.front()->io; }
  std::size_t Count() const { return lanes_.size(); }
  // How many lanes take new connections while the CPUs are the host's.
  std::size_t QuietLanes() const { return quietLanes_; }
  // How many lanes take new connections now.
  std::size_t Serving() const { return serving_.load(std::memory_order_relaxed); }
  // The serving lanes in turn, for new connections; from one thread at a time.
  boost::asio::io_context& Next();
  void Start();
  // Stops every lane and joins its threads; no call may be running any more.
  void Stop();

  // Marks the calling handler's lane as held by a blocking call while it lives. A call that is
  // known to keep a CPU busy for long (a password hash) hands its lane over at the first look.
  class BlockingCall {
  public:
    explicit BlockingCall(bool runsLong = false);
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
    // Ends the hold: true when a standby took the lane over meanwhile; the caller then must not
    // touch what the lane's handlers share, and posts the rest of its work to the lane instead.
    // Once it has said false, the lane stays with the caller.
    bool End();

  private:
    bool ended_ = false;
  };

  // A library in a blocking call says it is about to wait (for a flush, for the network): the
  // lane goes to a standby at once, without the watchdog's looks; a wait that ends before a
  // standby has taken the lane takes it back, and the call goes on as its leader. Waits inside
  // a wait count as one. Nothing happens off a lane or outside a blocking call, where a handler
  // relies on keeping its lane. Both on the thread that waits.
  static void WaitBegins();
  static void WaitEnds();

private:
  struct Lane {
    IoLanes* lanes = nullptr;
    boost::asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_DEFAULT};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work =
        boost::asio::make_work_guard(io);
    std::mutex mutex;
    // Raised each time the lane changes hands; a leader whose ticket is old steps down.
    std::atomic<std::uint64_t> ticket{0};
    std::uint64_t callTicket = 0;
    std::uint64_t callSerial = 0; // raised by every blocking call
    bool inCall = false;          // the leader is in a blocking call
    // The watchdog's own: the call it saw last, and at how many looks in a row.
    std::uint64_t serialSeen = 0;
    int looksInCall = 0;
    int callState = -1; // the caller's state file (Blocked)
    bool callRunsLong = false;
    int cpu = -1; // where its leader runs while the CPUs are contended; none: anywhere
  };

  void Lead();
  // The lanes go round the CPUs of the process's mask (cpus_), as many to each.
  void SpreadOverCpus();
  void RunLane(Lane& lane, std::uint64_t ticket);
  bool LookForWork(Lane& lane, std::uint64_t ticket) const;
  bool Sized() const { return sizing_.contendedLanes > 0 && sizing_.othersShare != nullptr; }
  // Other work takes the CPUs: more lanes serve (where there are more), lanes poll before they
  // sleep and are kept to their CPUs.
  bool Contended() const { return contended_.load(std::memory_order_relaxed); }
  void Size();
  void Resize();
  void Watch();
  // Both with the lane's lock held.
  void HandOver(Lane& lane);
  void TakeBack(Lane& lane, std::uint64_t ticket);

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::size_t threadCount_;
  std::size_t next_ = 0;
  std::vector<int> cpus_;
  const std::size_t quietLanes_;
  Sizing sizing_;
  std::atomic<std::size_t> serving_;
  std::atomic<bool> contended_{false};

  std::mutex mutex_;
  std::condition_variable leaderless_;
  std::condition_variable watch_;
  std::deque<Lane*> waiting_; // lanes without a leader
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<int> threadStates_; // one per pool thread, closed with the lanes
  std::thread watchdog_;
  std::condition_variable sizingWait_;
  std::thread sizer_;
};

} // namespace kvr
