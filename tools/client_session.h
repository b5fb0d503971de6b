// The calls of one run of kvr-client: each request posted to the service and its answer's
// read buffer handed back, or what went wrong told once on err with the run's exit status.
#pragma once

#include "soap/read_write_request.h"
#include "tools/client_answer.h"
#include "tools/client_command.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace kvr {

struct CallReply {
  ClientExit exit = ExitOk;
  // The text of an HTTP 200 answer; empty after a transport failure.
  std::string body;
};

// One ReadWrite call; replaced by tests.
using ClientCall = std::function<CallReply(const ReadWriteRequest&, std::ostream& err)>;

ClientCall ServiceCall(const ClientSettings& settings, std::optional<std::string> password);

// The read buffer of a call that answered with data; nothing, after telling err, otherwise.
std::optional<ByteString> CallForData(const ClientCall& call, const ReadWriteRequest& request,
                                      std::ostream& err, ClientExit& exit);

} // namespace kvr
