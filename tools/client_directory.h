// A device's object directory as the client reads it through the service, and the names in
// a command resolved against it.
#pragma once

#include "tools/client_command.h"
#include "tools/client_session.h"
#include "wire/object_directory.h"

#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

namespace kvr {

// The whole directory, read with the header in every call so that all of it comes from one
// parameter table; nothing, after telling err why, when it cannot be had.
std::optional<std::vector<DirectoryEntry>> ReadDeviceDirectory(const ClientCall& call,
                                                               const ClientSettings& settings,
                                                               std::ostream& err, ClientExit& exit);

// Fills in the address, type and length of every item given by name; throws UsageError for a
// name the device does not have or a value that does not fit the object.
void ResolveNames(ClientCommand& command, const std::vector<DirectoryEntry>& entries);

// The entries whose name or address contains filter, ignoring case; all for an empty filter.
std::vector<DirectoryEntry> FilterDirectory(const std::vector<DirectoryEntry>& entries,
                                            std::string_view filter);

void PrintDirectory(const std::vector<DirectoryEntry>& entries, bool json, std::ostream& out);

} // namespace kvr
