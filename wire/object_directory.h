// The object directory a device offers at index 1002: a 16-byte header, then pages of
// entries that name every object with its address, type, size, access and unit. The device
// writes it and clients read it, both through these functions.
#pragma once

#include "wire/value_type.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

inline constexpr uint16_t DirectoryIndex = 0x1002;
inline constexpr uint8_t DirectoryHeaderSubIndex = 1;
inline constexpr uint8_t FirstDirectoryPageSubIndex = 2;
inline constexpr uint32_t DirectoryHeaderSize = 16;
inline constexpr uint32_t MaxDirectoryPageSize = 0x10000;
inline constexpr uint16_t MaxDirectoryPages = 0x100 - FirstDirectoryPageSubIndex;
inline constexpr uint16_t DirectoryLayoutVersion = 1;
inline constexpr size_t MaxObjectNameLength = 64;
inline constexpr size_t MaxObjectUnitLength = 32;

struct DirectoryEntry {
  uint16_t index = 0;
  uint8_t subIndex = 0;
  ValueType type = ValueType::U8;
  // The exact size; for a text the longest.
  uint32_t size = 0;
  bool writable = false;
  // The value changes by itself, as live status does.
  bool live = false;
  std::string name;
  std::string unit;

  bool operator==(const DirectoryEntry&) const = default;
};

struct DirectoryHeader {
  uint16_t version = DirectoryLayoutVersion;
  uint16_t pageCount = 0;
  uint32_t entryCount = 0;
  uint32_t length = 0;
  uint32_t checksum = 0;

  bool operator==(const DirectoryHeader&) const = default;
};

struct EncodedDirectory {
  std::string header;
  std::vector<std::string> pages;
};

// The objects' bytes for entries in address order; nothing when a name or unit is too long
// or the entries need more pages than the directory has.
std::optional<EncodedDirectory> EncodeDirectory(const std::vector<DirectoryEntry>& entries);

// Nothing when the bytes are no header of a layout this reader knows.
std::optional<DirectoryHeader> DecodeDirectoryHeader(std::string_view bytes);

struct DecodedDirectory {
  std::vector<DirectoryEntry> entries;
  // Empty when the pages match their header.
  std::string error;
};

// pages: the bytes of all pages joined, in page order.
DecodedDirectory DecodeDirectoryPages(const DirectoryHeader& header, std::string_view pages);

// The checksum the header carries over the pages' bytes.
uint32_t DirectoryChecksum(std::string_view pages);

// Names start with a letter and hold letters, digits, '.', '_' and '-', so that a name never
// reads as an address or as part of a client's NAME=VALUE.
bool IsValidObjectName(std::string_view name);

} // namespace kvr
