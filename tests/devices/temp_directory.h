// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include "base/utf8_path.h"
#include "tests/doubles/test_environment.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace kvr {

class TempDirectory {
public:
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names are UTF-8, as the libraries take them.
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(Utf8Path(File(name)), std::ios::binary) << text;
    return File(name);
  }
  const std::string& Path() const { return path_; }

private:
  doubles::TemporaryDirectory directory_;
  std::string path_ = directory_.Path().string();
};

// A registry of its own and the directory of the files its values name.
class RegistryDirectory {
public:
  // The registry's contents, as registry-editor text.
  void WriteRegistry(const std::string& text) const { registry_.Write(text); }
  // A file of the directory as the libraries name it.
  std::string File(const std::string& name) const {
    return (files_ / Utf8Path(name)).generic_string();
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(files_ / Utf8Path(name), std::ios::binary) << text;
    return File(name);
  }
  // A file of the directory as a registry value names it: relative to the registry file where
  // the registry is one; where it is the system's own, a relative path would count from the
  // library's folder.
  std::string Named(const std::string& name) const {
    return registry_.File().empty() ? File(name) : name;
  }

private:
  doubles::TemporaryRegistry registry_;
  doubles::TemporaryDirectory scratch_;
  // Beside the registry file where there is one.
  const std::filesystem::path files_ =
      registry_.File().empty() ? scratch_.Path() : registry_.File().parent_path();
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace kvr
