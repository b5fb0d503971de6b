// Exceptions never leave a sum operation: they become its result, and the read buffer stays
// empty.
#pragma once

#include "extension/result_code.h"
#include "soap/read_write_request.h"

#include <new>
#include <stdexcept>

namespace kvr {

template <typename Operation>
ResultCode GuardSumOperation(ByteString& readBuffer, Operation&& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    readBuffer.clear();
    return OutOfMemory;
  } catch (const std::out_of_range&) {
    readBuffer.clear();
    return OutOfRange;
  } catch (...) {
    readBuffer.clear();
    return UnspecificError;
  }
}

} // namespace kvr
