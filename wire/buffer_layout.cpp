/*
 * Turns packed little-endian tables into vectors of structs and back. The three table readers pass
 * the full table size through CheckedBytes once and then step a raw pointer without further
 * checks, so the size constant, the field offsets and the step have to agree. ReadSubcommandWrites
 * builds on ReadSubcommandRecords and slices the data behind the table. The Append and Store
 * functions emit fields in the order the readers expect, so a layout change has to be made on both
 * sides.
 */
#include "wire/buffer_layout.h"

#include "base/little_endian.h"

#include <cstring>
#include <stdexcept>

namespace kvr {

// MakeTargetAddress and TargetAddressBytes copy TargetAddressSize bytes over the struct as a
// whole; with another size they would run past it or leave part of it out.
static_assert(sizeof(TargetAddress) == TargetAddressSize);

const uint8_t* CheckedBytes(const ByteString& buffer, size_t offset, size_t length) {
  // Compares by subtraction because offset + length could wrap around; the first test keeps the
  // subtraction from going below zero. In a 20-byte buffer, offset 12 with length 8 passes and
  // length 9 throws.
  if (offset > buffer.size() || length > buffer.size() - offset) {
    throw std::out_of_range("bytes beyond the end of the buffer");
  }
  return reinterpret_cast<const uint8_t*>(buffer.data()) + offset;
}

std::vector<SubcommandRecord> ReadSubcommandRecords(const ByteString& buffer, size_t count) {
  const uint8_t* bytes = CheckedBytes(buffer, 0, count * SubcommandRecordSize);
  std::vector<SubcommandRecord> records(count);
  for (auto& record : records) {
    record.indexGroup = LoadLe32(bytes);
    record.indexOffset = LoadLe32(bytes + 4);
    record.length = LoadLe32(bytes + 8);
    bytes += SubcommandRecordSize;
  }
  return records;
}

std::optional<std::vector<SubcommandWrite>> ReadSubcommandWrites(const ByteString& buffer,
                                                                 size_t count) {
  const auto records = ReadSubcommandRecords(buffer, count);
  std::vector<SubcommandWrite> writes;
  writes.reserve(records.size());
  // The data blocks start right behind the last record: with two records, at byte 24.
  size_t position = count * SubcommandRecordSize;
  for (const auto& record : records) {
    // position never exceeds the buffer size, since the table was checked and each accepted block
    // fitted, so the subtraction cannot wrap. A length of 0 gives an empty view, and bytes left
    // over after the last block are accepted.
    if (record.length > buffer.size() - position) {
      return std::nullopt;
    }
    // The view points into buffer, so the caller must keep buffer alive and unchanged while it
    // uses the result.
    writes.push_back({record, std::string_view(buffer).substr(position, record.length)});
    position += record.length;
  }
  return writes;
}

std::vector<SubcommandReadResult> ReadSubcommandReadResults(const ByteString& buffer,
                                                            size_t count) {
  const uint8_t* bytes = CheckedBytes(buffer, 0, count * SubcommandReadResultSize);
  std::vector<SubcommandReadResult> entries(count);
  for (auto& entry : entries) {
    entry.result = LoadLe32(bytes);
    entry.count = LoadLe32(bytes + 4);
    bytes += SubcommandReadResultSize;
  }
  return entries;
}

std::vector<ResultCode> ReadResultWords(const ByteString& buffer, size_t count) {
  const uint8_t* bytes = CheckedBytes(buffer, 0, count * ResultWordSize);
  std::vector<ResultCode> words(count);
  for (auto& word : words) {
    word = LoadLe32(bytes);
    bytes += ResultWordSize;
  }
  return words;
}

void AppendSubcommandRecord(ByteString& buffer, const SubcommandRecord& record) {
  AppendLittleEndian(buffer, record.indexGroup);
  AppendLittleEndian(buffer, record.indexOffset);
  AppendLittleEndian(buffer, record.length);
}

void AppendSubcommandReadResult(ByteString& buffer, const SubcommandReadResult& entry) {
  char bytes[SubcommandReadResultSize];
  StoreSubcommandReadResult(bytes, entry);
  buffer.append(bytes, sizeof bytes);
}

void StoreSubcommandReadResult(char* at, const SubcommandReadResult& entry) {
  auto* bytes = reinterpret_cast<uint8_t*>(at);
  StoreLe32(bytes, entry.result);
  StoreLe32(bytes + ResultWordSize, entry.count);
}

void AppendResultWord(ByteString& buffer, ResultCode word) {
  uint8_t bytes[ResultWordSize];
  StoreLe32(bytes, word);
  buffer.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

LocalObjectAddress SplitIndexOffset(uint32_t indexOffset) {
  // The low byte is the subIndex and the byte above it the flags: 0x20010203 gives index 0x2001,
  // subIndex 0x03, flags 0x02.
  return {static_cast<uint16_t>(indexOffset >> 16), static_cast<uint8_t>(indexOffset),
          static_cast<uint8_t>(indexOffset >> 8)};
}

TargetAddress MakeTargetAddress(const std::array<uint8_t, 6>& netId, uint16_t port) {
  uint8_t bytes[TargetAddressSize];
  std::memcpy(bytes, netId.data(), netId.size());
  // The port follows the six netId bytes, low byte first: 0x0353 becomes 53 03 at bytes 6 and 7,
  // whatever the byte order of the host.
  StoreLe16(bytes + netId.size(), port);
  TargetAddress address;
  std::memcpy(&address, bytes, sizeof bytes);
  return address;
}

std::array<uint8_t, TargetAddressSize> TargetAddressBytes(const TargetAddress& address) {
  std::array<uint8_t, TargetAddressSize> bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

} // namespace kvr
