#include "tools/client_json.h"

#include "wire/buffer_layout.h"
#include "wire/device_results.h"
#include "wire/object_unit.h"

namespace kvr {
namespace {

using Json = nlohmann::ordered_json;

Json ObjectJson(const ClientObject& object, const std::string& name, ResultCode result) {
  Json json = {{"object", object.Name()}};
  if (!name.empty()) {
    json["name"] = name;
  }
  json["result"] = HexCode(result);
  json["ok"] = result == Success;
  if (const ResultDescription* meaning = DescribeDeviceResult(result)) {
    json["meaning"] = meaning->text;
  }
  return json;
}

// A decoded number as a JSON number; a value JSON has no number for (NaN) as its text.
Json NumberJson(const std::string& text) {
  Json number = Json::parse(text, nullptr, false);
  return number.is_number() ? number : Json(text);
}

} // namespace

Json ReadingJson(const ReadItem& item, const ObjectReading& reading) {
  Json json = ObjectJson(item.object, item.name, reading.result);
  json["count"] = reading.data.size();
  json["hex"] = HexBytes(reading.data);
  if (item.type == ValueType::Text) {
    json["value"] = reading.data;
  } else if (auto number = item.type ? DecodedNumber(*item.type, reading.data) : std::nullopt) {
    json["value"] = NumberJson(*number);
    if (!item.unit.empty()) {
      json["unit"] = item.unit;
      json["shown"] = ShowInUnit(*number, item.unit);
    }
  }
  return json;
}

ClientExit JsonLines(const ClientCommand& command, const ByteString& buffer, std::string& text) {
  Json list = Json::array();
  bool allOk = true;
  if (command.action == ClientAction::Write) {
    const auto words = ReadResultWords(buffer, command.writes.size());
    for (size_t i = 0; i < words.size(); ++i) {
      list.push_back(ObjectJson(command.writes[i].object, command.writes[i].name, words[i]));
      allOk = allOk && words[i] == Success;
    }
  } else {
    const auto readings = SplitReadAnswer(buffer, command.reads.size());
    for (size_t i = 0; i < readings.size(); ++i) {
      list.push_back(ReadingJson(command.reads[i], readings[i]));
      allOk = allOk && readings[i].result == Success;
    }
  }
  text = JsonText(list, 2) + "\n";
  return allOk ? ExitOk : ExitSubcommandFailed;
}

std::string JsonText(const Json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kvr
