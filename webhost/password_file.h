// HTTP Basic authentication against a file of "user:hash:role" lines, hashes made by crypt(3)
// with a random salt; a user of role write may be held to some objects, "user:hash:write:2001:*".
// A line of an earlier build, "user:hash", holds a user of role write. The file is read again
// when it changes (another inode, size or time stamp), so "passwd" takes effect on a running
// host; each reading that takes is a new version of the file.
#pragma once

#include "webhost/role.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

struct PasswordUser {
  std::string name;
  Grant grant;
  bool operator==(const PasswordUser&) const = default;
};

class PasswordFile {
public:
  // Throws std::runtime_error when the file cannot be read or a line is malformed.
  explicit PasswordFile(std::string path);

  // The user's grant when the login holds.
  std::optional<Grant> Check(const std::string& user, const std::string& password);

  struct Checked {
    std::optional<Grant> grant;
    uint64_t version = 0; // of the file's entries that decided
  };
  Checked Verify(const std::string& user, const std::string& password);
  // The version of the file as it is now, read again when it changed; no hash. Looks at the
  // file only after the kernel told of a change on its path, where it can tell.
  uint64_t Version();

  struct UserSet {
    bool added = false;
    Grant grant;
  };
  // Adds or changes a user. Without a role a new user gets read and a known one keeps its own;
  // without objects a user of role write keeps the ones it was held to (none: every object),
  // "all" frees it from them. Objects go with the role write only. A new file is the owner's
  // only.
  static UserSet SetUser(const std::string& path, const std::string& user,
                         const std::string& password, std::optional<Role> role = std::nullopt,
                         std::optional<std::string> objects = std::nullopt);
  // Throws std::runtime_error when the file has no such user.
  static void DeleteUser(const std::string& path, const std::string& user);
  // The users and their roles, in name order; never their hashes.
  static std::vector<PasswordUser> ListUsers(const std::string& path);

  struct Entry {
    std::string hash;
    Grant grant{Role::Write, {}};
  };

private:
  void ReloadIfChanged();

  std::string path_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::string dummy_;
  struct stat read_ {}; // of the file as last read
  std::atomic<uint64_t> version_{1};
  bool watched_ = false;
  // The file watch's count when the file was last looked at.
  std::atomic<uint64_t> lookedAt_{0};
};

// Decodes the value of an Authorization header of the Basic scheme into user and password;
// nullopt for anything else, and for credentials that hold a zero byte.
std::optional<std::pair<std::string, std::string>>
ParseBasicAuthorization(std::string_view headerValue);

bool ValidUserName(std::string_view user);

} // namespace kvr
