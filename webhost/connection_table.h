// The open connections: their count in all and per client address, and a way to reach every
// one of them at shutdown. Addresses that hold many connections may fill nine tenths of the cap;
// the last tenth is kept for addresses that hold only a few, so that a flood from addresses that
// hold many leaves room for other clients. When that is full too, a connection from an address
// that holds only a few has the connections that have waited longest for a request, with
// nothing of one read, closed to admit it; never one with a request under way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvr {

// What the table needs of a connection: a way to close it, from any thread, and whether it is
// idle.
class OpenConnection {
public:
  virtual ~OpenConnection() = default;
  // Closes the connection on its own thread: at once, unless a call runs for it; that one
  // closes after its answer has gone.
  virtual void Shut() = 0;
  // Closes the connection on its own thread if it is idle still; else tells the table so
  // (ConnectionTable::Spared).
  virtual void Evict() = 0;

  // Set on the connection's own thread: since when it waits for a request (steady clock,
  // nanoseconds), and that it no longer does.
  void MarkIdle(std::int64_t since) { idleSince_.store(since, std::memory_order_relaxed); }
  void MarkBusy() { idleSince_.store(0, std::memory_order_relaxed); }
  bool Idle() const { return idleSince_.load(std::memory_order_relaxed) != 0; }

private:
  friend class ConnectionTable;
  std::atomic<std::int64_t> idleSince_{0}; // 0: not idle
  bool evicting_ = false;                  // under the table's lock
};

enum class TableAdmission { Admitted, TooMany, TooManyFromAddress };

class ConnectionTable {
public:
  ConnectionTable(std::size_t limit, std::size_t limitPerAddress);

  // Closes idle connections to make room when the cap is reached.
  TableAdmission Admit(const std::string& address);
  void Release(const std::string& address);

  void Register(OpenConnection* connection, std::weak_ptr<OpenConnection> handle);
  void Unregister(OpenConnection* connection);
  // A connection chosen to close had a request come meanwhile and stays open.
  void Spared(OpenConnection* connection);
  void ShutAll();
  std::size_t Open() const;

private:
  // Chooses the longest idle connections, a few at a time, to close; false when none is idle.
  bool EvictIdle(std::vector<std::shared_ptr<OpenConnection>>& chosen);

  const std::size_t limit_;
  const std::size_t limitPerAddress_;
  const std::size_t sharedLimit_; // what addresses with many connections may fill
  const std::size_t batch_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::size_t evicting_ = 0; // chosen to close and not closed yet
  std::map<std::string, std::size_t> perAddress_;
  std::unordered_map<OpenConnection*, std::weak_ptr<OpenConnection>> connections_;
};

} // namespace kvr
