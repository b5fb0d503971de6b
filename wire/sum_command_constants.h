// The numbers that define a sum command on the wire: its index groups, its limits (and those of
// the SOAP message that carries it) and the per-subcommand results it produces of its own.
#pragma once

#include "base/result_code.h"

#include <cstdint>

namespace kvr {

constexpr uint32_t SumReadGroup = 0xF080;
constexpr uint32_t SumWriteGroup = 0xF081;
// What a remote device receives in place of the client's index group.
constexpr uint32_t RemoteSumReadGroup = 0xF304;
constexpr uint32_t RemoteSumWriteGroup = 0xF305;

// The largest request the extension reads, and the largest write buffer it takes from it.
constexpr uint32_t MaxSoapMessageLength = 0xA00000;
constexpr uint32_t MaxWriteBufferLength = 0x500000;
constexpr int32_t MaxSubcommands = 300;
constexpr int32_t MaxReadBufferLength = 0x500000;
// The most one subcommand may read on the local device.
constexpr uint32_t MaxLocalReadLength = 0x100000;

// Per-subcommand results: they travel in the read buffer and never fail the command.
constexpr ResultCode SubcommandLengthZero = 0xECA60102;
constexpr ResultCode SubcommandTooLong = 0xECA60104;

} // namespace kvr
