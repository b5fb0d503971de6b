// The engine as the request pipeline reaches it. The pipeline builds one command per
// request, routes it once, answers, and only then destroys it; tests put a scripted engine
// in place of the real one here.
#pragma once

#include "base/result_code.h"
#include "engine/write_trail.h"
#include "soap/read_write_request.h"

#include <memory>

namespace kvr {

class Command {
public:
  virtual ~Command() = default;
  // Fills the empty read buffer; a negative result is answered with a fault.
  virtual ResultCode Route(ByteString& readBuffer, const CommandCaller& caller) = 0;
};

// Builds the command's context, consuming the request. May throw std::bad_alloc.
using CommandBuilder = std::unique_ptr<Command> (*)(ReadWriteRequest&& request);

// The engine that the extension's HttpExtensionProc uses.
std::unique_ptr<Command> BuildRoutedCommand(ReadWriteRequest&& request);

} // namespace kvr
