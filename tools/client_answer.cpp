#include "tools/client_answer.h"

#include "tools/client_json.h"

#include "soap/read_write_call.h"
#include "wire/buffer_layout.h"
#include "wire/device_results.h"
#include "wire/object_unit.h"

#include <charconv>
#include <stdexcept>

namespace kvr {
namespace {

void ReportFault(const ReadWriteAnswer& answer, std::ostream& err) {
  const std::string_view code = answer.faultCode;
  const std::string_view message = answer.faultString;
  int32_t value = 0;
  auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
  err << "fault ";
  if (error == std::errc{} && end == code.data() + code.size()) {
    err << HexCode(static_cast<uint32_t>(value)) << " (" << value << ")";
  } else {
    err << "'" << code << "'";
  }
  err << ": " << message;
  // The extension names only its own codes; a device library's code is explained here.
  if (const ResultDescription* meaning = DescribeDeviceResult(static_cast<ResultCode>(value))) {
    err << " (" << meaning->text << ")";
  }
  err << "\n";
}

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// A text asked for as text, with control bytes and quotes escaped for the terminal.
std::string QuotedText(std::string_view bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text = "\"";
  for (unsigned char byte : bytes) {
    if (IsControl(byte) || byte == '"' || byte == '\\') {
      text.append({'\\', 'x', Digits[byte >> 4], Digits[byte & 0xF]});
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text + "\"";
}

// The object, and its name when it was given by one.
std::string Label(const ClientObject& object, const std::string& name) {
  return name.empty() ? object.Name() : object.Name() + " " + name;
}

std::string ResultText(ResultCode result) {
  return result == Success ? HexCode(result) + " ok" : HexCode(result);
}

// Ends the line of a failed subcommand with what its code means, when it is known.
std::string ResultMeaning(ResultCode result) {
  const ResultDescription* meaning = DescribeDeviceResult(result);
  return meaning != nullptr ? " (" + std::string(meaning->text) + ")" : "";
}

// The value as the type asked for shows it; a number whose size does not fit its type is
// left undecoded, with a warning.
std::string DecodedSuffix(const ReadItem& item, std::string_view data, std::ostream& err) {
  if (!item.type) {
    return IsPrintableText(data) ? " \"" + std::string(data) + "\"" : "";
  }
  if (*item.type == ValueType::Text) {
    // Appending keeps GCC 12 at -O3 from a false -Wrestrict on the prepended blank.
    return std::string(" ").append(QuotedText(data));
  }
  if (auto number = DecodedNumber(*item.type, data)) {
    std::string line =
        std::string(" ").append(ValueTypeName(*item.type)).append(" ").append(*number);
    if (item.unit.empty()) {
      return line;
    }
    // A unit that only follows the number stands after it; a scale or a time shows beside it.
    const std::string shown = ShowInUnit(*number, item.unit);
    const bool follows = shown == *number + " " + item.unit;
    return line.append(follows ? " " : " = ").append(follows ? item.unit : shown);
  }
  if (FixedSize(*item.type) != 0 && !data.empty()) {
    err << "warning: " << item.object.Name() << " holds " << data.size() << " bytes, not the "
        << FixedSize(*item.type) << " of " << ValueTypeName(*item.type) << ": shown undecoded\n";
  }
  return "";
}

// Throws std::out_of_range when the buffer is shorter than its entries say.
ClientExit ReadLines(const ClientCommand& command, const ByteString& buffer, std::string& lines,
                     std::ostream& err) {
  const auto readings = SplitReadAnswer(buffer, command.reads.size());
  ClientExit exit = ExitOk;
  for (size_t i = 0; i < readings.size(); ++i) {
    const ReadItem& item = command.reads[i];
    const std::string_view data = readings[i].data;
    lines += Label(item.object, item.name) + " " + ResultText(readings[i].result) + " " +
             std::to_string(data.size()) + " bytes";
    if (!data.empty()) {
      lines.append(" ").append(HexBytes(data));
    }
    lines += DecodedSuffix(item, data, err) + ResultMeaning(readings[i].result) + "\n";
    exit = readings[i].result == Success ? exit : ExitSubcommandFailed;
  }
  return exit;
}

ClientExit WriteLines(const ClientCommand& command, const ByteString& buffer, std::string& lines) {
  const auto words = ReadResultWords(buffer, command.writes.size());
  ClientExit exit = ExitOk;
  for (size_t i = 0; i < words.size(); ++i) {
    lines += Label(command.writes[i].object, command.writes[i].name) + " " + ResultText(words[i]) +
             ResultMeaning(words[i]) + "\n";
    exit = words[i] == Success ? exit : ExitSubcommandFailed;
  }
  return exit;
}

} // namespace

ClientExit ReportAnswerProblem(const ReadWriteAnswer& answer, std::ostream& err) {
  if (answer.status == AnswerStatus::Fault) {
    ReportFault(answer, err);
    return ExitFault;
  }
  if (answer.status != AnswerStatus::Data) {
    err << "the answer holds no readable ppRdData (missing or not base64)\n";
    return ExitNoData;
  }
  if (answer.readData.empty()) {
    err << "the answer's ppRdData is empty: nothing was read or written (a command for another "
           "device finds it unreachable, or the device refused it)\n";
    return ExitNoData;
  }
  return ExitOk;
}

std::vector<ObjectReading> SplitReadAnswer(const ByteString& buffer, size_t count) {
  const auto entries = ReadSubcommandReadResults(buffer, count);
  std::vector<ObjectReading> readings;
  size_t offset = entries.size() * SubcommandReadResultSize;
  for (const SubcommandReadResult& entry : entries) {
    const auto* bytes = CheckedBytes(buffer, offset, entry.count);
    readings.push_back(
        {entry.result, std::string(reinterpret_cast<const char*>(bytes), entry.count)});
    offset += entry.count;
  }
  return readings;
}

std::string ValueText(const ReadItem& item, std::string_view data) {
  ShownValue shown = ShowValue(item.type, data);
  // Quoted, a text reads apart from a number; "nan" is a number's text.
  if (item.type == ValueType::Text || (!item.type && shown.form == ValueForm::Text)) {
    return QuotedText(data);
  }
  return shown.form == ValueForm::Hex ? std::move(shown.text) : ShowInUnit(shown.text, item.unit);
}

ClientExit ReportAnswer(const ClientCommand& command, std::string_view body, std::ostream& out,
                        std::ostream& err) {
  const ReadWriteAnswer answer = ParseReadWriteAnswer(body);
  if (const ClientExit problem = ReportAnswerProblem(answer, err); problem != ExitOk) {
    return problem;
  }
  std::string lines;
  ClientExit exit = ExitOk;
  try {
    if (command.settings.json) {
      exit = JsonLines(command, answer.readData, lines);
    } else {
      exit = command.action == ClientAction::Read ? ReadLines(command, answer.readData, lines, err)
                                                  : WriteLines(command, answer.readData, lines);
    }
  } catch (const std::out_of_range&) {
    err << "the answer's read buffer of " << answer.readData.size()
        << " bytes is shorter than its result entries say\n";
    exit = ExitNoData;
  }
  if (command.settings.raw) {
    out << HexBytes(answer.readData) << "\n";
  } else {
    out << lines;
  }
  return exit;
}

} // namespace kvr
