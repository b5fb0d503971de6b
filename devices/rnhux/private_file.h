// Whether a file of secrets is the service's own: one implementation per system, since each
// keeps who may read a file its own way.
#pragma once

#include <string>

namespace kvr {

// Why the file is not the service's own, as it follows the file's name in a message, with the
// fix: it cannot be looked at, or users other than its owner (and the system's own accounts)
// may read or change it. Empty when it is the service's own.
std::string PrivateFileProblem(const std::string& path);

} // namespace kvr
