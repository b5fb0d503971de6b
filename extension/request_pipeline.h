// One HTTP request from its announced size to its answer. Every path answers with "200 OK"
// and keeps the connection; no exception leaves.
#pragma once

#include "engine/command_seam.h"
#include "interfaces/isapi.h"

#include <cstdint>

namespace kvr {

constexpr uint32_t MaxSoapMessageLength = 0xA00000;
constexpr uint32_t ReadChunkLength = 1024;
constexpr uint32_t MaxWriteBufferLength = 0x500000;

DWORD ProcessRequest(EXTENSION_CONTROL_BLOCK& ecb, CommandBuilder buildCommand) noexcept;

} // namespace kvr
