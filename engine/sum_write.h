// Sum write (index group 0xF081): n blocks written in one command, one result word each.
#pragma once

#include "base/result_code.h"
#include "engine/command_context.h"
#include "soap/read_write_request.h"

#include <cstdint>

namespace kvr {

// Data blocks that run past the write buffer refuse the whole command before anything is
// written or sent.
ResultCode SumWriteLocal(const CommandContext& context, ByteString& readBuffer);
// A failed remote request leaves the read buffer empty without failing the command.
ResultCode SumWriteRemote(const CommandContext& context, ByteString& readBuffer, int32_t port);

} // namespace kvr
