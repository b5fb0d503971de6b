#include "webhost/password_file.h"

#include "wire/object_pattern.h"

#include "base/base64.h"
#include "platform/file_changes.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kvr {

namespace {

using Entries = std::map<std::string, PasswordFile::Entry>;

// "user:hash:role", or "user:hash:write:OBJECTS"; "user:hash" as earlier builds wrote it holds
// a user of role write, who could write then. crypt(3) hashes hold no ':'.
Entries ReadEntries(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read password file " + path);
  }
  Entries entries;
  std::string line;
  unsigned lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const auto where = [&] {
      return "password file " + path + " line " + std::to_string(lineNumber);
    };
    const auto colon = line.find(':');
    const auto roleColon = colon == std::string::npos ? colon : line.find(':', colon + 1);
    const auto hashEnd = roleColon == std::string::npos ? line.size() : roleColon;
    if (colon == std::string::npos || colon == 0 || colon + 1 == hashEnd) {
      throw std::runtime_error(where() + ": expected user:hash:role");
    }
    PasswordFile::Entry entry{line.substr(colon + 1, hashEnd - colon - 1), {Role::Write, {}}};
    if (roleColon != std::string::npos) {
      std::string_view roleText = std::string_view(line).substr(roleColon + 1);
      const auto objectsColon = roleText.find(':');
      const std::string_view objectsText = objectsColon == std::string_view::npos
                                               ? std::string_view()
                                               : roleText.substr(objectsColon + 1);
      roleText = roleText.substr(0, objectsColon);
      const auto role = ParseRole(roleText);
      if (!role) {
        throw std::runtime_error(where() + ": unknown role '" + std::string(roleText) +
                                 "'; the roles are read, audit and write");
      }
      entry.grant.role = *role;
      if (objectsColon != std::string_view::npos) {
        const auto objects = ParseObjectPatterns(objectsText);
        if (!objects || *role != Role::Write) {
          throw std::runtime_error(where() + ": the objects of a role are IIII:SS or IIII:* joined "
                                             "by commas, and go with the role write only");
        }
        entry.grant.writableObjects = ObjectPatternsText(*objects);
      }
    }
    entries[line.substr(0, colon)] = std::move(entry);
  }
  return entries;
}

bool SameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// passwd writes a new file and renames it into place: a new inode, even within the time
// stamps' granularity (a few milliseconds), which two changes in a row may share.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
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
std::string DummyHash(const Entries& entries) {
  if (!entries.empty()) {
    return entries.begin()->second.hash;
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    return "*";
  }
  return salt;
}

} // namespace

PasswordFile::PasswordFile(std::string path) : path_(std::move(path)) {
  // Watched and looked at before it is read, so that a change while it is read is seen later.
  watched_ = WatchFileChanges(path_);
  lookedAt_ = FileChangeCount();
  stat(path_.c_str(), &read_);
  entries_ = ReadEntries(path_);
  dummy_ = DummyHash(entries_);
}

void PasswordFile::ReloadIfChanged() {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0 || SameFile(info, read_)) {
    return;
  }
  try {
    entries_ = ReadEntries(path_);
    dummy_ = DummyHash(entries_);
    read_ = info;
    ++version_;
  } catch (const std::exception&) {
    // A half-written or broken file keeps the users that were known before.
  }
}

std::optional<Grant> PasswordFile::Check(const std::string& user, const std::string& password) {
  return Verify(user, password).grant;
}

PasswordFile::Checked PasswordFile::Verify(const std::string& user, const std::string& password) {
  std::string hash;
  Checked checked;
  {
    std::lock_guard lock(mutex_);
    ReloadIfChanged();
    checked.version = version_;
    const auto found = entries_.find(user);
    hash = found != entries_.end() ? found->second.hash : dummy_;
    if (found != entries_.end()) {
      checked.grant = found->second.grant;
    }
  }
  // An unknown user's check costs a hash all the same, and fails.
  if (!HashMatches(password, hash)) {
    checked.grant.reset();
  }
  return checked;
}

uint64_t PasswordFile::Version() {
  const uint64_t looked = watched_ ? FileChangeCount() : 0;
  if (watched_ && looked == lookedAt_.load()) {
    return version_.load();
  }
  std::lock_guard lock(mutex_);
  // Taken before the look, the count covers every change the look may have missed.
  ReloadIfChanged();
  lookedAt_ = std::max(lookedAt_.load(), looked);
  return version_.load();
}

namespace {

// Writes the file anew through a temporary and a rename. An existing file keeps its group and
// mode (never open to other users), so that a service reading it through its group still can.
void WriteEntries(const std::string& path, const Entries& entries) {
  std::ostringstream text;
  for (const auto& [name, entry] : entries) {
    text << name << ':' << entry.hash << ':' << RoleName(entry.grant.role);
    if (!entry.grant.writableObjects.empty()) {
      text << ':' << entry.grant.writableObjects;
    }
    text << '\n';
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

Entries ExistingEntries(const std::string& path) {
  return access(path.c_str(), F_OK) == 0 ? ReadEntries(path) : Entries{};
}

} // namespace

PasswordFile::UserSet PasswordFile::SetUser(const std::string& path, const std::string& user,
                                            const std::string& password, std::optional<Role> role,
                                            std::optional<std::string> objects) {
  if (!ValidUserName(user)) {
    throw std::runtime_error("user names must be non-empty, without ':' or blanks");
  }
  Entries entries = ExistingEntries(path);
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
  const auto known = entries.find(user);
  const bool added = known == entries.end();
  Grant grant = added ? Grant{} : known->second.grant;
  grant.role = role.value_or(grant.role);
  if (grant.role != Role::Write) {
    grant.writableObjects.clear();
  }
  if (objects) {
    const auto patterns =
        *objects == "all" ? std::optional<std::vector<ObjectPattern>>(std::vector<ObjectPattern>{})
                          : ParseObjectPatterns(*objects);
    if (!patterns || grant.role != Role::Write) {
      throw std::runtime_error("--objects wants IIII:SS or IIII:* joined by commas, or all, and "
                               "goes with the role write");
    }
    grant.writableObjects = ObjectPatternsText(*patterns);
  }
  entries[user] = Entry{hash, grant};
  WriteEntries(path, entries);
  return {added, grant};
}

void PasswordFile::DeleteUser(const std::string& path, const std::string& user) {
  Entries entries = ExistingEntries(path);
  if (entries.erase(user) == 0) {
    throw std::runtime_error("no user '" + user + "' in " + path);
  }
  WriteEntries(path, entries);
}

std::vector<PasswordUser> PasswordFile::ListUsers(const std::string& path) {
  std::vector<PasswordUser> users;
  for (const auto& [name, entry] : ReadEntries(path)) {
    users.push_back({name, entry.grant});
  }
  return users;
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
