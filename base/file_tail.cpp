#include "base/file_tail.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <fstream>

namespace kvr {

namespace {

constexpr std::size_t ChunkSize = 64 * 1024;

} // namespace

std::optional<std::vector<std::string>>
ReadLastLines(const std::string& path, std::size_t count,
              const std::function<bool(std::string_view)>& keep, std::size_t maxBytes) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  auto position = static_cast<std::size_t>(size);
  const std::size_t floor = position > maxBytes ? position - maxBytes : 0;
  // Bytes after the last line end seen so far, in file order.
  std::string rest;
  bool atEnd = true;
  while (position > floor && lines.size() < count) {
    const std::size_t length = std::min(ChunkSize, position - floor);
    position -= length;
    std::string chunk(length, '\0');
    in.seekg(static_cast<std::streamoff>(position));
    if (!in.read(chunk.data(), static_cast<std::streamsize>(length))) {
      return std::nullopt;
    }
    rest = chunk + rest;
    std::size_t end = rest.size();
    if (atEnd) {
      // A line still on its way has no end yet.
      const std::size_t last = rest.rfind('\n');
      end = last == std::string::npos ? 0 : last;
      atEnd = last == std::string::npos;
      if (atEnd) {
        continue;
      }
    }
    while (lines.size() < count) {
      const std::size_t start = end == 0 ? std::string::npos : rest.rfind('\n', end - 1);
      if (start == std::string::npos) {
        break;
      }
      const std::string_view line = std::string_view(rest).substr(start + 1, end - start - 1);
      if (!line.empty() && keep(line)) {
        lines.emplace_back(line);
      }
      end = start;
    }
    rest.resize(end);
  }
  // The file's first line, once the reading has come back to its start.
  if (position == 0 && !atEnd && lines.size() < count && !rest.empty() && keep(rest)) {
    lines.push_back(rest);
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

} // namespace kvr
