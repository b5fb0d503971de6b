// kvr-client watch: the objects read together every interval, a line for each value that
// changed since the read before (the first read shows them all).
#pragma once

#include "tools/client_session.h"

#include <functional>
#include <ostream>

namespace kvr {

// Runs until command.watchCount reads are done or stopRequested says so; a failed read is
// told on err and the watch goes on. The exit status is that of the last read.
ClientExit WatchObjects(const ClientCommand& command, const ClientCall& call,
                        const std::function<bool()>& stopRequested, std::ostream& out,
                        std::ostream& err);

} // namespace kvr
