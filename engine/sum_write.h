// Sum write (index group 0xF081): n blocks written in one command, one result word each.
#pragma once

#include "base/result_code.h"
#include "engine/command_context.h"
#include "soap/read_write_request.h"
#include "wire/buffer_layout.h"

#include <cstdint>

namespace kvr {

// Sees each local write subcommand as it runs, for the audit trail.
class LocalWriteWatch {
public:
  // Just before the library writes the block; not for a subcommand of length 0.
  virtual void Before(const SubcommandRecord& record) = 0;
  // The subcommand's result word.
  virtual void After(const SubcommandWrite& write, ResultCode result) = 0;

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
