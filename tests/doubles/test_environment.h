// Environment variables and temporary files for tests, undone when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace kvr::doubles {

class ScopedEnvironment {
public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      old_ = old;
    }
    Set(value);
  }
  ~ScopedEnvironment() { Set(old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

private:
  std::string name_;
  std::optional<std::string> old_;
};

class TemporaryDirectory {
public:
  TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvr-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Write(const std::string& name, const std::string& contents) const {
    const auto file = path_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    return file;
  }

private:
  std::filesystem::path path_;
};

// Points KVR_REGISTRY_FILE at a file of its own whose text a test sets.
class TemporaryRegistry {
public:
  TemporaryRegistry() : variable_("KVR_REGISTRY_FILE", (directory_.Path() / "kvr.reg").string()) {}
  explicit TemporaryRegistry(const std::string& text) : TemporaryRegistry() { Write(text); }

  void Write(const std::string& text) const { directory_.Write("kvr.reg", text); }
  std::filesystem::path File() const { return directory_.Path() / "kvr.reg"; }

private:
  TemporaryDirectory directory_;
  ScopedEnvironment variable_;
};

} // namespace kvr::doubles
