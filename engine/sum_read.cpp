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

// Calls the library for one subcommand and appends what it delivered at fill; false when
// data arrives after the data area is already full.
bool ReadOneLocally(const SubcommandRecord& record, SubcommandReadResult& entry,
                    ByteString& dataArea, size_t& fill) {
  if (record.length == 0) {
    entry.result = SubcommandLengthZero;
    return true;
  }
  if (record.length > MaxLocalReadLength) {
    entry.result = SubcommandTooLong;
    return true;
  }
  ByteString buffer(record.length, '\0');
  uint32_t count = 0;
  const LocalObjectAddress address = SplitIndexOffset(record.indexOffset);
  entry.result = static_cast<ResultCode>(KVRSyncRead(address.index, address.subIndex, address.flags,
                                                     record.length, buffer.data(), &count));
  // A library that reports more than it was asked for yields only what was asked.
  entry.count = std::min(count, record.length);
  if (entry.count == 0) {
    return true;
  }
  if (fill >= dataArea.size()) {
    return false;
  }
  const size_t fits = std::min<size_t>(entry.count, dataArea.size() - fill);
  std::memcpy(dataArea.data() + fill, buffer.data(), fits);
  fill += entry.count;
  return true;
}

ResultCode ReadLocally(const CommandContext& context, ByteString& readBuffer) {
  const uint32_t readLength = ReadLength(context);
  const uint64_t tableSize = ResultTableSize(context);
  if (readLength < tableSize) {
    return ReadBufferTooSmall;
  }
  const auto records = ReadSubcommandRecords(context.Request().pwrData, context.SubcommandCount());
  std::vector<SubcommandReadResult> results(records.size());
  ByteString dataArea(readLength - tableSize, '\0');
  size_t fill = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!ReadOneLocally(records[i], results[i], dataArea, fill)) {
      return OutOfRange;
    }
  }
  if (tableSize + fill > readLength) {
    return ReadBufferTooSmall;
  }
  ByteString answer;
  answer.reserve(tableSize + fill);
  for (const auto& entry : results) {
    AppendSubcommandReadResult(answer, entry);
  }
  answer.append(dataArea, 0, fill);
  readBuffer = std::move(answer);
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
