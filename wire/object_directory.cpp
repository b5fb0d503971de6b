/*
 * Packs directory entries into size-limited pages with a summarizing header, and unpacks and
 * checks them again. EncodeDirectory serializes entry by entry, then computes length and checksum
 * over the joined pages. A reader goes the other way: DecodeDirectoryHeader first, then
 * DecodeDirectoryPages with that header and the joined pages, which compares length and checksum
 * before it parses an entry. Each entry carries its own length, which is how the decoder finds the
 * next one.
 */
#include "wire/object_directory.h"

#include "base/little_endian.h"

namespace kvr {
namespace {

// Entry fields before the name: length, index, subIndex, type, access, size, name length.
constexpr size_t EntryFixedPart = 12;
// The least entry: the fixed part and the unit's length byte.
constexpr size_t MinimumEntrySize = EntryFixedPart + 1;
// The two bits share the access byte, at offset 6 of an entry.
constexpr uint8_t WritableBit = 1;
constexpr uint8_t LiveBit = 2;
// Counts on Bytes being the last enumerator and on the values running from 0 without gaps;
// DecodeEntry refuses a type byte at or above this count.
constexpr size_t ValueTypeCount = static_cast<size_t>(ValueType::Bytes) + 1;

// Does not check at, so callers test the size first. The cast keeps bytes from 0x80 up from
// turning negative where char is signed.
uint8_t Byte(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]);
}

