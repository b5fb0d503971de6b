/*
 * Counts the open connections, in all and per address, under one mutex, and holds weak handles
 * through which shutdown reaches the registered ones. Each Admitted answer needs one Release with
 * the same address; a refusal raises neither count.
 */
#include "webhost/connection_table.h"

#include <vector>

namespace kvr {

TableAdmission ConnectionTable::Admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (open_ >= limit_) {
    return TableAdmission::TooMany;
  }
  auto& fromAddress = perAddress_[address];
  if (fromAddress >= limitPerAddress_) {
    return TableAdmission::TooManyFromAddress;
  }
  ++fromAddress;
  ++open_;
  return TableAdmission::Admitted;
}

void ConnectionTable::Release(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = perAddress_.find(address);
  // Dropping an address at zero keeps the map from growing with every client ever seen.
  if (found != perAddress_.end() && --found->second == 0) {
    perAddress_.erase(found);
  }
  --open_;
}

void ConnectionTable::Register(OpenConnection* connection, std::weak_ptr<OpenConnection> handle) {
  std::lock_guard lock(mutex_);
  connections_.emplace(connection, std::move(handle));
}

void ConnectionTable::Unregister(OpenConnection* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

void ConnectionTable::ShutAll() {
  // Strong references keep each connection alive through its Shut, which runs after the lock is
  // released: a Shut that led back to Unregister would otherwise deadlock.
  std::vector<std::shared_ptr<OpenConnection>> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [connection, handle] : connections_) {
      if (auto alive = handle.lock()) {
        open.push_back(std::move(alive));
      }
    }
  }
  for (const auto& connection : open) {
    connection->Shut();
  }
}

std::size_t ConnectionTable::Open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

} // namespace kvr
