/*
 * Reads a device's object directory through the service and uses it to turn names into addresses,
 * types and lengths. A first call fetches the header, which says how many pages there are; further
 * calls fetch the pages, each with the header again, and a header that differs restarts the read
 * from the new one. The joined pages are decoded into entries, which the resolving, filtering and
 * printing functions take as plain input. A failed read returns nothing, with a code in exit,
 * while an unknown name or an unfit value throws UsageError.
 */
#include "tools/client_directory.h"

#include "tools/client_json.h"
#include "tools/client_request.h"
#include "wire/buffer_layout.h"
#include "wire/device_results.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kvr {
namespace {

// 64 pages of 64 KiB and their result entries stay inside one call's read buffer.
constexpr size_t PagesPerCall = 64;
// Counts the first pass too, so a directory may change twice during the read and still be
// delivered by the third pass.
constexpr int Attempts = 3;

std::string AddressOf(const DirectoryEntry& entry) {
  return ClientObject{entry.index, entry.subIndex}.Name();
}

ReadItem DirectoryRead(uint8_t subIndex, uint32_t length) {
  ReadItem item;
  item.object = {DirectoryIndex, subIndex};
  item.length = length;
  return item;
}

// Sends all reads as one request. The readings come back in the order of reads, which ReadPages
// relies on to find the header in front of its pages.
std::optional<std::vector<ObjectReading>> SumRead(const ClientCall& call,
                                                  const ClientSettings& settings,
                                                  std::vector<ReadItem> reads, std::ostream& err,
                                                  ClientExit& exit) {
  ClientCommand command;
  command.action = ClientAction::Read;
  command.settings = settings;
  command.reads = std::move(reads);
  auto buffer = CallForData(call, BuildClientRequest(command), err, exit);
  if (!buffer) {
    return std::nullopt;
  }
  try {
    // The count comes from command.reads because the reads parameter has already been moved from.
    return SplitReadAnswer(*buffer, command.reads.size());
  } catch (const std::out_of_range&) {
    err << "the answer's read buffer is shorter than its result entries say\n";
    exit = ExitNoData;
    return std::nullopt;
  }
}

std::string Describe(ResultCode result) {
  const ResultDescription* meaning = DescribeDeviceResult(result);
  return meaning != nullptr ? HexCode(result) + " (" + std::string(meaning->text) + ")"
                            : HexCode(result);
}

// Overwrites exit in every case: the failure code goes in first so that the early returns need not
// set it, and ExitOk replaces it once the header is decoded. Call it only after the read itself
// has succeeded, or an earlier failure code is lost.
std::optional<DirectoryHeader> HeaderOf(const ObjectReading& answer, std::ostream& err,
                                        ClientExit& exit) {
  exit = ExitSubcommandFailed;
  if (answer.result == DeviceUnknownObject) {
    err << "the device has no object directory: give objects as IIII:SS\n";
    return std::nullopt;
  }
  if (answer.result != Success) {
    err << "the directory header cannot be read: " << Describe(answer.result) << "\n";
    return std::nullopt;
  }
  auto header = DecodeDirectoryHeader(answer.data);
  if (!header) {
    err << "the device's directory has a layout this client does not know\n";
    return std::nullopt;
  }
  exit = ExitOk;
  return header;
}

// Pages first to first + count - 1 after the header that sized them; an empty result when the
// directory changed since that header.
std::optional<std::vector<std::string>>
ReadPages(const ClientCall& call, const ClientSettings& settings, DirectoryHeader& header,
          size_t first, size_t count, std::ostream& err, ClientExit& exit) {
  // One length serves for all pages, the last one included; a directory shorter than a page is
  // asked for with header.length only.
  const uint32_t pageLength = std::min(header.length, MaxDirectoryPageSize);
  std::vector<ReadItem> reads{DirectoryRead(DirectoryHeaderSubIndex, DirectoryHeaderSize)};
  for (size_t page = first; page < first + count; ++page) {
    reads.push_back(
        DirectoryRead(static_cast<uint8_t>(FirstDirectoryPageSubIndex + page), pageLength));
  }
  auto answers = SumRead(call, settings, std::move(reads), err, exit);
  if (!answers) {
    return std::nullopt;
  }
  auto current = HeaderOf(answers->front(), err, exit);
  if (!current) {
    return std::nullopt;
  }
  // Header and pages come from one table; a changed header means the sizes may not fit.
  if (!(*current == header)) {
    // Replacing the caller's header lets its next pass be sized by the new table without a
    // separate header call. The empty result is unambiguous because the caller asks for at least
    // one page each time.
    header = *current;
    return std::vector<std::string>{};
  }
  std::vector<std::string> pages;
  for (size_t i = 1; i < answers->size(); ++i) {
    const ObjectReading& page = (*answers)[i];
    if (page.result != Success) {
      err << "a directory page cannot be read: " << Describe(page.result) << "\n";
      exit = ExitSubcommandFailed;
      return std::nullopt;
    }
    pages.push_back(page.data);
  }
  return pages;
}

// An empty part is found at the start of a non-empty text, so an empty filter matches. The casts
// are needed because std::tolower is undefined for negative char values other than EOF.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// Compares with case, unlike the filter, and takes the first match. The reference points into
// entries, so it holds only while that vector is unchanged.
const DirectoryEntry& Named(const std::vector<DirectoryEntry>& entries, const std::string& name) {
  auto entry = std::find_if(entries.begin(), entries.end(),
                            [&](const DirectoryEntry& e) { return e.name == name; });
  if (entry == entries.end()) {
    throw UsageError("the device has no object named '" + name +
                     "' (kvr-client list shows its objects)");
  }
  return *entry;
}

// A type without a fixed size is followed by the entry's own size, so a size of 80 adds " 80".
std::string TypeText(const DirectoryEntry& entry) {
  std::string text(ValueTypeName(entry.type));
  return FixedSize(entry.type) == 0 ? text + " " + std::to_string(entry.size) : text;
}

// At most 7 characters ("rw live"); PrintDirectory's padding to 9 depends on that.
std::string AccessText(const DirectoryEntry& entry) {
  return std::string(entry.writable ? "rw" : "ro") + (entry.live ? " live" : "");
}

} // namespace

