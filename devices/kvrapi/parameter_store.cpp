#include "devices/kvrapi/parameter_store.h"

#include "base/little_endian.h"
#include "base/utf8_path.h"
#include "devices/kvrapi/crc32c.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace kvr {
namespace {

// The file's header block: "KVRSTORE", u32 version, u32 0, u64 half size, u64 salt, u32
// CRC-32C of the 32 bytes before, zeros to the end of the block.
constexpr std::string_view FileMagic = "KVRSTORE";
constexpr uint32_t FileVersion = 2;
constexpr size_t FileHeaderChecked = 32;
// A record's header: u32 marker "KVRr", u32 kind, u32 body length, u32 value count, u64
// sequence, u64 salt, u32 CRC-32C of the body, u32 CRC-32C of the 36 bytes before. The body:
// per value u16 index, u8 subIndex, u8 flags, u32 length, the bytes.
constexpr std::string_view RecordMarker = "KVRr";
constexpr size_t RecordHeaderChecked = 36;
// Each half holds at least this much, so that a small store compacts now and then and not at
// every commit.
constexpr uint64_t MinHalfSize = 32 * 1024;
constexpr uint64_t HalfAlignment = 4096;

constexpr std::string_view EarlierHeader = "kvr-parameters 1";

const uint8_t* Bytes(std::string_view text, size_t offset = 0) {
  return reinterpret_cast<const uint8_t*>(text.data()) + offset;
}

uint64_t LoadLe64(const uint8_t* bytes) {
  return uint64_t{LoadLe32(bytes)} | uint64_t{LoadLe32(bytes + 4)} << 32;
}

std::string Hex4(unsigned value, int digits) {
  static constexpr std::string_view Digits = "0123456789ABCDEF";
  std::string text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text.push_back(Digits[(value >> shift) & 0xF]);
  }
  return text;
}

std::string AddressText(ObjectAddress address) {
  std::string text = Hex4(address.index, 4) + ":" + Hex4(address.subIndex, 2);
  return address.flags == 0 ? text : text + ":" + Hex4(address.flags, 2);
}

std::string Stretch(size_t offset, size_t length) {
  return std::to_string(length) + " bytes at offset " + std::to_string(offset);
}

// What the loader learns of the values that do not fit their declarations; one line for all.
class Misfits {
public:
  void Add(ObjectAddress address, size_t size) {
    if (++count_ <= 5) {
      named_ += (named_.empty() ? "" : ", ") + AddressText(address) + " (" + std::to_string(size) +
                " bytes)";
    }
  }
  bool Any() const { return count_ > 0; }
  void Report(std::vector<std::string>& problems) const {
    if (count_ > 0) {
      problems.push_back(std::to_string(count_) +
                         " stored values do not fit the size their objects are declared with "
                         "and were left out; those objects keep their values before: " +
                         named_ + (count_ > 5 ? ", ..." : ""));
    }
  }

private:
  size_t count_ = 0;
  std::string named_;
};

void Apply(StoredValues& values, ObjectAddress address, std::string_view bytes,
           const StoredValueFits& fits, Misfits& misfits) {
  if (fits(address, bytes.size())) {
    values[address] = std::string(bytes);
  } else {
    misfits.Add(address, bytes.size());
  }
}

// ---- the file as written by earlier builds: a header line, one text line per value ----

