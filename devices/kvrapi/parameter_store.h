// The file that keeps the parameters' values across restarts: a log in which every commit is
// one checked record, so that a cut of the file at any byte leaves each commit whole or absent.
//
// A header block, then two halves of equal size. The log runs in one half: a snapshot record
// of every stored value, the records of the commits since, then zeros. When a commit no longer
// fits, it goes into a snapshot at the start of the other half, which the log then runs in;
// the half it left keeps the state before until the log comes back to it. The file keeps its
// size, so a commit is one write over zeros and one flush, and the store never needs room
// beyond its file except when the file is written anew.
#pragma once

#include "devices/kvrapi/object_address.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

using StoredValues = std::map<ObjectAddress, std::string>;

// Whether a stored value of size bytes may stand for the object at address: false when its
// declaration takes no value of that size.
using StoredValueFits = std::function<bool(ObjectAddress address, size_t size)>;

enum class RecordKind : uint32_t { Commit = 1, Snapshot = 2 };

constexpr size_t StoreHeaderBlockSize = 4096;
constexpr size_t RecordHeaderSize = 40;

// Where the log goes on in a file that loaded cleanly.
struct StoreLayout {
  uint64_t halfSize = 0;
  // Ties records to their file: a record carries it inside its checked header.
  uint64_t salt = 0;
  int half = 0;
  // The offset after the last record of the half the log runs in.
  uint64_t end = 0;
  uint64_t nextSequence = 1;
};

struct StoreLoadResult {
  StoredValues values;
  // Empty unless the file exists and cannot be read; a missing file is a first start.
  std::string error;
  bool exists = false;
  // Written by an earlier build, as text lines.
  bool earlierFormat = false;
  // Records (lines, for the earlier format) that gave values, and those left out as damaged.
  size_t recordsRead = 0;
  size_t recordsSkipped = 0;
  // One line for each stretch of the file that was left out, with its offset, its length and
  // what it held, and one for the values that no longer fit their declarations.
  std::vector<std::string> problems;
  // Damage beyond a last commit cut short: the file is worth keeping for inspection.
  bool damaged = false;
  // The log cannot go on in this file: it is written anew before the next commit.
  bool rewrite = true;
  StoreLayout layout;
  // What was read, kept when damaged so that a copy can be put beside the store.
  std::string contents;
};

StoreLoadResult LoadParameterStore(const std::string& path, const StoredValueFits& fits);
StoreLoadResult ParseParameterStore(std::string_view bytes, const StoredValueFits& fits);
// A damaged store is kept for inspection under its name with this added.
constexpr std::string_view DamagedCopySuffix = ".damaged";
// Removes the temporary files that saves cut short left beside the store (its name or its
// damaged copy's, a dot and six letters or digits); returns their names.
std::vector<std::string> RemoveInterruptedSaves(const std::string& storePath);

// The body of a record: one entry per value.
void AppendRecordEntry(std::string& body, ObjectAddress address, std::string_view bytes);
// The same into room already made for RecordEntrySize(bytes.size()) at out; returns its end.
char* PutRecordEntry(char* out, ObjectAddress address, std::string_view bytes);
constexpr size_t RecordEntryHeaderSize = 8;
constexpr size_t RecordEntrySize(size_t valueSize) {
  return RecordEntryHeaderSize + valueSize;
}
uint32_t RecordBodyChecksum(std::string_view body);
// The checked header of a record whose body is given by its length, value count and checksum.
void AppendRecordHeader(std::string& out, RecordKind kind, uint64_t sequence, uint64_t salt,
                        size_t bodyLength, uint32_t valueCount, uint32_t bodyChecksum);

// The size of each half for a store whose snapshot record takes snapshotBytes: half as much
// again for the commits after it, and never below a floor.
uint64_t HalfSizeFor(size_t snapshotBytes);
uint64_t HalfStart(int half, uint64_t halfSize);
// A whole new file: the header block, the snapshot record at the start of the first half,
// zeros after it.
std::string StoreFileImage(uint64_t halfSize, uint64_t salt, std::string_view snapshotRecord);

} // namespace kvr
