#include "soap/request_reader.h"

#include "base/text_escapes.h"
#include "base/utf.h"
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
concept ElementFinder = std::is_invocable_r_v<std::optional<std::string_view>, Finder&,
                                              std::string_view, std::string_view>;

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

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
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

constexpr std::string_view CdataStart = "<![CDATA[";
constexpr std::string_view CdataEnd = "]]>";

// Markup that holds no element: comments, CDATA sections and processing instructions, with
// the text that ends each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> OtherMarkup = {{
    {"<!--", "-->"},
    {CdataStart, CdataEnd},
    {"<?", "?>"},
}};

// Past the comment, CDATA section or processing instruction that opens at `open`: the
// position after its end, npos when it never ends, or `open` itself when none opens there.
size_t PastOtherMarkup(std::string_view body, size_t open) {
  const std::string_view rest = body.substr(open);
  for (const auto& [opening, closing] : OtherMarkup) {
    if (rest.starts_with(opening)) {
      const size_t end = body.find(closing, open + opening.size());
      return end == std::string_view::npos ? end : end + closing.size();
    }
  }
  return open;
}

// The next "<" from `from` that opens a tag, passing over the markup that holds none; npos
// when there is none, or when such markup never ends.
size_t NextTag(std::string_view body, size_t from) {
  for (size_t open = body.find('<', from); open != std::string_view::npos;) {
    const size_t past = PastOtherMarkup(body, open);
    if (past == open) {
      return open;
    }
    if (past == std::string_view::npos) {
      return past;
    }
    open = body.find('<', past);
  }
  return std::string_view::npos;
}

// The qualified name of the start tag opening at `open`, when it is followed by one of the
// characters that may end it; declarations have none.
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
  for (size_t open = NextTag(body, from); open != std::string_view::npos;
       open = NextTag(body, open + 1)) {
    const auto qualifiedName = TagName(body, open);
    if (qualifiedName && HasLocalName(*qualifiedName, name)) {
      return open;
    }
  }
  return std::string_view::npos;
}

struct StartTagEnd {
  size_t close = std::string_view::npos; // the ">" that closes the tag
  bool empty = false;                    // an empty-element tag, closed by "/>"
};

// The end of the start tag opening at `open`, past attributes; no close for a tag that a "<"
// breaks off (no attribute value may hold one) or that never closes.
StartTagEnd FindStartTagEnd(std::string_view body, size_t open) {
  char quote = 0;
  for (size_t i = open + 1; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '<') {
      return {};
    }
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return {i, body[i - 1] == '/'};
    }
  }
  return {};
}

// Whether the tag opening at `open` is "</qualifiedName" closed by white space and ">".
bool IsEndTag(std::string_view body, size_t open, std::string_view qualifiedName) {
  if (!body.substr(open + 1).starts_with('/') ||
      body.substr(open + 2, qualifiedName.size()) != qualifiedName) {
    return false;
  }
  size_t i = open + 2 + qualifiedName.size();
  while (i < body.size() && IsXmlSpace(body[i])) {
    ++i;
  }
  return i < body.size() && body[i] == '>';
}

struct ContentEnd {
  size_t endTag = std::string_view::npos; // the "<" of the end tag
  bool holdsMarkup = false;               // a "<" before it: a comment, a section, a tag
};

// The end tag of qualifiedName after the content that starts at `from`, past the comments,
// CDATA sections and processing instructions in it.
ContentEnd FindContentEnd(std::string_view body, std::string_view qualifiedName, size_t from) {
  ContentEnd found;
  for (size_t open = body.find('<', from); open != std::string_view::npos;
       open = body.find('<', open + 1)) {
    const size_t past = PastOtherMarkup(body, open);
    if (past == std::string_view::npos) {
      return {};
    }
    if (past == open && IsEndTag(body, open, qualifiedName)) {
      found.endTag = open;
      return found;
    }
    found.holdsMarkup = true;
    open = past == open ? open : past - 1;
  }
  return {};
}

// The references of XML's own entities.
constexpr std::array<std::pair<std::string_view, char>, 5> EntityReferences = {{
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&amp;", '&'},
    {"&quot;", '"'},
    {"&apos;", '\''},
}};

