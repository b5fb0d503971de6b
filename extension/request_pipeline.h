// One HTTP request from its announced size to its answer. Every path answers with "200 OK"
// and keeps the connection; no exception leaves.
#pragma once

#include "engine/command_seam.h"
#include "interfaces/isapi.h"
#include "wire/sum_command_constants.h"

#include <cstdint>

namespace kvr {

// What one ReadClient call asks for; the limits are the wire's (sum_command_constants.h).
constexpr uint32_t ReadChunkLength = 1024;

DWORD ProcessRequest(EXTENSION_CONTROL_BLOCK& ecb, CommandBuilder buildCommand) noexcept;

} // namespace kvr