uint16_t Le16(std::string_view bytes, size_t at) {
  return LoadLe16(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

uint32_t Le32(std::string_view bytes, size_t at) {
  return LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

std::string EncodeEntry(const DirectoryEntry& entry) {
  std::string bytes;
  // The length counts its own two bytes: a 3-byte name and a 1-byte unit give 13 + 3 + 1 = 17. The
  // narrowing casts here and below lose nothing, because EncodeDirectory has already refused names
  // over 64 and units over 32 bytes.
  auto length = static_cast<uint16_t>(MinimumEntrySize + entry.name.size() + entry.unit.size());
  AppendLittleEndian(bytes, length);
  AppendLittleEndian(bytes, entry.index);
  AppendLittleEndian(bytes, entry.subIndex);
  AppendLittleEndian(bytes, static_cast<uint8_t>(entry.type));
  AppendLittleEndian(
      bytes, static_cast<uint8_t>((entry.writable ? WritableBit : 0) | (entry.live ? LiveBit : 0)));
  AppendLittleEndian(bytes, entry.size);
  AppendLittleEndian(bytes, static_cast<uint8_t>(entry.name.size()));
  bytes += entry.name;
  AppendLittleEndian(bytes, static_cast<uint8_t>(entry.unit.size()));
  bytes += entry.unit;
  return bytes;
}

std::string EncodeHeader(const DirectoryHeader& header) {
  std::string bytes;
  AppendLittleEndian(bytes, header.version);
  AppendLittleEndian(bytes, header.pageCount);
  AppendLittleEndian(bytes, header.entryCount);
  AppendLittleEndian(bytes, header.length);
  AppendLittleEndian(bytes, header.checksum);
  return bytes;
}

// One entry at the start of bytes; its length is 0 when it is malformed.
size_t DecodeEntry(std::string_view bytes, DirectoryEntry& entry) {
  // From here on the fixed fields, up to the name length at byte 11, can be read without further
  // checks.
  if (bytes.size() < MinimumEntrySize) {
    return 0;
  }
  const size_t length = Le16(bytes, 0);
  const size_t nameLength = Byte(bytes, 11);
  const size_t unitAt = EntryFixedPart + nameLength;
  // The order matters: once length fits the bytes and unitAt lies below length, the unit's length
  // byte can be read. With length 17 and a 3-byte name, unitAt is 15, and a 1-byte unit ends
  // exactly at 17. A stored length of 0 fails at unitAt >= length, so an accepted entry always
  // moves the caller's loop forward.
  if (length > bytes.size() || unitAt >= length || unitAt + 1 + Byte(bytes, unitAt) > length ||
      Byte(bytes, 5) >= ValueTypeCount) {
    return 0;
  }
  entry.index = Le16(bytes, 2);
  entry.subIndex = Byte(bytes, 4);
  entry.type = static_cast<ValueType>(Byte(bytes, 5));
  entry.writable = (Byte(bytes, 6) & WritableBit) != 0;
  entry.live = (Byte(bytes, 6) & LiveBit) != 0;
  entry.size = Le32(bytes, 7);
  entry.name = std::string(bytes.substr(EntryFixedPart, nameLength));
  entry.unit = std::string(bytes.substr(unitAt + 1, Byte(bytes, unitAt)));
  // Bytes past the unit belong to fields of a later version of this layout.
  return length;
}

} // namespace

uint32_t DirectoryChecksum(std::string_view pages) {
  // This is 32-bit FNV-1a: xor first, then multiply, wrapping modulo 2^32. Writer and reader must
  // compute it identically, and the cast to uint8_t makes the result independent of whether char
  // is signed.
  uint32_t hash = 0x811c9dc5;
  for (char byte : pages) {
    hash = (hash ^ static_cast<uint8_t>(byte)) * 0x01000193;
  }
  return hash;
}

std::optional<EncodedDirectory> EncodeDirectory(const std::vector<DirectoryEntry>& entries) {
  EncodedDirectory directory;
  // The first page exists from the start, so back() is valid in the loop; an empty list yields one
  // empty page and a pageCount of 1.
  directory.pages.emplace_back();
  for (const DirectoryEntry& entry : entries) {
    if (entry.name.size() > MaxObjectNameLength || entry.unit.size() > MaxObjectUnitLength) {
      return std::nullopt;
    }
    std::string bytes = EncodeEntry(entry);
    // An entry is never split across pages. The longest one has 13 + 64 + 32 = 109 bytes, so it
    // always fits a fresh page.
    if (directory.pages.back().size() + bytes.size() > MaxDirectoryPageSize) {
      directory.pages.emplace_back();
    }
    directory.pages.back() += bytes;
  }
  // At most 254 pages, which take the subIndexes 2 to 255; this also keeps the cast of pageCount
  // lossless.
  if (directory.pages.size() > MaxDirectoryPages) {
    return std::nullopt;
  }
  DirectoryHeader header;
  header.pageCount = static_cast<uint16_t>(directory.pages.size());
  header.entryCount = static_cast<uint32_t>(entries.size());
  std::string joined;
  for (const std::string& page : directory.pages) {
    joined += page;
  }
  header.length = static_cast<uint32_t>(joined.size());
  header.checksum = DirectoryChecksum(joined);
  directory.header = EncodeHeader(header);
  return directory;
}

std::optional<DirectoryHeader> DecodeDirectoryHeader(std::string_view bytes) {
  // The exact size is tested first, so that the fixed offsets read here and below lie inside the
  // bytes.
  if (bytes.size() != DirectoryHeaderSize || Le16(bytes, 0) != DirectoryLayoutVersion) {
    return std::nullopt;
  }
  DirectoryHeader header;
  header.pageCount = Le16(bytes, 2);
  header.entryCount = Le32(bytes, 4);
  header.length = Le32(bytes, 8);
  header.checksum = Le32(bytes, 12);
  return header;
}

DecodedDirectory DecodeDirectoryPages(const DirectoryHeader& header, std::string_view pages) {
  DecodedDirectory decoded;
  if (pages.size() != header.length || DirectoryChecksum(pages) != header.checksum) {
    decoded.error = "the directory pages do not match their header";
    return decoded;
  }
  for (size_t offset = 0; offset < pages.size();) {
    DirectoryEntry entry;
    const size_t length = DecodeEntry(pages.substr(offset), entry);
    if (length == 0) {
      // Drops what was decoded so far, so that an error never comes with a partial list.
      decoded.entries.clear();
      decoded.error = "malformed directory entry at byte " + std::to_string(offset);
      return decoded;
    }
    decoded.entries.push_back(std::move(entry));
    offset += length;
  }
  if (decoded.entries.size() != header.entryCount) {
    // The message quotes the number of entries, so it has to be built before they are cleared.
    decoded.error = "the directory holds " + std::to_string(decoded.entries.size()) +
                    " entries, its header says " + std::to_string(header.entryCount);
    decoded.entries.clear();
  }
  return decoded;
}

bool IsValidObjectName(std::string_view name) {
  // The ranges are spelled out so that the locale has no say in what counts as a letter.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty() || name.size() > MaxObjectNameLength || !letter(name.front())) {
    return false;
  }
  for (char c : name) {
    if (!letter(c) && !digit(c) && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

} // namespace kvr
