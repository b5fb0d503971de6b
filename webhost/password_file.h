// HTTP Basic authentication against a file of "user:hash" lines, hashes made by crypt(3)
// with a random salt. The file is read again when it changes, so "passwd" takes effect on
// a running host.
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

class PasswordFile {
public:
  // Throws std::runtime_error when the file cannot be read or a line is malformed.
  explicit PasswordFile(std::string path);

  bool Check(const std::string& user, const std::string& password);

  // Adds or changes a user; true when the user is new. A new file is the owner's only.
  static bool SetUser(const std::string& path, const std::string& user,
                      const std::string& password);
  // Throws std::runtime_error when the file has no such user.
  static void DeleteUser(const std::string& path, const std::string& user);

private:
  void ReloadIfChanged();

  std::string path_;
  std::mutex mutex_;
  std::map<std::string, std::string> hashes_;
  std::string dummy_;
  std::timespec modified_{};
};

// Decodes the value of an Authorization header of the Basic scheme into user and password;
// nullopt for anything else, and for credentials that hold a zero byte.
std::optional<std::pair<std::string, std::string>>
ParseBasicAuthorization(std::string_view headerValue);

bool ValidUserName(std::string_view user);

} // namespace kvr
