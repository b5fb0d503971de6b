// The last lines of a text file, read backwards from its end, so that a log of months answers
// for its latest entries without being read whole.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// At most count lines that keep() takes, newest last, reading at most maxBytes from the end. A
// last line without its line end (a write still on its way) is left out. Nothing when the file
// cannot be read; path is UTF-8.
std::optional<std::vector<std::string>>
ReadLastLines(const std::string& path, std::size_t count,
              const std::function<bool(std::string_view)>& keep, std::size_t maxBytes);

} // namespace kvr
