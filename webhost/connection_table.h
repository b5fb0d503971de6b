// The open connections: their count in all and per client address, and a way to reach every
// one of them at shutdown.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kvr {

// What the table needs of a connection: a way to close it, from any thread.
class OpenConnection {
public:
  virtual ~OpenConnection() = default;
  // Closes the connection on its own thread: at once, unless a call runs for it; that one
  // closes after its answer has gone.
  virtual void Shut() = 0;
};

enum class TableAdmission { Admitted, TooMany, TooManyFromAddress };

class ConnectionTable {
public:
  ConnectionTable(std::size_t limit, std::size_t limitPerAddress)
      : limit_(limit), limitPerAddress_(limitPerAddress) {}

  TableAdmission Admit(const std::string& address);
  void Release(const std::string& address);

  void Register(OpenConnection* connection, std::weak_ptr<OpenConnection> handle);
  void Unregister(OpenConnection* connection);
  void ShutAll();
  std::size_t Open() const;

private:
  const std::size_t limit_;
  const std::size_t limitPerAddress_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::map<std::string, std::size_t> perAddress_;
  std::unordered_map<OpenConnection*, std::weak_ptr<OpenConnection>> connections_;
};

} // namespace kvr
