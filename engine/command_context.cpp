#include "engine/command_context.h"

#include "wire/buffer_layout.h"
#include "wire/sum_command_constants.h"

#include <algorithm>
#include <utility>

namespace kvr {

CommandContext::CommandContext(ReadWriteRequest&& request) {
  hux_.Clear();
  hux_.Load();
  request_ = std::move(request);
  targetPointer_ = &targetAddress_;
}

CommandContext::~CommandContext() {
  hux_.Release();
  ByteString().swap(request_.pwrData);
}

ResultCode CommandContext::Validate() const {
  const int64_t n = request_.indexOffset;
  const int64_t readLength = request_.cbRdLen;
  const size_t writeLength = request_.pwrData.size();
  const bool sumRead = request_.indexGroup == SumReadGroup;
  if (!sumRead && request_.indexGroup != SumWriteGroup) {
    return InvalidArgument;
  }
  if (n <= 0) {
    return InvalidArgument;
  }
  if (n > MaxSubcommands) {
    return MaxSubcommandsReached;
  }
  if (readLength <= 0) {
    return ReadBufferTooSmall;
  }
  if (readLength > MaxReadBufferLength) {
    return MaxReadBufferLengthReached;
  }
  if (writeLength == 0) {
    return InvalidWriteBuffer;
  }
  const auto records = static_cast<size_t>(n);
  if (!sumRead) {
    if (readLength < static_cast<int64_t>(ResultWordSize) * n) {
      return ReadBufferTooSmall;
    }
    return writeLength >= SubcommandRecordSize * records ? Success : InvalidWriteBuffer;
  }
  if (readLength < static_cast<int64_t>(SubcommandReadResultSize) * n) {
    return ReadBufferTooSmall;
  }
  if (writeLength % SubcommandRecordSize != 0 || writeLength / SubcommandRecordSize < records) {
    return InvalidWriteBuffer;
  }
  return Success;
}

void CommandContext::FillTargetAddress() {
  targetAddress_ = MakeTargetAddress(request_.netId, request_.nPort);
}

bool CommandContext::IsAddressedToLocalDevice() const {
  return std::all_of(request_.netId.begin(), request_.netId.end(),
                     [](uint8_t byte) { return byte == 0; });
}

} // namespace kvr
