// The JSON output of kvr-client, for scripts: one object per subcommand, or per change seen.
#pragma once

#include "tools/client_answer.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kvr {

// One object of a read: its address (and name), result, bytes and, where the type is known,
// its value as a JSON number or string.
nlohmann::ordered_json ReadingJson(const ReadItem& item, const ObjectReading& reading);

// The whole answer of a read or a write as a JSON array in text; throws std::out_of_range
// when the buffer is shorter than its entries say.
ClientExit JsonLines(const ClientCommand& command, const ByteString& buffer, std::string& text);

// Device texts need not be UTF-8; such bytes come out as U+FFFD instead of failing.
std::string JsonText(const nlohmann::ordered_json& value, int indent = -1);

} // namespace kvr
