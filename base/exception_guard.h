// The one place where an exception becomes a result code: at the edge of an operation that
// must not throw, such as an exported function or a sum operation.
#pragma once

#include "base/result_code.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

namespace kvr {

// What each kind of exception becomes.
struct ExceptionCodes {
  ResultCode outOfMemory;
  ResultCode outOfRange;
  ResultCode other;
};

inline void NothingToUndo() noexcept {}

// The result of call, or the code of the exception it threw after undo() has run.
template <typename Call, typename Undo = void (*)() noexcept>
ResultCode GuardExceptions(const ExceptionCodes& codes, Call&& call,
                           Undo&& undo = NothingToUndo) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    undo();
    return codes.outOfMemory;
  } catch (const std::out_of_range&) {
    undo();
    return codes.outOfRange;
  } catch (...) {
    undo();
    return codes.other;
  }
}

// The same at the edge of an exported C function, whose result is the signed word.
template <typename Call> int32_t GuardExport(const ExceptionCodes& codes, Call&& call) noexcept {
  return static_cast<int32_t>(GuardExceptions(codes, std::forward<Call>(call)));
}

} // namespace kvr
