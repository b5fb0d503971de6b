// Exceptions never leave a sum operation: they become its result, and the read buffer stays
// empty.
#pragma once

#include "base/byte_string.h"
#include "base/exception_guard.h"

namespace kvr {

template <typename Operation>
ResultCode GuardSumOperation(ByteString& readBuffer, Operation&& operation) {
  return GuardExceptions({OutOfMemory, OutOfRange, UnspecificError},
                         std::forward<Operation>(operation),
                         [&readBuffer]() noexcept { readBuffer.clear(); });
}

} // namespace kvr
