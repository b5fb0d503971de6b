/*
 * Tries the configured files and directories before the host relies on them, and turns the first
 * failure into a ConfigError that names the setting. An empty setting counts as unset and is
 * skipped. CheckStartupSettings stops at the first throw, so the order of its checks decides which
 * problem is reported, whereas StartupWarnings collects messages and does not throw.
 */
#include "webhost/startup_checks.h"

#include "platform/registry_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvr {
namespace {

namespace fs = std::filesystem;

// The whole file, or a ConfigError that says why it cannot be read.
std::string ReadWhole(const std::string& setting, const std::string& path) {
  // With an error_code the filesystem calls return false on failure instead of throwing
  // filesystem_error, so the caller gets a ConfigError with the setting's name.
  std::error_code error;
  if (!fs::exists(path, error)) {
    throw ConfigError(setting + ": " + path + " does not exist; give the right path");
  }
  // On Linux a stream can open a directory and fail only when it reads, so the open test below
  // would not catch this case.
  if (fs::is_directory(path, error)) {
    throw ConfigError(setting + ": " + path + " is a directory, not a file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ConfigError(setting + ": cannot read " + path + ": " + std::strerror(errno) +
                      "; the host must be able to read it");
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void CheckRegistryFile(const std::string& path) {
  const std::string text = ReadWhole("registry-file", path);
  if (const RegistryProblem problem = FindRegistryProblem(text); problem.line != 0) {
    throw ConfigError("registry-file: " + path + " line " + std::to_string(problem.line) + ": " +
                      problem.text +
                      "; until it parses, the extension and the device libraries "
                      "find none of their settings");
  }
}

void CheckDirectory(const std::string& setting, const std::string& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    throw ConfigError(setting + ": " + path +
                      " is not a directory; create it or give the right path");
  }
}

} // namespace

void CheckStartupSettings(const Config& config) {
  if (!config.registryFile.empty()) {
    CheckRegistryFile(config.registryFile);
  }
  if (!config.documentRoot.empty()) {
    CheckDirectory("document-root", config.documentRoot);
  }
  if (!config.libraryPath.empty()) {
    CheckDirectory("library-path", config.libraryPath);
  }
  // The key is checked only along with a certificate. The contents are dropped, since this step
  // asks only whether the files can be read; an empty key path fails here as nonexistent.
  if (!config.tlsCertificate.empty()) {
    ReadWhole("tls-cert", config.tlsCertificate);
    ReadWhole("tls-key", config.tlsKey);
  }
  if (!config.passwordFile.empty()) {
    ReadWhole("password-file", config.passwordFile);
  }
}

std::vector<std::string> StartupWarnings(const Config& config) {
  std::vector<std::string> warnings;
  if (!config.passwordFile.empty() && config.tlsCertificate.empty()) {
    warnings.push_back("password-file without tls-cert: Basic authentication sends passwords "
                       "readable to anyone on the path; serve HTTPS (tls-cert, tls-key)");
  }
  return warnings;
}

} // namespace kvr
