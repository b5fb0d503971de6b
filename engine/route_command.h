// Picks the backend of a built command, opens it, runs the sum operation and closes it.
#pragma once

#include "base/result_code.h"
#include "engine/command_context.h"
#include "engine/write_trail.h"
#include "soap/read_write_request.h"

namespace kvr {

// Ends a remote command when no port could be opened.
constexpr ResultCode RemotePortUnavailable = 0xECAF0421;

// Only a negative result is a failure; the setting is read afresh for every command. A sum write
// from a caller who may not write, or not to all of its objects, is refused after validation,
// before any backend is opened for it; the caller's trail hears of every write tried.
ResultCode RouteCommand(CommandContext& context, ByteString& readBuffer,
                        const CommandCaller& caller = {});

} // namespace kvr
