// Whether a registry's text, in the registry-editor format that the Linux registry file has
// (platform/linux/registry_file.cpp), would be read at all: one line that does not parse makes
// the whole file unusable, and every key of it missing. A host checks the file it hands to the
// extension with this before any library reads it, and so needs to know no more of the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvr {

struct RegistryProblem {
  // The first line that keeps the text from parsing, counted from 1; 0 when it parses.
  size_t line = 0;
  std::string text;
};

RegistryProblem FindRegistryProblem(std::string_view text);

} // namespace kvr
