// One request's sum command: the remote-access library it loaded, its own copy of the
// request, and the address of the device that serves it.
#pragma once

#include "base/result_code.h"
#include "interfaces/hux_api.h"
#include "platform/hux_library.h"
#include "platform/request_scope.h"
#include "soap/read_write_request.h"

#include <cstdint>

namespace kvr {

class CommandContext {
public:
  // Loads the remote-access library; a library that cannot be loaded is no failure.
  explicit CommandContext(ReadWriteRequest&& request);
  ~CommandContext();
  // The remote calls receive a pointer into the context, so it never moves.
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // 0, or the code of the first check that fails; nothing is opened before it passes.
  ResultCode Validate() const;
  void FillTargetAddress();

  const ReadWriteRequest& Request() const { return request_; }
  const HuxLibrary& Hux() const { return hux_; }
  const TargetAddress* Target() const { return targetPointer_; }
  // The number of subcommands; meaningful once Validate has passed.
  uint32_t SubcommandCount() const { return static_cast<uint32_t>(request_.indexOffset); }
  bool IsAddressedToLocalDevice() const;

private:
  // Opened first, closed last: the request's looks at the file system begin with it.
  RequestScope scope_;
  HuxLibrary hux_;
  ReadWriteRequest request_;
  TargetAddress targetAddress_{};
  const TargetAddress* targetPointer_ = nullptr;
};

} // namespace kvr
