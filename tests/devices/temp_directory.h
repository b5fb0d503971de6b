// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include "tests/doubles/test_environment.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace kvr {

class TempDirectory {
public:
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }
  const std::string& Path() const { return path_; }

private:
  doubles::TemporaryDirectory directory_;
  std::string path_ = directory_.Path().string();
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace kvr