// A code point that XML allows in a document.
bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The character of the character reference at the start of `text` ("&#54;", "&#xA;") and the
// reference's length; nothing when it is no reference to a character XML allows.
std::optional<std::pair<uint32_t, size_t>> CharacterReference(std::string_view text) {
  if (!text.starts_with("&#")) {
    return std::nullopt;
  }
  const bool hex = text.substr(2).starts_with('x');
  const unsigned base = hex ? 16 : 10;
  uint32_t value = 0;
  const size_t firstDigit = hex ? 3 : 2;
  size_t i = firstDigit;
  for (; i < text.size() && text[i] != ';'; ++i) {
    const int digit = hex ? HexDigitValue(text[i]) : IsDigit(text[i]) ? text[i] - '0' : -1;
    if (digit < 0 || value > 0x10FFFF) {
      return std::nullopt;
    }
    value = value * base + static_cast<uint32_t>(digit);
  }
  if (i == firstDigit || i == text.size() || !IsXmlChar(value)) {
    return std::nullopt;
  }
  return std::pair{value, i + 1};
}

// Appends the reference at the start of `text`, decoded, and returns its length; a "&" that
// begins no reference XML knows is taken as it stands.
size_t AppendReference(std::string& out, std::string_view text) {
  for (const auto& [reference, c] : EntityReferences) {
    if (text.starts_with(reference)) {
      out += c;
      return reference.size();
    }
  }
  if (const auto character = CharacterReference(text)) {
    AppendUtf8(out, character->first);
    return character->second;
  }
  out += '&';
  return 1;
}

// The text of an element's content as XML reads it: references decoded, CDATA sections as
// they stand, comments and processing instructions left out. The content is whole: every
// comment, section and instruction in it ends inside it.
void AppendContentText(std::string& out, std::string_view content) {
  out.reserve(out.size() + content.size());
  // The next "&" and "<" from `at`, each found again only once `at` has passed it: one
  // search per character is far quicker than a look at every byte.
  size_t reference = content.find('&');
  size_t markup = content.find('<');
  size_t at = 0;
  while (at < content.size()) {
    reference = reference < at ? content.find('&', at) : reference;
    markup = markup < at ? content.find('<', at) : markup;
    const size_t special = std::min(reference, markup);
    out.append(content.substr(at, special - at));
    if (special == std::string_view::npos) {
      return;
    }
    if (special == reference) {
      at = special + AppendReference(out, content.substr(special));
      continue;
    }
    const size_t past = PastOtherMarkup(content, special);
    if (past == special) {
      out += '<';
      at = special + 1;
      continue;
    }
    if (content.substr(special).starts_with(CdataStart)) {
      const size_t text = special + CdataStart.size();
      out.append(content.substr(text, past - CdataEnd.size() - text));
    }
    at = past;
  }
}

struct ParameterTag {
  size_t open = std::string_view::npos; // the "<" of its start tag
  StartTagEnd end;
};

// The start tag of the parameter: the first one named so after the operation's start tag,
// in any prefix, that closes.
ParameterTag FindParameterTag(std::string_view body, std::string_view name) {
  const size_t operation = FindStartTag(body, OperationName, 0);
  if (operation == std::string_view::npos) {
    return {};
  }
  for (size_t open = FindStartTag(body, name, operation + 1); open != std::string_view::npos;
       open = FindStartTag(body, name, open + 1)) {
    const StartTagEnd end = FindStartTagEnd(body, open);
    if (end.close != std::string_view::npos) {
      return {open, end};
    }
  }
  return {};
}

// Whether one of the start tag's attributes is a type, written prefix:type as xsi:type is
// (the namespace the prefix stands for is not looked up). `tag` runs from "<" to ">".
bool NamesItsType(std::string_view tag) {
  size_t at = tag.find_first_of(QualifiedNameEnd, 1);
  while (at < tag.size()) {
    const size_t name = tag.find_first_not_of(" \t\r\n", at);
    if (name == std::string_view::npos || tag[name] == '>' || tag[name] == '/') {
      return false;
    }
    const size_t nameEnd = std::min(tag.find_first_of(" \t\r\n=", name), tag.size());
    const std::string_view attribute = tag.substr(name, nameEnd - name);
    const size_t colon = attribute.find(':');
    if (colon != std::string_view::npos && colon > 0 && attribute.substr(colon + 1) == "type") {
      return true;
    }
    const size_t quote = tag.find_first_of("\"'", nameEnd);
    if (quote == std::string_view::npos) {
      return false;
    }
    at = tag.find(tag[quote], quote + 1);
    at = at == std::string_view::npos ? at : at + 1;
  }
  return false;
}

