// Picks the backend of a built command, opens it, runs the sum operation and closes it.
#pragma once

#include "engine/command_context.h"
#include "extension/result_code.h"
#include "soap/read_write_request.h"

namespace kvr {

// Only a negative result is a failure; the setting is read afresh for every command.
ResultCode RouteCommand(CommandContext& context, ByteString& readBuffer);

} // namespace kvr
