#include "soap/request_reader.h"

#include "soap/envelope_head.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <type_traits>

namespace kvr {

namespace {

constexpr std::string_view OperationMarker = CallElementStart;

// Called as find(body, name): the text of the element, or nothing when it is missing.
template <typename Finder>
concept ElementFinder = std::is_invocable_r_v < std::optional<std::string_view>,
const Finder&, std::string_view, std::string_view > ;

std::optional<std::string_view> FindTaggedText(std::string_view body, std::string_view name) {
  const size_t marker = body.find(OperationMarker);
  if (marker == std::string_view::npos) {
    return std::nullopt;
  }
  std::string startTag;
  std::string endTag;
  try {
    startTag = std::string("<").append(name).append(">");
    endTag = std::string("</").append(name).append(">");
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  const size_t start = body.find(startTag, marker + 1);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const size_t end = body.find(endTag, start + 1);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  const size_t textStart = start + startTag.size();
  // A name holding "<" lets the end tag begin inside the start tag; there is no text then.
  if (end < textStart) {
    return std::string_view{};
  }
  return body.substr(textStart, end - textStart);
}

constexpr std::array<std::string_view, 6> ParameterNames = {"netId",       "nPort",   "indexGroup",
                                                            "indexOffset", "cbRdLen", "pwrData"};
using TaggedTexts = std::array<std::optional<std::string_view>, ParameterNames.size()>;

// The texts of all parameters as FindTaggedText finds each, in one pass over the tags after
// the operation's marker: from the first "<name>" to the first "</name>" after it.
TaggedTexts FindParameterTexts(std::string_view body) {
  TaggedTexts texts;
  const size_t marker = body.find(OperationMarker);
  if (marker == std::string_view::npos) {
    return texts;
  }
  std::array<size_t, ParameterNames.size()> textStarts;
  textStarts.fill(std::string_view::npos);
  size_t missing = texts.size();
  for (size_t open = body.find('<', marker + 1); open != std::string_view::npos && missing > 0;
       open = body.find('<', open + 1)) {
    const bool closing = body.substr(open + 1).starts_with('/');
    const std::string_view tag = body.substr(open + (closing ? 2 : 1));
    for (size_t i = 0; i < ParameterNames.size(); ++i) {
      const std::string_view name = ParameterNames[i];
      if (tag.size() <= name.size() || tag[name.size()] != '>' || !tag.starts_with(name)) {
        continue;
      }
      if (!closing && textStarts[i] == std::string_view::npos) {
        textStarts[i] = open + name.size() + 2;
      } else if (closing && textStarts[i] != std::string_view::npos && !texts[i]) {
        texts[i] = body.substr(textStarts[i], open - textStarts[i]);
        --missing;
      }
    }
  }
  return texts;
}

// The white space of XML, which may break a tag or a base64 text.
bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Most toolkits write base64 on one line; a search per character is far quicker than a pass
// over every byte.
bool HoldsXmlSpace(std::string_view text) {
  return std::ranges::any_of(std::string_view(" \t\r\n"),
                             [text](char c) { return text.find(c) != std::string_view::npos; });
}

// A qualified name ends at white space, at the close of its tag, or at an empty-element "/".
constexpr std::string_view QualifiedNameEnd = " \t\r\n>/<";

// The qualified name of the start tag opening at `open`, when it is followed by one of the
// characters that may end it; comments, declarations and processing instructions have none.
std::optional<std::string_view> TagName(std::string_view body, size_t open) {
  const size_t end = body.find_first_of(QualifiedNameEnd, open + 1);
  if (end == std::string_view::npos || body[end] == '<') {
    return std::nullopt;
  }
  const std::string_view name = body.substr(open + 1, end - open - 1);
  if (name.starts_with('!') || name.starts_with('?')) {
    return std::nullopt;
  }
  return name;
}

// `name` itself or `prefix:name` with a prefix of its own.
bool HasLocalName(std::string_view qualifiedName, std::string_view name) {
  if (qualifiedName.size() < name.size() || !qualifiedName.ends_with(name)) {
    return false;
  }
  const std::string_view prefix = qualifiedName.substr(0, qualifiedName.size() - name.size());
  if (prefix.empty()) {
    return true;
  }
  return prefix.size() > 1 && prefix.back() == ':' && prefix.find(':') == prefix.size() - 1;
}

// The first start tag named `name` in any namespace prefix, searched from `from`; returns the
// position of its "<".
size_t FindStartTag(std::string_view body, std::string_view name, size_t from) {
  for (size_t open = body.find('<', from); open != std::string_view::npos;
       open = body.find('<', open + 1)) {
    const auto qualifiedName = TagName(body, open);
    if (qualifiedName && HasLocalName(*qualifiedName, name)) {
      return open;
    }
  }
  return std::string_view::npos;
}

// The ">" that closes the start tag opening at `open`, past attributes; npos for an
// empty-element tag or one that a "<" breaks off (no attribute value may hold one).
size_t StartTagClose(std::string_view body, size_t open) {
  char quote = 0;
  for (size_t i = open + 1; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '<') {
      return std::string_view::npos;
    }
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return body[i - 1] == '/' ? std::string_view::npos : i;
    }
  }
  return std::string_view::npos;
}

// The first "</qualifiedName" from `from` that white space and ">" close.
size_t FindEndTag(std::string_view body, std::string_view qualifiedName, size_t from) {
  for (size_t open = body.find("</", from); open != std::string_view::npos;
       open = body.find("</", open + 2)) {
    if (body.substr(open + 2, qualifiedName.size()) != qualifiedName) {
      continue;
    }
    size_t i = open + 2 + qualifiedName.size();
    while (i < body.size() && IsXmlSpace(body[i])) {
      ++i;
    }
    if (i < body.size() && body[i] == '>') {
      return open;
    }
  }
  return std::string_view::npos;
}

// Standard clients choose their own namespace prefix for the operation (ns0:, ns1:, or a
// default namespace), write their parameters with attributes such as xsi:type or with a
// prefix, and wrap base64 in lines; all of these are valid SOAP 1.1 for the same call. The
// search keeps the order of the tagged search: first operation element, then the first
// parameter start tag after it, wherever it stands.
std::optional<std::string_view> FindElementOfAnyPrefix(std::string_view body,
                                                       std::string_view name) {
  const size_t operation = FindStartTag(body, OperationName, 0);
  if (operation == std::string_view::npos) {
    return std::nullopt;
  }
  size_t start = FindStartTag(body, name, operation + 1);
  size_t close = std::string_view::npos;
  while (start != std::string_view::npos &&
         (close = StartTagClose(body, start)) == std::string_view::npos) {
    start = FindStartTag(body, name, start + 1);
  }
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view qualifiedName = *TagName(body, start);
  const size_t end = FindEndTag(body, qualifiedName, close + 1);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return body.substr(close + 1, end - close - 1);
}

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Magnitudes beyond this are all out of the 32-bit range, so growth stops there and the
// conversion cannot overflow.
constexpr int64_t MagnitudeCap = int64_t{1} << 33;

// Leading white space, an optional sign directly followed by a digit, then decimal digits up
// to the first other character.
int64_t ConvertDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    if (magnitude < MagnitudeCap) {
      magnitude = magnitude * 10 + (text[i] - '0');
    }
  }
  return negative ? -magnitude : magnitude;
}

