// The object dictionary of the local device: identity objects, live status and the declared
// parameters with their persisted values. Safe to use from many threads at once.
#pragma once

#include "base/result_code.h"
#include "devices/kvrapi/device_files.h"
#include "devices/kvrapi/fixed_objects.h"
#include "devices/kvrapi/object_address.h"
#include "devices/kvrapi/parameter_index.h"
#include "devices/kvrapi/parameter_store.h"
#include "devices/kvrapi/parameter_table.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvr {

struct DeviceSettings {
  std::string tablePath;
  std::string storePath;
  // Object 1000:01; the host name when empty.
  std::string deviceName;

  bool operator==(const DeviceSettings&) const = default;
};

using SharedValue = std::shared_ptr<const std::string>;

// One committed version of every declared parameter's value, by the parameter's slot. It never
// changes once published, so any number of readers use it without a lock.
using ParameterValues = std::vector<SharedValue>;

// Accepted writes that wait for their commit, in the order they were made.
struct WriteBatch {
  struct Entry {
    ObjectAddress address;
    uint32_t slot = 0;
    // Null for a write of the very value that base holds: a sum write repeated by many
    // requests at once would otherwise contend for the count of every value's references.
    SharedValue value;
  };
  WriteBatch() = default;
  explicit WriteBatch(std::shared_ptr<const ParameterValues> values,
                      std::vector<Entry> accepted = {})
      : base(std::move(values)), entries(std::move(accepted)) {}

  // The values of the open that accepts the writes.
  std::shared_ptr<const ParameterValues> base;
  std::vector<Entry> entries;
  // Where the short values written are copied to, many to one allocation: a sum write brings
  // hundreds. It only grows, so a value once placed never moves; once full, the next takes
  // its place.
  std::shared_ptr<std::vector<std::string>> valueBlock;

  const SharedValue& ValueOf(const Entry& entry) const {
    return entry.value ? entry.value : (*base)[entry.slot];
  }
  // The value of the last accepted write to address, or null.
  const SharedValue* Latest(ObjectAddress address) const;
};

class DeviceProfile {
public:
  struct Loaded {
    std::unique_ptr<DeviceProfile> profile;
    ResultCode result = Success;
    std::string error;
    // For the log: what the store held and what was done about it, and each thing that was
    // wrong with it.
    std::string storeSummary;
    std::vector<std::string> storeProblems;
  };
  // A predecessor on the same store hands it over: its commits until the load reach the file
  // before it is read, and the ones after are left to the new profile (CommitUnlessRetired).
  static Loaded Load(const DeviceSettings& settings, DeviceProfile* predecessor = nullptr);

  // The values as of the last commit; what one open of the device reads.
  std::shared_ptr<const ParameterValues> Values() const;
  // The same with the serial of that commit, which ValuesSerial keeps while they are current.
  std::shared_ptr<const ParameterValues> Values(uint64_t& serial) const;
  uint64_t ValuesSerial() const { return valuesSerial_.load(); }

  // Places the whole value at the start of buffer and its length in count, or nothing at all.
  // An open reads its own accepted writes over the values it opened with.
  ResultCode Read(const ParameterValues& values, const WriteBatch& pending, ObjectAddress address,
                  uint32_t length, uint8_t* buffer, uint32_t* count) const;
  // Checks the write against the object's declaration and keeps it in batch; nothing is
  // written or seen by readers before the batch is committed. values are those of the open,
  // normally the batch's base.
  ResultCode Accept(const ParameterValues& values, ObjectAddress address, uint32_t length,
                    const uint8_t* data, WriteBatch& batch) const;
  // Makes every value of the batch durable and only then visible to the next opens; on failure
  // nothing of the batch is kept. Commits made at the same time share one flush. Empties the
  // batch.
  ResultCode Commit(WriteBatch& batch);
  // The same, or nothing with the batch left as it is once a successor has taken over the
  // store: the batch then belongs to the successor.
  std::optional<ResultCode> CommitUnlessRetired(WriteBatch& batch);

  const std::string& StorePath() const { return storePath_; }

  // One object on its own: a read of the current values, a write committed at once.
  ResultCode Read(ObjectAddress address, uint32_t length, uint8_t* buffer, uint32_t* count) const;
  ResultCode Write(ObjectAddress address, uint32_t length, const uint8_t* data);

