#include "webhost/connection_table.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kvr {

namespace {

// Addresses holding fewer connections than this may take the last tenth of the cap.
constexpr std::size_t FewConnections = 4;

} // namespace

ConnectionTable::ConnectionTable(std::size_t limit, std::size_t limitPerAddress)
    : limit_(limit), limitPerAddress_(limitPerAddress), sharedLimit_(limit - limit / 10),
      // Choosing means a look at every connection: enough are chosen at once that a flood
      // of new ones does not make every one of them look.
      batch_(std::clamp<std::size_t>(limit / 256, 1, 64)) {}

TableAdmission ConnectionTable::Admit(const std::string& address) {
  std::vector<std::shared_ptr<OpenConnection>> chosen;
  {
    std::lock_guard lock(mutex_);
    auto& fromAddress = perAddress_[address];
    if (fromAddress >= limitPerAddress_) {
      if (fromAddress == 0) {
        perAddress_.erase(address);
      }
      return TableAdmission::TooManyFromAddress;
    }
    // Only a newcomer makes room: an address that holds many would have its flood close
    // the flood's own connections, and the clients' among them.
    const bool few = fromAddress < FewConnections;
    if (open_ - evicting_ >= (few ? limit_ : sharedLimit_) && !(few && EvictIdle(chosen))) {
      if (fromAddress == 0) {
        perAddress_.erase(address);
      }
      return TableAdmission::TooMany;
    }
    ++fromAddress;
    ++open_;
  }
  for (const auto& connection : chosen) {
    connection->Evict();
  }
  return TableAdmission::Admitted;
}

bool ConnectionTable::EvictIdle(std::vector<std::shared_ptr<OpenConnection>>& chosen) {
  std::vector<std::pair<std::int64_t, OpenConnection*>> idle;
  for (const auto& [connection, handle] : connections_) {
    const auto since = connection->idleSince_.load(std::memory_order_relaxed);
    if (since != 0 && !connection->evicting_) {
      idle.emplace_back(since, connection);
    }
  }
  const std::size_t count = std::min(batch_, idle.size());
  std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end());
  for (std::size_t i = 0; i < count; ++i) {
    OpenConnection* connection = idle[i].second;
    if (auto alive = connections_[connection].lock()) {
      connection->evicting_ = true;
      ++evicting_;
      chosen.push_back(std::move(alive));
    }
  }
  return !chosen.empty();
}

void ConnectionTable::Release(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = perAddress_.find(address);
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
  if (connection->evicting_) {
    connection->evicting_ = false;
    --evicting_;
  }
  connections_.erase(connection);
}

void ConnectionTable::Spared(OpenConnection* connection) {
  std::lock_guard lock(mutex_);
  if (connection->evicting_) {
    connection->evicting_ = false;
    --evicting_;
  }
}

void ConnectionTable::ShutAll() {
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