bool ParseHexNumber(std::string_view text, unsigned& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// index:subIndex:flags, a blank, the value as hex digit pairs (possibly none).
bool ParseEarlierEntry(std::string_view line, ObjectAddress& address, std::string& bytes) {
  unsigned index = 0;
  unsigned subIndex = 0;
  unsigned flags = 0;
  if (line.size() < 11 || line[4] != ':' || line[7] != ':' || line[10] != ' ' ||
      !ParseHexNumber(line.substr(0, 4), index) || !ParseHexNumber(line.substr(5, 2), subIndex) ||
      !ParseHexNumber(line.substr(8, 2), flags)) {
    return false;
  }
  std::string_view hex = line.substr(11);
  if (hex.size() % 2 != 0) {
    return false;
  }
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned byte = 0;
    if (!ParseHexNumber(hex.substr(i, 2), byte)) {
      return false;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  address = {static_cast<uint16_t>(index), static_cast<uint8_t>(subIndex),
             static_cast<uint8_t>(flags)};
  return true;
}

void ParseEarlierFormat(std::string_view text, const StoredValueFits& fits,
                        StoreLoadResult& result) {
  result.earlierFormat = true;
  Misfits misfits;
  size_t offset = 0;
  size_t lineNumber = 0;
  std::string bytes;
  while (offset < text.size()) {
    const size_t end = text.find('\n', offset);
    ++lineNumber;
    if (end == std::string_view::npos) {
      // Every line was written with its line break: one without is an append cut short.
      result.problems.push_back("the last line, " + Stretch(offset, text.size() - offset) +
                                ", was cut short by a crash and never acknowledged: left out");
      ++result.recordsSkipped;
      break;
    }
    const std::string_view line = text.substr(offset, end - offset);
    ObjectAddress address;
    if (lineNumber == 1 && line == EarlierHeader) {
      // The header holds no value.
    } else if (ParseEarlierEntry(line, address, bytes)) {
      Apply(result.values, address, bytes, fits, misfits);
      ++result.recordsRead;
    } else {
      result.problems.push_back(
          "line " + std::to_string(lineNumber) + ", " + Stretch(offset, line.size() + 1) +
          (lineNumber == 1 ? ", is not the store's header" : ", is not a stored value") +
          ": left out");
      result.damaged = true;
      ++result.recordsSkipped;
    }
    offset = end + 1;
  }
  misfits.Report(result.problems);
}

// ---- the log of checked records ----

struct RecordAt {
  size_t offset = 0;
  size_t size = 0;
  bool headerChecks = false;
  bool whole = false;
  RecordKind kind = RecordKind::Commit;
  uint32_t valueCount = 0;
  uint64_t sequence = 0;
  uint64_t salt = 0;
  std::string_view body;
};

RecordAt ReadRecordAt(std::string_view file, size_t offset, size_t end) {
  RecordAt record;
  record.offset = offset;
  if (end - offset < RecordHeaderSize || file.substr(offset, 4) != RecordMarker) {
    return record;
  }
  const uint8_t* header = Bytes(file, offset);
  if (Crc32c(file.substr(offset, RecordHeaderChecked)) != LoadLe32(header + 36)) {
    return record;
  }
  const uint32_t kind = LoadLe32(header + 4);
  const size_t length = LoadLe32(header + 8);
  record.valueCount = LoadLe32(header + 12);
  record.sequence = LoadLe64(header + 16);
  record.salt = LoadLe64(header + 24);
  record.headerChecks = (kind == 1 || kind == 2) && length <= end - offset - RecordHeaderSize;
  if (!record.headerChecks) {
    return record;
  }
  record.kind = static_cast<RecordKind>(kind);
  record.size = RecordHeaderSize + length;
  record.body = file.substr(offset + RecordHeaderSize, length);
  record.whole = Crc32c(record.body) == LoadLe32(header + 32);
  return record;
}

// Calls each(address, bytes) for the entries of a checked body; false when they do not add up
// to it.
template <typename Each> bool ForEachEntry(const RecordAt& record, Each each) {
  std::string_view rest = record.body;
  for (uint32_t i = 0; i < record.valueCount; ++i) {
    if (rest.size() < RecordEntryHeaderSize) {
      return false;
    }
    const uint8_t* entry = Bytes(rest);
    const ObjectAddress address{LoadLe16(entry), entry[2], entry[3]};
    const size_t length = LoadLe32(entry + 4);
    if (rest.size() - RecordEntryHeaderSize < length) {
      return false;
    }
    each(address, rest.substr(RecordEntryHeaderSize, length));
    rest.remove_prefix(RecordEntryHeaderSize + length);
  }
  return rest.empty();
}

bool EntriesAddUp(const RecordAt& record) {
  return ForEachEntry(record, [](ObjectAddress, std::string_view) {});
}

bool IsOurs(const RecordAt& record, std::optional<uint64_t> salt) {
  return record.whole && (!salt || record.salt == *salt) && EntriesAddUp(record);
}

// The next whole record of this file at or after offset, or none.
std::optional<RecordAt> FindRecord(std::string_view file, size_t offset, size_t end,
                                   std::optional<uint64_t> salt) {
  for (;;) {
    offset = file.substr(0, end).find(RecordMarker, offset);
    if (offset == std::string_view::npos) {
      return std::nullopt;
    }
    if (RecordAt record = ReadRecordAt(file, offset, end); IsOurs(record, salt)) {
      return record;
    }
    ++offset;
  }
}

// A stretch where a record should stand and none checks out.
struct Gap {
  size_t offset = 0;
  size_t length = 0;
  // What its header says, when that much checks out.
  std::optional<RecordAt> header;
};

struct Region {
  size_t start = 0;
  size_t end = 0;
  std::vector<RecordAt> records;
  std::vector<Gap> gaps;
};

void ScanRegion(std::string_view file, Region& region, std::optional<uint64_t> salt) {
  size_t offset = region.start;
  while (offset < region.end) {
    const size_t used = file.substr(0, region.end).find_first_not_of('\0', offset);
    if (used == std::string_view::npos) {
      return;
    }
    if (RecordAt record = ReadRecordAt(file, offset, region.end); IsOurs(record, salt)) {
      region.records.push_back(record);
      offset += record.size;
      continue;
    }
    Gap gap;
    gap.offset = offset;
    if (RecordAt header = ReadRecordAt(file, offset, region.end); header.headerChecks) {
      gap.header = header;
    }
    const std::optional<RecordAt> next = FindRecord(file, offset + 1, region.end, salt);
    if (next) {
      gap.length = next->offset - offset;
    } else {
      gap.length = file.substr(0, region.end).find_last_not_of('\0') + 1 - offset;
    }
    region.gaps.push_back(gap);
    if (!next) {
      return;
    }
    offset = next->offset;
  }
}

std::string GapText(const Gap& gap, bool lastCommit) {
  std::string text = Stretch(gap.offset, gap.length) + " do not hold a whole record";
  if (gap.header) {
    text += " (they begin commit " + std::to_string(gap.header->sequence) + " of " +
            std::to_string(gap.header->valueCount) + " values)";
  }
  if (lastCommit) {
    return text + ": the last commit before a crash or power loss, never acknowledged, left out";
  }
  return text + ": damaged, left out; the values it held keep their values before";
}

// Reports the stretches of a half that may have held something live: one inside the log is
// damage, one after its last record the last commit, cut short. What lies before the snapshot
// in its half, or in a half the log has left, is superseded.
void ClassifyGaps(const Region& region, const RecordAt* snapshot,
                  const std::vector<const RecordAt*>& live, uint64_t base, bool logRegion,
                  StoreLoadResult& result) {
  auto liveIn = [&](size_t from, size_t to) {
    return std::any_of(live.begin(), live.end(), [&](const RecordAt* record) {
      return record->offset >= from && record->offset < to;
    });
  };
  const bool holdsSnapshot =
      snapshot != nullptr && snapshot->offset >= region.start && snapshot->offset < region.end;
  for (const Gap& gap : region.gaps) {
    if (holdsSnapshot && gap.offset < snapshot->offset) {
      continue;
    }
    bool lastCommit = false;
    if (liveIn(gap.offset, region.end)) {
      result.damaged = true;
    } else if (liveIn(region.start, gap.offset)) {
      if (!logRegion) {
        continue;
      }
      lastCommit = true;
    } else if (gap.header && gap.header->sequence > base) {
      // A compaction into this half, cut short: what follows it is older than the snapshot.
      lastCommit = true;
    } else if (snapshot != nullptr) {
      continue;
    } else {
      result.damaged = true;
    }
    result.problems.push_back(GapText(gap, lastCommit));
    ++result.recordsSkipped;
  }
}

struct FileHeader {
  bool checks = false;
  uint64_t halfSize = 0;
  uint64_t salt = 0;
};

FileHeader ReadFileHeader(std::string_view file) {
  FileHeader header;
  if (file.size() < StoreHeaderBlockSize) {
    return header;
  }
  const uint8_t* bytes = Bytes(file);
  header.halfSize = LoadLe64(bytes + 16);
  header.salt = LoadLe64(bytes + 24);
  header.checks = file.starts_with(FileMagic) && LoadLe32(bytes + 8) == FileVersion &&
                  Crc32c(file.substr(0, FileHeaderChecked)) == LoadLe32(bytes + 32) &&
                  header.halfSize % HalfAlignment == 0 && header.halfSize > 0;
  return header;
}

// The salt of a file whose header is lost: the one of the snapshot at a half's start, else of
// the first record that checks out.
std::optional<uint64_t> SaltOfRecords(std::string_view file, const std::vector<Region>& regions) {
  for (const Region& region : regions) {
    if (RecordAt first = ReadRecordAt(file, region.start, region.end); IsOurs(first, {})) {
      return first.salt;
    }
  }
  if (auto any = FindRecord(file, StoreHeaderBlockSize, file.size(), {})) {
    return any->salt;
  }
  return std::nullopt;
}

std::vector<Region> RegionsOf(std::string_view file, uint64_t halfSize) {
  std::vector<Region> regions;
  if (file.size() <= StoreHeaderBlockSize) {
    return regions;
  }
  if (halfSize == 0) {
    regions.push_back({StoreHeaderBlockSize, file.size(), {}, {}});
    return regions;
  }
  for (int half = 0; half < 2; ++half) {
    const size_t start = HalfStart(half, halfSize);
    if (start < file.size()) {
      regions.push_back({start, std::min<size_t>(start + halfSize, file.size()), {}, {}});
    }
  }
  return regions;
}

void ParseLog(std::string_view file, const StoredValueFits& fits, StoreLoadResult& result) {
  const FileHeader header = ReadFileHeader(file);
  uint64_t halfSize = header.halfSize;
  if (!header.checks) {
    result.problems.push_back("the file's header block is damaged");
    result.damaged = true;
    const size_t halves =
        file.size() > StoreHeaderBlockSize ? file.size() - StoreHeaderBlockSize : 0;
    halfSize = halves % (2 * HalfAlignment) == 0 ? halves / 2 : 0;
  } else if (file.size() != StoreHeaderBlockSize + 2 * halfSize) {
    result.problems.push_back(
        "the file holds " + std::to_string(file.size()) + " bytes where its header gives " +
        std::to_string(StoreHeaderBlockSize + 2 * halfSize) + ": it was cut short or extended");
    result.damaged = true;
  }
  std::vector<Region> regions = RegionsOf(file, halfSize);
  const std::optional<uint64_t> salt = header.checks ? header.salt : SaltOfRecords(file, regions);
  for (Region& region : regions) {
    ScanRegion(file, region, salt);
  }

  // The state is the newest snapshot and the commits after it, in their order.
  const RecordAt* snapshot = nullptr;
  for (const Region& region : regions) {
    for (const RecordAt& record : region.records) {
      if (record.kind == RecordKind::Snapshot &&
          (snapshot == nullptr || record.sequence > snapshot->sequence)) {
        snapshot = &record;
      }
    }
  }
  const uint64_t base = snapshot != nullptr ? snapshot->sequence : 0;
  std::vector<const RecordAt*> live;
  const Region* logRegion = nullptr;
  uint64_t newest = 0;
  for (const Region& region : regions) {
    for (const RecordAt& record : region.records) {
      if (&record == snapshot || (record.kind == RecordKind::Commit && record.sequence > base)) {
        live.push_back(&record);
        if (record.sequence >= newest) {
          newest = record.sequence;
          logRegion = &region;
        }
      }
    }
  }
  std::sort(live.begin(), live.end(),
            [](const RecordAt* a, const RecordAt* b) { return a->sequence < b->sequence; });
  Misfits misfits;
  for (const RecordAt* record : live) {
    ForEachEntry(*record, [&](ObjectAddress address, std::string_view bytes) {
      Apply(result.values, address, bytes, fits, misfits);
    });
  }
  result.recordsRead = live.size();

  for (const Region& region : regions) {
    ClassifyGaps(region, snapshot, live, base, &region == logRegion, result);
  }
  if (live.size() > 1) {
    uint64_t expected = live.front()->sequence + 1;
    for (size_t i = 1; i < live.size(); ++i, ++expected) {
      if (live[i]->sequence != expected) {
        const uint64_t last = live[i]->sequence - 1;
        result.problems.push_back(
            last == expected ? "commit " + std::to_string(expected) + " is missing from the log"
                             : "commits " + std::to_string(expected) + " to " +
                                   std::to_string(last) + " are missing from the log");
        result.damaged = true;
        expected = live[i]->sequence;
      }
    }
  }
  misfits.Report(result.problems);

  // Values that no longer fit are left out of the file too, so that they are reported once.
  result.rewrite = result.damaged || result.recordsSkipped > 0 || misfits.Any() || !header.checks ||
                   logRegion == nullptr;
  if (!result.rewrite) {
    const RecordAt* last = live.back();
    result.layout.halfSize = halfSize;
    result.layout.salt = header.salt;
    result.layout.half = logRegion == &regions[0] ? 0 : 1;
    result.layout.end = last->offset + last->size;
    result.layout.nextSequence = last->sequence + 1;
  }
}

// Files from earlier builds begin with their header line; a new one with its header block. A
// file with neither is read as whichever of the two it holds records of.
bool IsLog(std::string_view file) {
  if (file.starts_with(FileMagic)) {
    return true;
  }
  if (file.starts_with(EarlierHeader)) {
    return false;
  }
  return FindRecord(file, 0, file.size(), {}).has_value();
}

} // namespace

char* PutRecordEntry(char* out, ObjectAddress address, std::string_view bytes) {
  auto* entry = reinterpret_cast<uint8_t*>(out);
  StoreLe16(entry, address.index);
  entry[2] = address.subIndex;
  entry[3] = address.flags;
  StoreLe32(entry + 4, static_cast<uint32_t>(bytes.size()));
  std::memcpy(out + RecordEntryHeaderSize, bytes.data(), bytes.size());
  return out + RecordEntrySize(bytes.size());
}

void AppendRecordEntry(std::string& body, ObjectAddress address, std::string_view bytes) {
  const size_t at = body.size();
  body.resize(at + RecordEntrySize(bytes.size()));
  PutRecordEntry(body.data() + at, address, bytes);
}

uint32_t RecordBodyChecksum(std::string_view body) {
  return Crc32c(body);
}

void AppendRecordHeader(std::string& out, RecordKind kind, uint64_t sequence, uint64_t salt,
                        size_t bodyLength, uint32_t valueCount, uint32_t bodyChecksum) {
  const size_t start = out.size();
  out.append(RecordMarker);
  AppendLittleEndian(out, static_cast<uint32_t>(kind));
  AppendLittleEndian(out, static_cast<uint32_t>(bodyLength));
  AppendLittleEndian(out, valueCount);
  AppendLittleEndian(out, sequence);
  AppendLittleEndian(out, salt);
  AppendLittleEndian(out, bodyChecksum);
  AppendLittleEndian(out, Crc32c(std::string_view(out).substr(start, RecordHeaderChecked)));
}

uint64_t HalfSizeFor(size_t snapshotBytes) {
  const uint64_t wanted = std::max<uint64_t>(snapshotBytes + snapshotBytes / 2, MinHalfSize);
  return (wanted + HalfAlignment - 1) / HalfAlignment * HalfAlignment;
}

uint64_t HalfStart(int half, uint64_t halfSize) {
  return StoreHeaderBlockSize + static_cast<uint64_t>(half) * halfSize;
}

std::string StoreFileImage(uint64_t halfSize, uint64_t salt, std::string_view snapshotRecord) {
  std::string file;
  file.reserve(StoreHeaderBlockSize + 2 * halfSize);
  file.append(FileMagic);
  AppendLittleEndian(file, FileVersion);
  AppendLittleEndian(file, uint32_t{0});
  AppendLittleEndian(file, halfSize);
  AppendLittleEndian(file, salt);
  AppendLittleEndian(file, Crc32c(std::string_view(file).substr(0, FileHeaderChecked)));
  file.resize(StoreHeaderBlockSize, '\0');
  file.append(snapshotRecord);
  file.resize(StoreHeaderBlockSize + 2 * halfSize, '\0');
  return file;
}

StoreLoadResult ParseParameterStore(std::string_view bytes, const StoredValueFits& fits) {
  StoreLoadResult result;
  result.exists = true;
  if (bytes.empty()) {
    result.problems.push_back("the file is empty");
  } else if (IsLog(bytes)) {
    ParseLog(bytes, fits, result);
  } else {
    ParseEarlierFormat(bytes, fits, result);
  }
  if (result.damaged) {
    result.contents = std::string(bytes);
  }
  return result;
}

StoreLoadResult LoadParameterStore(const std::string& path, const StoredValueFits& fits) {
  StoreLoadResult result;
  const std::filesystem::path file = Utf8Path(path);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A store that is not there yet is a fresh device's.
    std::error_code error;
    if (std::filesystem::exists(file, error) || error) {
      result.error = "cannot read " + path;
    }
    return result;
  }
  std::string text;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) {
    result.error = "cannot read " + path;
    return result;
  }
  return ParseParameterStore(text, fits);
}

namespace {

// The name a replace gives its temporary: the file's, a dot, six letters or digits; the file is
// the store or the copy of a damaged one.
bool IsSaveTemporary(const std::string& name, const std::string& storeName) {
  constexpr size_t RandomPart = 6;
  const auto isTemporaryOf = [&](const std::string& file) {
    return name.size() == file.size() + 1 + RandomPart && name.rfind(file + ".", 0) == 0 &&
           std::all_of(name.end() - RandomPart, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  };
  return isTemporaryOf(storeName) || isTemporaryOf(storeName + std::string(DamagedCopySuffix));
}

} // namespace

std::vector<std::string> RemoveInterruptedSaves(const std::string& storePath) {
  namespace fs = std::filesystem;
  const fs::path store = Utf8Path(storePath);
  const std::string storeName = store.filename().string();
  std::vector<std::string> removed;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(store.parent_path().empty() ? "." : store.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (IsSaveTemporary(name, storeName) && entry.is_regular_file(error) &&
        fs::remove(entry.path(), error)) {
      removed.push_back(name);
    }
  }
  return removed;
}

} // namespace kvr