std::optional<std::vector<DirectoryEntry>> ReadDeviceDirectory(const ClientCall& call,
                                                               const ClientSettings& settings,
                                                               std::ostream& err,
                                                               ClientExit& exit) {
  auto first = SumRead(call, settings,
                       {DirectoryRead(DirectoryHeaderSubIndex, DirectoryHeaderSize)}, err, exit);
  auto header = first ? HeaderOf(first->front(), err, exit) : std::nullopt;
  if (!header) {
    return std::nullopt;
  }
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    // A copy, since ReadPages can overwrite *header in the middle of a pass.
    const DirectoryHeader sizing = *header;
    // Starts empty on each pass, so pages of an outdated table are never joined with newer ones.
    std::string joined;
    bool changed = false;
    for (size_t page = 0; page < sizing.pageCount && !changed; page += PagesPerCall) {
      // With 130 pages, the calls carry 64, 64 and 2 pages, plus the header each time.
      const size_t count = std::min<size_t>(PagesPerCall, sizing.pageCount - page);
      auto pages = ReadPages(call, settings, *header, page, count, err, exit);
      if (!pages) {
        return std::nullopt;
      }
      changed = pages->empty();
      for (const std::string& bytes : *pages) {
        joined += bytes;
      }
    }
    if (!changed) {
      // *header still equals sizing here, as each page call confirmed it. A page count of zero
      // makes no page call and decodes an empty text.
      DecodedDirectory decoded = DecodeDirectoryPages(*header, joined);
      if (!decoded.error.empty()) {
        err << "the device's directory is damaged: " << decoded.error << "\n";
        exit = ExitNoData;
        return std::nullopt;
      }
      // The explicit move avoids a copy: a member of a local variable is not moved implicitly on
      // return.
      return std::move(decoded.entries);
    }
  }
  err << "the device's directory kept changing while it was read; try again\n";
  // HeaderOf left ExitOk behind, since a changed header still decodes, so the failure must be set
  // here.
  exit = ExitNoData;
  return std::nullopt;
}

