// Which table of functions is in force for the process: the native one until a test puts a
// wrapper of its own in its place. Every use reads it afresh, so a replacement takes effect
// at the next call on any thread.
#pragma once

#include <atomic>

namespace kvr {

template <class Table> class TableInForce {
public:
  explicit TableInForce(const Table& native) : table_(&native) {}

  const Table& Current() const { return *table_.load(); }
  // Returns the table it replaces. The table given must outlive its use.
  const Table& Replace(const Table& table) { return *table_.exchange(&table); }

private:
  std::atomic<const Table*> table_;
};

} // namespace kvr
