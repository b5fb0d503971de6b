// Sum write (index group 0xF081): n blocks written in one command, one result word each.
#pragma once

#include "base/result_code.h"
#include "engine/command_context.h"
#include "soap/read_write_request.h"
#include "wire/buffer_layout.h"

#include <cstdint>
#include <vector>

namespace kvr {

// Sees the local write subcommands as they run, for the audit trail.
class LocalWriteWatch {
public:
  // The command's subcommands, once their blocks are copied and before the first is written;
  // the views stay valid while the command runs.
  virtual void Start(const std::vector<SubcommandWrite>& writes) = 0;
  // Subcommand j's result word.
  virtual void After(size_t j, ResultCode result) = 0;

protected:
  ~LocalWriteWatch() = default;
};

// Data blocks that run past the write buffer refuse the whole command before anything is
// written or sent.
ResultCode SumWriteLocal(const CommandContext& context, ByteString& readBuffer,
                         LocalWriteWatch* watch = nullptr);
// A failed remote request leaves the read buffer empty without failing the command; its code
// goes to requestResult when one is given.
ResultCode SumWriteRemote(const CommandContext& context, ByteString& readBuffer, int32_t port,
                          int32_t* requestResult = nullptr);

} // namespace kvr
