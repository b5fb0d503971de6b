// A variable of the process's environment that is read at every request. The environment
// changes rarely, so the look-up is made again only when the table's entry for the variable
// may have changed: an entry is never rewritten in place, only replaced, so the same entry
// in the same slot of the same table is the same text.
#pragma once

#include <cstddef>

namespace kvr {

class EnvironmentValue {
public:
  explicit EnvironmentValue(const char* name);

  // Null when the variable is not set. Like getenv, not while another thread changes the
  // environment.
  const char* Get();

private:
  const char* name_;
  size_t nameLength_;
  // Where the entry was found last; table_ is null while nothing is known.
  char** table_ = nullptr;
  size_t slot_ = 0;
  const char* entry_ = nullptr;
};

} // namespace kvr
