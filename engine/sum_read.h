// Sum read (index group 0xF080): n objects read in one command.
#pragma once

#include "base/result_code.h"
#include "engine/command_context.h"
#include "soap/read_write_request.h"

#include <cstdint>

namespace kvr {

// Result entries, then the data of all subcommands back to back. Subcommand results are
// stored, not examined.
ResultCode SumReadLocal(const CommandContext& context, ByteString& readBuffer);
// One request to the remote device; its answer becomes the read buffer unchanged, and a
// failed request leaves it empty without failing the command.
ResultCode SumReadRemote(const CommandContext& context, ByteString& readBuffer, int32_t port);

} // namespace kvr
