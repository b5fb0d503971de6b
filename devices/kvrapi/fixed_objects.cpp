#include "devices/kvrapi/fixed_objects.h"

#include <algorithm>
#include <limits>
#include <set>

namespace kvr {
namespace {

DirectoryEntry EntryOf(const ParameterDefinition& parameter) {
  DirectoryEntry entry;
  entry.index = parameter.address.index;
  entry.subIndex = parameter.address.subIndex;
  entry.type = parameter.type;
  entry.size = parameter.size;
  entry.writable = parameter.writable;
  entry.name = parameter.name;
  entry.unit = parameter.unit;
  return entry;
}

ObjectValue Constant(std::string bytes) {
  return [bytes = std::move(bytes)] { return std::optional<std::string>{bytes}; };
}

} // namespace

FixedObjects BuildFixedObjects(const std::vector<ParameterDefinition>& parameters) {
  FixedObjects fixed;
  if (parameters.size() > std::numeric_limits<uint16_t>::max()) {
    fixed.error = "more than 65535 parameters";
    return fixed;
  }
  std::vector<DirectoryEntry> entries;
  std::set<std::string> builtinNames;
  for (BuiltinObject& builtin : BuiltinObjects(static_cast<uint16_t>(parameters.size()))) {
    fixed.objects[{builtin.entry.index, builtin.entry.subIndex, 0}] = std::move(builtin.value);
    builtinNames.insert(builtin.entry.name);
    entries.push_back(std::move(builtin.entry));
  }
  for (const ParameterDefinition& parameter : parameters) {
    if (builtinNames.contains(parameter.name)) {
      fixed.error = "the name " + parameter.name + " belongs to a built-in object";
      return fixed;
    }
    entries.push_back(EntryOf(parameter));
  }
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    return std::pair(a.index, a.subIndex) < std::pair(b.index, b.subIndex);
  });
  auto directory = EncodeDirectory(entries);
  if (!directory) {
    fixed.error = "the parameters do not fit in the object directory";
    return fixed;
  }
  fixed.objects[{DirectoryIndex, DirectoryHeaderSubIndex, 0}] = Constant(directory->header);
  for (size_t page = 0; page < directory->pages.size(); ++page) {
    auto subIndex = static_cast<uint8_t>(FirstDirectoryPageSubIndex + page);
    fixed.objects[{DirectoryIndex, subIndex, 0}] = Constant(std::move(directory->pages[page]));
  }
  return fixed;
}

} // namespace kvr
