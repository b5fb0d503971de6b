#include "engine/sum_write.h"

#include "engine/sum_guard.h"
#include "interfaces/kvr_api.h"
#include "wire/buffer_layout.h"
#include "wire/sum_command_constants.h"

#include <vector>

namespace kvr {

namespace {

// Records and all data blocks; 64-bit so that no sum of lengths can wrap.
uint64_t WrittenLength(const std::vector<SubcommandRecord>& records) {
  uint64_t length = SubcommandRecordSize * records.size();
  for (const auto& record : records) {
    length += record.length;
  }
  return length;
}

ResultCode WriteLocally(const CommandContext& context, ByteString& readBuffer) {
  const ByteString& writeBuffer = context.Request().pwrData;
  const auto records = ReadSubcommandRecords(writeBuffer, context.SubcommandCount());
  if (WrittenLength(records) > writeBuffer.size()) {
    return InvalidWriteBuffer;
  }
  // Every block is copied before the first subcommand runs.
  std::vector<ByteString> blocks;
  blocks.reserve(records.size());
  size_t position = SubcommandRecordSize * records.size();
  for (const auto& record : records) {
    blocks.push_back(writeBuffer.substr(position, record.length));
    position += record.length;
  }
  ByteString answer;
  answer.reserve(ResultWordSize * records.size());
  for (size_t j = 0; j < records.size(); ++j) {
    if (records[j].length == 0) {
      AppendResultWord(answer, SubcommandLengthZero);
      continue;
    }
    const LocalObjectAddress address = SplitIndexOffset(records[j].indexOffset);
    AppendResultWord(
        answer, static_cast<ResultCode>(KVRSyncWrite(address.index, address.subIndex, address.flags,
                                                     records[j].length, blocks[j].data())));
  }
  readBuffer = std::move(answer);
  return Success;
}

ResultCode WriteRemotely(const CommandContext& context, ByteString& readBuffer, int32_t port) {
  const ByteString& writeBuffer = context.Request().pwrData;
  const uint32_t n = context.SubcommandCount();
  const uint64_t writeLength = WrittenLength(ReadSubcommandRecords(writeBuffer, n));
  if (writeLength > writeBuffer.size()) {
    return InvalidWriteBuffer;
  }
  ByteString resultArea(ResultWordSize * n, '\0');
  const int32_t result = context.Hux().SyncReadWriteReqEx2(
      port, context.Target(), RemoteSumWriteGroup, n, static_cast<uint32_t>(resultArea.size()),
      resultArea.data(), static_cast<uint32_t>(writeLength), writeBuffer.data(), nullptr);
  if (result == 0) {
    readBuffer = std::move(resultArea);
  }
  return Success;
}

} // namespace

ResultCode SumWriteLocal(const CommandContext& context, ByteString& readBuffer) {
  return GuardSumOperation(readBuffer, [&] { return WriteLocally(context, readBuffer); });
}

ResultCode SumWriteRemote(const CommandContext& context, ByteString& readBuffer, int32_t port) {
  return GuardSumOperation(readBuffer, [&] { return WriteRemotely(context, readBuffer, port); });
}

} // namespace kvr
