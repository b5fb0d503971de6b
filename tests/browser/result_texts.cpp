// Prints, as one JSON object, the text the service's own tables give every result code they
// know: the extension's codes and both device libraries'. The console's copy is compared with it.
#include "extension/result_code_text.h"
#include "wire/device_results.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace {

struct CodeRange {
  kvr::ResultCode first;
  kvr::ResultCode last;
};

// Wider than any table, so that a code added to one shows up here.
constexpr CodeRange Ranges[] = {
    {0x00000000, 0x00000000},
    {0xA03D0000, 0xA03D0FFF},
    {0xECA60000, 0xECA60FFF},
    {0xECA80000, 0xECA80FFF},
};

std::string Hex(kvr::ResultCode code) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

} // namespace

int main() {
  nlohmann::ordered_json texts = nlohmann::ordered_json::object();
  for (const CodeRange& range : Ranges) {
    for (kvr::ResultCode code = range.first; code <= range.last; ++code) {
      if (const kvr::ResultDescription* device = kvr::DescribeDeviceResult(code)) {
        texts[Hex(code)] = device->text;
      } else if (const std::string text = kvr::ResultCodeText(code); text != "Unknown error") {
        texts[Hex(code)] = text;
      }
    }
  }
  std::cout << texts.dump(2) << "\n";
  return 0;
}
