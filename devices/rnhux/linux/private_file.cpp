#include "devices/rnhux/private_file.h"

#include <filesystem>

namespace kvr {

std::string PrivateFileProblem(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::perms permissions = fs::status(path, error).permissions();
  if (error) {
    return "cannot be read: " + error.message();
  }
  if ((permissions & (fs::perms::others_read | fs::perms::others_write)) != fs::perms::none) {
    return "is open to other users; make it the service's own: chmod o-rw " + path;
  }
  return {};
}

} // namespace kvr
