// The report of a ReadWrite answer: one line per subcommand, or what went wrong.
#pragma once

#include "tools/client_command.h"

#include <ostream>
#include <string_view>

namespace kvr {

// How a run of kvr-client ends, so that scripts can tell the cases apart.
enum ClientExit : int {
  ExitOk = 0,
  ExitSubcommandFailed = 1,
  ExitUsage = 2,
  ExitFault = 3,
  ExitNoData = 4,
  ExitTransport = 5,
};

// body is the text of an HTTP 200 answer. Lines go to out, problems to err.
ClientExit ReportAnswer(const ClientCommand& command, std::string_view body, std::ostream& out,
                        std::ostream& err);

} // namespace kvr
