#include "webhost/password_file.h"

#include "base/base64.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kvr {

namespace {

std::map<std::string, std::string> ReadHashes(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read password file " + path);
  }
  std::map<std::string, std::string> hashes;
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) {
      throw std::runtime_error("password file " + path + " line " + std::to_string(lineNumber) +
                               ": expected user:hash");
    }
    hashes[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return hashes;
}

bool SameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool HashMatches(const std::string& password, const std::string& hash) {
  // crypt(3) would end the password at a zero byte and let a longer one in.
  if (password.find('\0') != std::string::npos) {
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
  // Failed hashes start with '*'; compare the whole text in constant time.
  if (result == nullptr || result[0] == '*' || std::strlen(result) != hash.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
  }
  return difference == 0;
}

} // namespace

bool ValidUserName(std::string_view user) {
  if (user.empty()) {
    return false;
  }
  for (const char c : user) {
    if (c == ':' || static_cast<unsigned char>(c) < 0x21 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

namespace {

// An unknown user is hashed as much as a known one, so that timing does not tell them apart:
// against a stored hash's settings, or a fresh salt of the preferred method when none is stored.
std::string DummyHash(const std::map<std::string, std::string>& hashes) {
  if (!hashes.empty()) {
    return hashes.begin()->second;
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    return "*";
  }
  return salt;
}

} // namespace

PasswordFile::PasswordFile(std::string path) : path_(std::move(path)) {
  hashes_ = ReadHashes(path_);
  dummy_ = DummyHash(hashes_);
  struct stat info {};
  if (stat(path_.c_str(), &info) == 0) {
    modified_ = info.st_mtim;
  }
}

void PasswordFile::ReloadIfChanged() {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0 || SameTime(info.st_mtim, modified_)) {
    return;
  }
  try {
    hashes_ = ReadHashes(path_);
    dummy_ = DummyHash(hashes_);
    modified_ = info.st_mtim;
  } catch (const std::exception&) {
    // A half-written or broken file keeps the users that were known before.
  }
}

bool PasswordFile::Check(const std::string& user, const std::string& password) {
  std::string hash;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    ReloadIfChanged();
    const auto found = hashes_.find(user);
    known = found != hashes_.end();
    hash = known ? found->second : dummy_;
  }
  return HashMatches(password, hash) && known;
}

namespace {

// Writes the file anew through a temporary and a rename. An existing file keeps its group and
// mode (never open to other users), so that a service reading it through its group still can.
void WriteHashes(const std::string& path, const std::map<std::string, std::string>& hashes) {
  std::ostringstream text;
  for (const auto& [name, value] : hashes) {
    text << name << ':' << value << '\n';
  }
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
  }
  struct stat existing {};
  bool kept = true;
  if (stat(path.c_str(), &existing) == 0) {
    kept = fchown(fd, static_cast<uid_t>(-1), existing.st_gid) == 0 &&
           fchmod(fd, existing.st_mode & 0770) == 0;
  }
  const std::string content = text.str();
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  const bool synced = fsync(fd) == 0;
  close(fd);
  if (!kept || !written || !synced || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    throw std::runtime_error("cannot write password file " + path);
  }
}

std::map<std::string, std::string> ExistingHashes(const std::string& path) {
  return access(path.c_str(), F_OK) == 0 ? ReadHashes(path) : std::map<std::string, std::string>{};
}

} // namespace

bool PasswordFile::SetUser(const std::string& path, const std::string& user,
                           const std::string& password) {
  if (!ValidUserName(user)) {
    throw std::runtime_error("user names must be non-empty, without ':' or blanks");
  }
  std::map<std::string, std::string> hashes = ExistingHashes(path);
  // A null prefix picks libcrypt's preferred method; the salt comes from the OS's random source.
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    throw std::runtime_error(std::string("cannot make a salt: ") + std::strerror(errno));
  }
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), salt, data.get());
  if (hash == nullptr || hash[0] == '*') {
    throw std::runtime_error("cannot hash the password");
  }
  const bool added = hashes.count(user) == 0;
  hashes[user] = hash;
  WriteHashes(path, hashes);
  return added;
}

void PasswordFile::DeleteUser(const std::string& path, const std::string& user) {
  std::map<std::string, std::string> hashes = ExistingHashes(path);
  if (hashes.erase(user) == 0) {
    throw std::runtime_error("no user '" + user + "' in " + path);
  }
  WriteHashes(path, hashes);
}

std::optional<std::pair<std::string, std::string>>
ParseBasicAuthorization(std::string_view headerValue) {
  constexpr std::string_view scheme = "basic ";
  if (headerValue.size() <= scheme.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(headerValue[i])) != scheme[i]) {
      return std::nullopt;
    }
  }
  std::string_view encoded = headerValue.substr(scheme.size());
  while (!encoded.empty() && encoded.front() == ' ') {
    encoded.remove_prefix(1);
  }
  if (encoded.empty() || encoded.size() > 4096) {
    return std::nullopt;
  }
  const auto text = Base64DecodeStrict(encoded);
  if (!text) {
    return std::nullopt;
  }
  const auto colon = text->find(':');
  if (colon == std::string::npos || text->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(text->substr(0, colon), text->substr(colon + 1));
}

} // namespace kvr
