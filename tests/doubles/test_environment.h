// Environment variables and temporary files for tests, undone when the test ends.
#pragma once

#include "tests/support/test_system.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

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
    test::SetProcessEnvironment(name_, value);
  }

private:
  std::string name_;
  std::optional<std::string> old_;
};

class TemporaryDirectory {
public:
  // A fresh directory of its own; an existing one of the same name is never reused.
  TemporaryDirectory() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    do {
      path_ = std::filesystem::temp_directory_path() / ("kvr-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // A file of the directory, with the directories on its way; name is relative to it.
  std::filesystem::path Write(const std::string& name, const std::string& contents) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    return file;
  }

private:
  std::filesystem::path path_;
};

// A registry of its own whose contents a test sets as registry-editor text: on Linux the file
// KVR_REGISTRY_FILE names, on Windows a scratch key that stands in for HKEY_LOCAL_MACHINE.
class TemporaryRegistry {
public:
  TemporaryRegistry();
  explicit TemporaryRegistry(const std::string& text) : TemporaryRegistry() { Write(text); }
  ~TemporaryRegistry();
  TemporaryRegistry(const TemporaryRegistry&) = delete;
  TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;

  void Write(const std::string& text) const;
  // The file the registry is read from; empty where the registry is the system's own.
  std::filesystem::path File() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace kvr::doubles
