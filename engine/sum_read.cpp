#include "engine/sum_read.h"

#include "engine/sum_guard.h"
#include "interfaces/kvr_api.h"
#include "wire/buffer_layout.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kvr {

namespace {

uint32_t ReadLength(const CommandContext& context) {
  return static_cast<uint32_t>(context.Request().cbRdLen);
}

uint64_t ResultTableSize(const CommandContext& context) {
  return uint64_t{SubcommandReadResultSize} * context.SubcommandCount();
}

// The read buffer as it is filled: the result table, then the data area behind it.
struct ReadAnswer {
  ByteString bytes;
  size_t tableSize = 0;
  // Bytes the library delivered so far; may run past the data area, which then is too small.
  size_t fill = 0;

  char* Area() { return bytes.data() + tableSize; }
  size_t AreaSize() const { return bytes.size() - tableSize; }
  size_t Room() const { return fill < AreaSize() ? AreaSize() - fill : 0; }
};

// Calls the library for one subcommand and puts what it delivered at the answer's fill: read
// straight into the data area where the length asked for fits, else through a buffer of its
// own. False when data arrives after the data area is already full.
bool ReadOneLocally(const SubcommandRecord& record, SubcommandReadResult& entry,
                    ReadAnswer& answer) {
  if (record.length == 0) {
    entry.result = SubcommandLengthZero;
    return true;
  }
  if (record.length > MaxLocalReadLength) {
    entry.result = SubcommandTooLong;
    return true;
  }
  const size_t room = answer.Room();
  ByteString spill;
  if (record.length > room) {
    spill.assign(record.length, '\0');
  }
  char* const target = spill.empty() ? answer.Area() + answer.fill : spill.data();
  uint32_t count = 0;
  const LocalObjectAddress address = SplitIndexOffset(record.indexOffset);
  entry.result = static_cast<ResultCode>(
      KVRSyncRead(address.index, address.subIndex, address.flags, record.length, target, &count));
  // A library that reports more than it was asked for yields only what was asked.
  entry.count = std::min(count, record.length);
  if (entry.count == 0) {
    return true;
  }
  if (room == 0) {
    return false;
  }
  if (!spill.empty()) {
    std::memcpy(answer.Area() + answer.fill, spill.data(), std::min<size_t>(entry.count, room));
  }
  answer.fill += entry.count;
  return true;
}

ResultCode ReadLocally(const CommandContext& context, ByteString& readBuffer) {
  const uint32_t readLength = ReadLength(context);
  const uint64_t tableSize = ResultTableSize(context);
  if (readLength < tableSize) {
    return ReadBufferTooSmall;
  }
  const auto records = ReadSubcommandRecords(context.Request().pwrData, context.SubcommandCount());
  ReadAnswer answer{ByteString(readLength, '\0'), static_cast<size_t>(tableSize)};
  for (size_t i = 0; i < records.size(); ++i) {
    SubcommandReadResult entry;
    if (!ReadOneLocally(records[i], entry, answer)) {
      return OutOfRange;
    }
    StoreSubcommandReadResult(answer.bytes.data() + i * SubcommandReadResultSize, entry);
  }
  if (tableSize + answer.fill > readLength) {
    return ReadBufferTooSmall;
  }
  answer.bytes.resize(tableSize + answer.fill);
  readBuffer = std::move(answer.bytes);
  return Success;
}

ResultCode ReadRemotely(const CommandContext& context, ByteString& readBuffer, int32_t port) {
  const uint32_t readLength = ReadLength(context);
  if (readLength < ResultTableSize(context)) {
    return ReadBufferTooSmall;
  }
  const uint32_t n = context.SubcommandCount();
  const size_t recordsLength = SubcommandRecordSize * n;
  const uint8_t* records = CheckedBytes(context.Request().pwrData, 0, recordsLength);
  ByteString area(readLength, '\0');
  uint32_t bytesRead = 0;
  const int32_t result = context.Hux().SyncReadWriteReqEx2(
      port, context.Target(), RemoteSumReadGroup, n, readLength, area.data(),
      static_cast<uint32_t>(recordsLength), records, &bytesRead);
  if (result == 0) {
    area.resize(std::min(bytesRead, readLength));
    readBuffer = std::move(area);
  }
  return Success;
}

} // namespace

ResultCode SumReadLocal(const CommandContext& context, ByteString& readBuffer) {
  return GuardSumOperation(readBuffer, [&] { return ReadLocally(context, readBuffer); });
}

ResultCode SumReadRemote(const CommandContext& context, ByteString& readBuffer, int32_t port) {
  return GuardSumOperation(readBuffer, [&] { return ReadRemotely(context, readBuffer, port); });
}

} // namespace kvr
