/*
 * Runs the write subcommands either one by one through the local library or as a single request to
 * a remote port. Both ways refuse a write buffer too short for its records and blocks, and both
 * fill the read buffer last, from an answer built aside, so a refused command leaves no partial
 * words in it. A failing subcommand shows in its own word, while the command still ends in
 * Success.
 */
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
  // Two records with lengths 4 and 10 give twice SubcommandRecordSize plus 14.
  uint64_t length = SubcommandRecordSize * records.size();
  for (const auto& record : records) {
    length += record.length;
  }
  return length;
}

ResultCode WriteLocally(const CommandContext& context, ByteString& readBuffer,
                        LocalWriteWatch* watch) {
  const auto writes = ReadSubcommandWrites(context.Request().pwrData, context.SubcommandCount());
  if (!writes) {
    return InvalidWriteBuffer;
  }
  // Every block is copied before the first subcommand runs.
  std::vector<ByteString> blocks;
  blocks.reserve(writes->size());
  for (const auto& write : *writes) {
    blocks.emplace_back(write.data);
  }
  if (watch != nullptr) {
    watch->Start(*writes);
  }
  ByteString answer;
  answer.reserve(ResultWordSize * writes->size());
  for (size_t j = 0; j < writes->size(); ++j) {
    const SubcommandRecord& record = (*writes)[j].record;
    // A zero length keeps this word without a library call. The word is still appended and the
    // watch still told, so word j stays paired with subcommand j.
    ResultCode result = SubcommandLengthZero;
    if (record.length != 0) {
      const LocalObjectAddress address = SplitIndexOffset(record.indexOffset);
      result = static_cast<ResultCode>(KVRSyncWrite(address.index, address.subIndex, address.flags,
                                                    record.length, blocks[j].data()));
    }
    AppendResultWord(answer, result);
    if (watch != nullptr) {
      watch->After(j, result);
    }
  }
  readBuffer = std::move(answer);
  return Success;
}

ResultCode WriteRemotely(const CommandContext& context, ByteString& readBuffer, int32_t port,
                         int32_t* requestResult) {
  const ByteString& writeBuffer = context.Request().pwrData;
  const uint32_t n = context.SubcommandCount();
  const uint64_t writeLength = WrittenLength(ReadSubcommandRecords(writeBuffer, n));
  // A longer buffer passes, but just the writeLength bytes its records account for are sent.
  if (writeLength > writeBuffer.size()) {
    return InvalidWriteBuffer;
  }
  // No read count is requested below, so a successful answer is n words long; RoutedWrites goes by
  // that size.
  ByteString resultArea(ResultWordSize * n, '\0');
  const int32_t result = context.Hux().SyncReadWriteReqEx2(
      port, context.Target(), RemoteSumWriteGroup, n, static_cast<uint32_t>(resultArea.size()),
      resultArea.data(), static_cast<uint32_t>(writeLength), writeBuffer.data(), nullptr);
  // Not reached when the command was refused above or an exception ended it: the caller's variable
  // then keeps its old value.
  if (requestResult != nullptr) {
    *requestResult = result;
  }
  if (result == 0) {
    readBuffer = std::move(resultArea);
  }
  return Success;
}

} // namespace

ResultCode SumWriteLocal(const CommandContext& context, ByteString& readBuffer,
                         LocalWriteWatch* watch) {
  return GuardSumOperation(readBuffer, [&] { return WriteLocally(context, readBuffer, watch); });
}

ResultCode SumWriteRemote(const CommandContext& context, ByteString& readBuffer, int32_t port,
                          int32_t* requestResult) {
  return GuardSumOperation(readBuffer,
                           [&] { return WriteRemotely(context, readBuffer, port, requestResult); });
}

} // namespace kvr