// Items with an empty name are left as they are. The command is edited in place, so a throw leaves
// the items before the bad one already resolved.
void ResolveNames(ClientCommand& command, const std::vector<DirectoryEntry>& entries) {
  for (ReadItem& item : command.reads) {
    if (!item.name.empty()) {
      const DirectoryEntry& entry = Named(entries, item.name);
      item.object = {entry.index, entry.subIndex};
      item.type = entry.type;
      // An object of size 0 is still read with a length of 1.
      item.length = std::max<uint32_t>(entry.size, 1);
      item.unit = entry.unit;
    }
  }
  for (WriteItem& item : command.writes) {
    if (!item.name.empty()) {
      const DirectoryEntry& entry = Named(entries, item.name);
      item.object = {entry.index, entry.subIndex};
      item.type = entry.type;
      // The text can be encoded only now that the entry has given the type and size.
      auto data = EncodeValueText(entry.type, entry.size, item.valueText);
      if (!data) {
        throw UsageError("'" + item.valueText + "' does not fit " + item.name + " (" +
                         TypeText(entry) + "): give " + AcceptedValueText(entry.type, entry.size));
      }
      item.data = std::move(*data);
    }
  }
}

std::vector<DirectoryEntry> FilterDirectory(const std::vector<DirectoryEntry>& entries,
                                            std::string_view filter) {
  std::vector<DirectoryEntry> chosen;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(chosen),
               [&](const DirectoryEntry& entry) {
                 return ContainsIgnoringCase(entry.name, filter) ||
                        ContainsIgnoringCase(AddressOf(entry), filter);
               });
  return chosen;
}

void PrintDirectory(const std::vector<DirectoryEntry>& entries, bool json, std::ostream& out) {
  if (json) {
    // Starting from array() makes an empty directory an empty JSON array instead of null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DirectoryEntry& entry : entries) {
      list.push_back({{"object", AddressOf(entry)},
                      {"name", entry.name},
                      {"type", ValueTypeName(entry.type)},
                      {"size", entry.size},
                      {"writable", entry.writable},
                      {"live", entry.live},
                      {"unit", entry.unit}});
    }
    out << JsonText(list, 2) << "\n";
    return;
  }
  // The name column is as wide as the longest name, at least 4, plus 2 spaces: if the longest has
  // 9 characters, a name of 5 gets 6 spaces. No name exceeds nameWidth, so the unsigned
  // subtraction below cannot wrap.
  size_t nameWidth = 4;
  for (const DirectoryEntry& entry : entries) {
    nameWidth = std::max(nameWidth, entry.name.size());
  }
  for (const DirectoryEntry& entry : entries) {
    std::string line = AddressOf(entry) + "  " + entry.name;
    line.append(nameWidth - entry.name.size() + 2, ' ');
    std::string type = TypeText(entry);
    // Pads the type to 11 columns; a longer text still gets one space to keep it apart from the
    // access column.
    line += type + std::string(type.size() < 11 ? 11 - type.size() : 1, ' ');
    std::string access = AccessText(entry);
    // Before a unit, access fills 9 columns: 2 spaces follow "rw live" and 7 follow "ro". Without
    // a unit there is no trailing padding.
    line += entry.unit.empty() ? access : access + std::string(9 - access.size(), ' ') + entry.unit;
    out << line << "\n";
  }
}

} // namespace kvr
