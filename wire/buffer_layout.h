// The records of the sum-command buffers and of the remote address: the one place where
// their bytes are read and written.
#pragma once

#include "base/byte_string.h"
#include "base/result_code.h"
#include "interfaces/hux_api.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kvr {

constexpr size_t SubcommandRecordSize = 12;
constexpr size_t SubcommandReadResultSize = 8;
constexpr size_t ResultWordSize = 4;
constexpr size_t TargetAddressSize = 8;

struct SubcommandRecord {
  uint32_t indexGroup = 0;
  uint32_t indexOffset = 0;
  uint32_t length = 0;
};

struct SubcommandReadResult {
  ResultCode result = 0;
  uint32_t count = 0;
};

// The index offset as the local library takes it: bits 16 to 31, 0 to 7, 8 to 15.
struct LocalObjectAddress {
  uint16_t index = 0;
  uint8_t subIndex = 0;
  uint8_t flags = 0;
};

// length bytes of buffer from offset on; throws std::out_of_range when they are not all there.
const uint8_t* CheckedBytes(const ByteString& buffer, size_t offset, size_t length);

// The first count records; throws std::out_of_range when the buffer is shorter.
std::vector<SubcommandRecord> ReadSubcommandRecords(const ByteString& buffer, size_t count);

// A sum write's subcommand: its record and its data block, a view into the write buffer.
struct SubcommandWrite {
  SubcommandRecord record;
  std::string_view data;
};

// The first count records and the data blocks behind them, in order; nothing when a block runs
// past the buffer. Throws std::out_of_range when the records do.
std::optional<std::vector<SubcommandWrite>> ReadSubcommandWrites(const ByteString& buffer,
                                                                 size_t count);

// The first count entries of a sum read's read buffer or result words of a sum write's; throw
// std::out_of_range when the buffer is shorter.
std::vector<SubcommandReadResult> ReadSubcommandReadResults(const ByteString& buffer, size_t count);
std::vector<ResultCode> ReadResultWords(const ByteString& buffer, size_t count);

void AppendSubcommandRecord(ByteString& buffer, const SubcommandRecord& record);
void AppendSubcommandReadResult(ByteString& buffer, const SubcommandReadResult& entry);
// The entry's SubcommandReadResultSize bytes at at.
void StoreSubcommandReadResult(char* at, const SubcommandReadResult& entry);
void AppendResultWord(ByteString& buffer, ResultCode word);

LocalObjectAddress SplitIndexOffset(uint32_t indexOffset);

TargetAddress MakeTargetAddress(const std::array<uint8_t, 6>& netId, uint16_t port);
std::array<uint8_t, TargetAddressSize> TargetAddressBytes(const TargetAddress& address);

} // namespace kvr