uint8_t NetIdByte(std::string_view part) {
  const int64_t value = ConvertDecimal(part);
  if (value < INT32_MIN || value > INT32_MAX) {
    return 0;
  }
  return static_cast<uint8_t>(value);
}

template <ElementFinder Finder>
bool ReadText(std::string_view body, std::string_view name, const Finder& find, std::string& text) {
  const auto found = find(body, name);
  if (!found) {
    return false;
  }
  try {
    text.assign(*found);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

template <ElementFinder Finder>
bool ReadNumber32(std::string_view body, std::string_view name, const Finder& find,
                  int32_t& field) {
  const auto found = find(body, name);
  if (!found) {
    return false;
  }
  field = static_cast<int32_t>(ConvertDecimal(*found));
  return true;
}

template <ElementFinder Finder>
bool ReadNumber16(std::string_view body, std::string_view name, const Finder& find,
                  uint16_t& field) {
  const auto found = find(body, name);
  if (!found) {
    return false;
  }
  field = static_cast<uint16_t>(ConvertDecimal(*found));
  return true;
}

template <ElementFinder Finder>
bool ReadNetId(std::string_view body, const Finder& find, std::array<uint8_t, 6>& netId) {
  const auto found = find(body, "netId");
  if (!found) {
    return false;
  }
  netId.fill(0);
  std::string_view rest = *found;
  // A dot at the very end adds no part.
  for (size_t index = 0; index < netId.size() && !rest.empty(); ++index) {
    const size_t dot = rest.find('.');
    netId[index] = NetIdByte(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return true;
}

// The reader allocates only inside the element search, where running out of memory makes
// the element count as missing.
template <ElementFinder Finder>
ResultCode ReadParameters(std::string_view body, const Finder& find, ReadWriteRequest& request) {
  request = ReadWriteRequest{};
  if (!ReadNetId(body, find, request.netId) || !ReadNumber16(body, "nPort", find, request.nPort)) {
    return InvalidSoapMessage;
  }
  int32_t indexGroup = 0;
  if (!ReadNumber32(body, "indexGroup", find, indexGroup)) {
    return InvalidSoapMessage;
  }
  request.indexGroup = static_cast<uint32_t>(indexGroup);
  if (!ReadNumber32(body, "indexOffset", find, request.indexOffset) ||
      !ReadNumber32(body, "cbRdLen", find, request.cbRdLen)) {
    return InvalidSoapMessage;
  }
  if (!ReadText(body, "pwrData", find, request.pwrData)) {
    return InvalidWriteBuffer;
  }
  return Success;
}

} // namespace

bool ExtractElementText(std::string_view body, std::string_view name, std::string& text) {
  return ReadText(body, name, FindTaggedText, text);
}

bool ExtractNumber32(std::string_view body, std::string_view name, int32_t& field) {
  return ReadNumber32(body, name, FindTaggedText, field);
}

bool ExtractNumber16(std::string_view body, std::string_view name, uint16_t& field) {
  return ReadNumber16(body, name, FindTaggedText, field);
}

bool ExtractNetId(std::string_view body, std::array<uint8_t, 6>& netId) {
  return ReadNetId(body, FindTaggedText, netId);
}

ResultCode ParseTaggedReadWriteRequest(std::string_view body, ReadWriteRequest& request) {
  const TaggedTexts texts = FindParameterTexts(body);
  const auto find = [&texts](std::string_view /*body*/, std::string_view name) {
    const auto at = std::find(ParameterNames.begin(), ParameterNames.end(), name);
    return texts[static_cast<size_t>(at - ParameterNames.begin())];
  };
  return ReadParameters(body, find, request);
}

// A body that the tagged search reads keeps that record, so every client that worked before
// gets the same answer; only where it fails are the wider forms of standard clients read.
ResultCode ParseReadWriteRequest(std::string_view body, ReadWriteRequest& request) {
  if (ParseTaggedReadWriteRequest(body, request) == Success) {
    return Success;
  }
  const ResultCode code = ReadParameters(body, FindElementOfAnyPrefix, request);
  if (code == Success && HoldsXmlSpace(request.pwrData)) {
    std::erase_if(request.pwrData, [](char c) { return IsXmlSpace(c); });
  }
  return code;
}

} // namespace kvr