// Standard clients choose their own namespace prefix for the operation (ns0:, ns1:, or a
// default namespace), write their parameters with attributes such as xsi:type or with a
// prefix, as empty-element tags when empty, with references or CDATA sections, and wrap
// base64 in lines; all of these are valid SOAP 1.1 for the same call. The search keeps the
// order of the tagged search: first operation element, then the first parameter start tag
// after it, wherever it stands. Texts that need decoding are kept in the finder until its
// next search.
class XmlElementFinder {
public:
  std::optional<std::string_view> operator()(std::string_view body, std::string_view name) {
    const ParameterTag tag = FindParameterTag(body, name);
    if (tag.open == std::string_view::npos) {
      return std::nullopt;
    }
    if (tag.end.empty) {
      return std::string_view{};
    }
    const size_t textStart = tag.end.close + 1;
    const ContentEnd end = FindContentEnd(body, *TagName(body, tag.open), textStart);
    if (end.endTag == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view content = body.substr(textStart, end.endTag - textStart);
    // Most texts hold neither a reference nor markup; a search for the one character is far
    // quicker than a pass over every byte.
    if (!end.holdsMarkup && content.find('&') == std::string_view::npos) {
      return content;
    }
    try {
      decoded_.clear();
      AppendContentText(decoded_, content);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    return decoded_;
  }

private:
  std::string decoded_;
};

// The form of the answer to a call that the wider reading accepted.
AnswerForm WiderAnswerForm(std::string_view body) {
  const ParameterTag tag = FindParameterTag(body, "pwrData");
  const std::string_view startTag = body.substr(tag.open, tag.end.close - tag.open + 1);
  return NamesItsType(startTag) ? AnswerForm::Typed : AnswerForm::Literal;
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
bool ReadText(std::string_view body, std::string_view name, Finder& find, std::string& text) {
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
bool ReadNumber32(std::string_view body, std::string_view name, Finder& find, int32_t& field) {
  const auto found = find(body, name);
  if (!found) {
    return false;
  }
  field = static_cast<int32_t>(ConvertDecimal(*found));
  return true;
}

template <ElementFinder Finder>
bool ReadNumber16(std::string_view body, std::string_view name, Finder& find, uint16_t& field) {
  const auto found = find(body, name);
  if (!found) {
    return false;
  }
  field = static_cast<uint16_t>(ConvertDecimal(*found));
  return true;
}

template <ElementFinder Finder>
bool ReadNetId(std::string_view body, Finder& find, std::array<uint8_t, 6>& netId) {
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
ResultCode ReadParameters(std::string_view body, Finder& find, ReadWriteRequest& request) {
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

ResultCode ReadTaggedTexts(std::string_view body, const TaggedTexts& texts,
                           ReadWriteRequest& request) {
  const auto find = [&texts](std::string_view /*body*/, std::string_view name) {
    const auto at = std::find(ParameterNames.begin(), ParameterNames.end(), name);
    return texts[static_cast<size_t>(at - ParameterNames.begin())];
  };
  return ReadParameters(body, find, request);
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
  return ReadTaggedTexts(body, FindParameterTexts(body), request);
}

// A body that the tagged search reads keeps that record, so every client that worked before
// gets the same answer; only where it fails are the wider forms of standard clients read.
// The form of the answer follows the form of the call, not whether memory ran short while
// its texts were copied.
ResultCode ParseReadWriteRequest(std::string_view body, ReadWriteRequest& request,
                                 AnswerForm& form) {
  form = AnswerForm::Annotated;
  const TaggedTexts texts = FindParameterTexts(body);
  if (ReadTaggedTexts(body, texts, request) == Success) {
    return Success;
  }
  XmlElementFinder find;
  const ResultCode code = ReadParameters(body, find, request);
  if (code != Success) {
    return code;
  }
  if (HoldsXmlSpace(request.pwrData)) {
    std::erase_if(request.pwrData, [](char c) { return IsXmlSpace(c); });
  }
  const bool taggedForm = std::ranges::all_of(texts, [](const auto& text) { return !!text; });
  form = taggedForm ? AnswerForm::Annotated : WiderAnswerForm(body);
  return Success;
}

ResultCode ParseReadWriteRequest(std::string_view body, ReadWriteRequest& request) {
  AnswerForm form = AnswerForm::Annotated;
  return ParseReadWriteRequest(body, request, form);
}

} // namespace kvr
