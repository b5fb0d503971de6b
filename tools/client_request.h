// The ReadWrite call a client command becomes: one sum read or one sum write.
#pragma once

#include "soap/read_write_request.h"
#include "tools/client_command.h"

namespace kvr {

inline constexpr uint32_t SumReadGroup = 0xF080;
inline constexpr uint32_t SumWriteGroup = 0xF081;

// A read asks for room for every entry and every length it names; a write for its result
// words.
ReadWriteRequest BuildClientRequest(const ClientCommand& command);

} // namespace kvr
