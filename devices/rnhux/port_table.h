// The ports HuxPortOpenEx hands out. A port is a handle with its own lock, so the requests of
// one port run one after the other while other ports go on at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kvr {

class PortTable {
public:
  // Bounds what callers that never close their ports can hold.
  static constexpr size_t MaxOpenPorts = 4096;

  // 0 when no port is free.
  int32_t Open();
  bool Close(int32_t port);
  // The port's lock; null for a port that is not open. A port closed while a request runs on
  // it stays valid for that request.
  std::shared_ptr<std::mutex> Find(int32_t port);

private:
  std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<std::mutex>> ports_;
  int32_t next_ = 1;
};

PortTable& ProcessPorts();

} // namespace kvr
