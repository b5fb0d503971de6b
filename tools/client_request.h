// The ReadWrite call a client command becomes: one sum read or one sum write.
#pragma once

#include "soap/read_write_request.h"
#include "tools/client_command.h"
#include "wire/sum_command_constants.h"

namespace kvr {

// A read asks for room for every entry and every length it names; a write for its result
// words.
ReadWriteRequest BuildClientRequest(const ClientCommand& command);

} // namespace kvr