  DeviceProfile(const DeviceProfile&) = delete;
  DeviceProfile& operator=(const DeviceProfile&) = delete;
  ~DeviceProfile();

private:
  // The values a commit changes, the last write of each address, in address order.
  struct Change {
    ObjectAddress address;
    uint32_t slot = 0;
    SharedValue value;
  };
  // A commit on its way to the disk, kept by the thread that waits for it. Its record's body is
  // made before it joins the queue; the sequence number and the header come with its place.
  struct PendingCommit {
    std::vector<Change> changes;
    std::string body;
    uint32_t bodyChecksum = 0;
    uint64_t sequence = 0;
    bool done = false;
    // The flush under way handed the next one to this commit's thread.
    bool leads = false;
    // The profile was retired before the commit reached the disk.
    bool retired = false;
    ResultCode result = Success;
    // Signalled under commitMutex_ when the commit is done or leads: only the threads that
    // have something to do wake.
    std::condition_variable wake;
  };
  using Group = std::vector<PendingCommit*>;

  DeviceProfile(ParameterTableResult table, StoreLoadResult& store, std::string storePath,
                std::map<ObjectAddress, ObjectValue> fixed);
  static Loaded LoadFiles(const DeviceSettings& settings);
  void RepairStore(StoreLoadResult& store, Loaded& loaded);
  bool AllAlreadyStored(const WriteBatch& batch) const;
  void Prepare(const WriteBatch& batch, PendingCommit& commit) const;
  void FlushQueue(std::unique_lock<std::mutex>& lock,
                  std::shared_ptr<const ParameterValues>& superseded);
  void HandOverFlush();
  ResultCode WriteGroup(const Group& group, std::shared_ptr<const ParameterValues>& superseded);
  bool WriteRecords(const Group& group, const std::vector<const SharedValue*>& latest);
  std::string SnapshotRecord(const std::vector<const SharedValue*>& latest, uint64_t sequence,
                             uint64_t salt) const;
  bool WriteWholeStore(const std::vector<const SharedValue*>& latest, uint64_t sequence);
  void CloseStoreFile();

  // Identity and status values are computed at every read, the directory once per table.
  std::map<ObjectAddress, ObjectValue> fixed_;
  // By slot, as the values are; a published value that is its slot's default is not stored.
  std::vector<ParameterDefinition> parameters_;
  std::vector<SharedValue> defaults_;
  ParameterIndex slots_;
  // The slots in address order, as a snapshot lists them.
  std::vector<uint32_t> slotsByAddress_;
  std::string storePath_;

  // Held only to take or swap the pointer, never across a disk flush.
  mutable std::mutex valuesMutex_;
  std::shared_ptr<const ParameterValues> values_;
  // Moves with every change of values_, so that an open may keep the values it holds.
  std::atomic<uint64_t> valuesSerial_{0};

  // Guards the queue of commits waiting for the next flush, and who flushes. Never held across
  // a flush: commits that arrive meanwhile queue for the next one, and the first of them
  // flushes them as soon as the flush under way is done.
  std::mutex commitMutex_;
  Group queue_;
  // A flush is under way, or handed over to a queued commit's thread.
  bool flushing_ = false;
  // A successor's Load waits for the flushes to stop: none is handed over meanwhile.
  int loadsWaiting_ = 0;
  std::condition_variable flushStopped_;
  uint64_t nextSequence_ = 1;
  // A successor has read the store; set under commitMutex_, read before the lock-free path.
  std::atomic<bool> retired_{false};

  // The store as the file holds it, touched only by the thread that flushes. storedBySlot_
  // holds the declared parameters' values, null where none is stored; undeclared_ the values
  // of addresses the table no longer declares, kept for a later table.
  std::vector<SharedValue> storedBySlot_;
  StoredValues undeclared_;
  // The body of a snapshot of those values: its length and number of values.
  size_t snapshotBodyBytes_ = 0;
  size_t storedCount_ = 0;
  StoreLayout layout_;
  FileHandle file_ = NoFile;
  // The file is missing or cannot take the log as it is: the next commit writes it anew.
  bool rewriteNeeded_ = true;
  // A flush failed: what it left in the half must not come back, so the next commit starts
  // the other half.
  bool compactNeeded_ = false;
};

} // namespace kvr
