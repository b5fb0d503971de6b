// The report of a ReadWrite answer: one line per subcommand, or what went wrong.
#pragma once

#include "base/result_code.h"
#include "soap/read_write_call.h"
#include "tools/client_command.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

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

// body is the text of an HTTP 200 answer. Lines (or JSON) go to out, problems to err.
ClientExit ReportAnswer(const ClientCommand& command, std::string_view body, std::ostream& out,
                        std::ostream& err);

// Tells err what keeps an answer from carrying a read buffer: a fault, no or bad ppRdData, an
// empty one. ExitOk when it carries one.
ClientExit ReportAnswerProblem(const ReadWriteAnswer& answer, std::ostream& err);

// What one subcommand of a sum read gave.
struct ObjectReading {
  ResultCode result = Success;
  std::string data;

  bool operator==(const ObjectReading&) const = default;
};

// The readings of a sum read's count subcommands; throws std::out_of_range when the buffer is
// shorter than its entries say.
std::vector<ObjectReading> SplitReadAnswer(const ByteString& buffer, size_t count);

// An item's value as a person reads it: a number decoded, a text (or printable data of no
// type) quoted, other data in hex.
std::string ValueText(const ReadItem& item, std::string_view data);

} // namespace kvr
