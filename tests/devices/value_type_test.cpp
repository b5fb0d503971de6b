/*
 * Checks how parameter values pass between text and bytes, and how the table that declares
 * parameters is read. The value tests walk through lists of cases: EncodeValueText must give the
 * exact bytes for a type and size or refuse, and ShowValue must pick a readable form for stored
 * bytes. The table tests hand ParseParameterTable a whole text and compare either the definitions,
 * whose defaults are already encoded, or the error. No state is shared, so the tests can run in
 * any order.
 */
#include "devices/kvrapi/parameter_table.h"
#include "wire/value_type.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

// An empty optional in bytes means the text must be refused. That differs from an empty string,
// which is a successful encoding of zero bytes, as for the empty Text case.
struct EncodeCase {
  ValueType type;
  uint32_t size;
  std::string text;
  std::optional<std::string> bytes;
};

// Numbers come out low byte first, so 0x1234 as U16 gives 34 12. Text may be shorter than its size
// and is not padded, while Bytes needs exactly two hex digits per byte: with size 2, "0aFf" passes
// and "0a" is refused.
TEST(ValueType, EncodesTextsByTypeAndRefusesWhatDoesNotFit) {
  // Byte strings with zeros in them need the explicit length, because construction from a bare
  // literal would stop at the first zero. 21.5 as F32 is 1.34375 times 16, or 0x41ac0000, hence 00
  // 00 ac 41.
  const EncodeCase cases[] = {
      {ValueType::U8, 1, "255", std::string("\xff", 1)},
      {ValueType::U8, 1, "256", std::nullopt},
      {ValueType::U8, 1, "-1", std::nullopt},
      {ValueType::U8, 1, "", std::nullopt},
      {ValueType::U8, 1, "12x", std::nullopt},
      {ValueType::U16, 2, "0x1234", std::string("\x34\x12", 2)},
      {ValueType::U32, 4, "-0", std::string(4, '\0')},
      {ValueType::I8, 1, "-128", std::string("\x80", 1)},
      {ValueType::I8, 1, "-129", std::nullopt},
      {ValueType::I8, 1, "128", std::nullopt},
      {ValueType::I32, 4, "-2", std::string("\xfe\xff\xff\xff", 4)},
      {ValueType::I64, 8, "-9223372036854775808", std::string("\0\0\0\0\0\0\0\x80", 8)},
      {ValueType::U64, 8, "18446744073709551615", std::string(8, '\xff')},
      {ValueType::F32, 4, "21.5", std::string("\x00\x00\xac\x41", 4)},
      {ValueType::F32, 4, "warm", std::nullopt},
      {ValueType::F64, 8, "1", std::string("\0\0\0\0\0\0\xf0\x3f", 8)},
      {ValueType::Text, 4, "abcd", std::string("abcd")},
      {ValueType::Text, 4, "abcde", std::nullopt},
      {ValueType::Text, 4, "", std::string()},
      {ValueType::Bytes, 2, "0aFf", std::string("\x0a\xff", 2)},
      {ValueType::Bytes, 2, "0a", std::nullopt},
      {ValueType::Bytes, 2, "0g00", std::nullopt},
      {ValueType::Bytes, 2, "0a0", std::nullopt},
  };
  for (const EncodeCase& c : cases) {
    // Comparing optionals catches both mistakes: a text wrongly accepted and a text wrongly
    // refused.
    EXPECT_EQ(EncodeValueText(c.type, c.size, c.text), c.bytes)
        << ValueTypeName(c.type) << " " << c.text;
  }
}

// An empty type stands for data whose type is not known; the form then depends on the bytes alone.
struct ShowCase {
  const char* what;
  std::optional<ValueType> type;
  std::string data;
  ShownValue shown;
};

// A typed number becomes Number only if its size fits and it is finite: NaN and infinity turn into
// Text, and a U16 of one byte falls back to Hex. Without a type, printable bytes show as Text, and
// binary or empty data as Hex.
TEST(ValueType, ShowsStoredBytesAsPeopleReadThem) {
  // The u32 case reads 04 03 02 01 as 0x01020304, which is 16909060 in decimal.
  const ShowCase cases[] = {
      {"u32", ValueType::U32, std::string("\x04\x03\x02\x01", 4), {ValueForm::Number, "16909060"}},
      {"i16", ValueType::I16, std::string("\xfe\xff", 2), {ValueForm::Number, "-2"}},
      {"f32", ValueType::F32, std::string("\x00\x00\xac\x41", 4), {ValueForm::Number, "21.5"}},
      {"f64 NaN is no number",
       ValueType::F64,
       std::string("\0\0\0\0\0\0\xf8\x7f", 8),
       {ValueForm::Text, "nan"}},
      {"f32 -inf", ValueType::F32, std::string("\x00\x00\x80\xff", 4), {ValueForm::Text, "-inf"}},
      {"a number of the wrong size",
       ValueType::U16,
       std::string("\x01", 1),
       {ValueForm::Hex, "01"}},
      {"text", ValueType::Text, "Hall 3", {ValueForm::Text, "Hall 3"}},
      {"text with a control byte", ValueType::Text, "a\nb", {ValueForm::Text, "a\nb"}},
      {"bytes that happen to print", ValueType::Bytes, "AB", {ValueForm::Hex, "4142"}},
      {"no type, printable", std::nullopt, "AB", {ValueForm::Text, "AB"}},
      {"no type, binary", std::nullopt, std::string("\x00\xff", 2), {ValueForm::Hex, "00ff"}},
      {"no type, empty", std::nullopt, "", {ValueForm::Hex, ""}},
  };
  for (const ShowCase& c : cases) {
    EXPECT_EQ(ShowValue(c.type, c.data), c.shown) << c.what;
  }
}

// Blank lines, comment lines, leading spaces and a carriage return before the newline must not
// disturb the fields. Quotes keep the outer spaces of a default, and subindexes are hexadecimal,
// so 0a is 10.
TEST(ParameterTable, ReadsDeclarationsWithCommentsQuotesAndHexAddresses) {
  auto table = ParseParameterTable("# comment\n"
                                   "\n"
                                   "site.name  2000:0a  text  8  rw  \" a b \"\r\n"
                                   "  gain     5fff:ff  i16   2  ro  -3\n"
                                   "empty      2000:0b  text  8  rw  \"\"\n");
  ASSERT_EQ(table.error, "");
  ASSERT_EQ(table.parameters.size(), 3u);
  const ParameterDefinition& site = table.parameters[0];
  EXPECT_EQ(site.name, "site.name");
  EXPECT_EQ(site.address, (ObjectAddress{0x2000, 0x0a, 0}));
  EXPECT_TRUE(site.writable);
  EXPECT_EQ(site.defaultValue, " a b ");
  const ParameterDefinition& gain = table.parameters[1];
  EXPECT_EQ(gain.address, (ObjectAddress{0x5fff, 0xff, 0}));
  EXPECT_EQ(gain.type, ValueType::I16);
  EXPECT_FALSE(gain.writable);
  // -3 in 16 bits is 0xfffd, stored as fd ff.
  EXPECT_EQ(gain.defaultValue, std::string("\xfd\xff", 2));
  EXPECT_EQ(table.parameters[2].defaultValue, "");
}

// Only brackets outside quotes are a unit, so the quoted "[x]" stays a default. Empty brackets
// give the same empty unit as none at all, and a unit of 32 characters is still accepted; the next
// test refuses 33.
TEST(ParameterTable, TakesAnOptionalUnitInBracketsBeforeTheDefault) {
  auto table = ParseParameterTable("set_point-2  2000:01  f32   4  rw  [°C]  21.5\n"
                                   "label        2000:02  text  8  rw  \"[x]\"\n"
                                   "count        2000:03  u8    1  ro  [] 3\n"
                                   "long.unit    2000:04  u8    1  ro  [" +
                                   std::string(32, 'u') + "] 3\n");
  ASSERT_EQ(table.error, "");
  ASSERT_EQ(table.parameters.size(), 4u);
  EXPECT_EQ(table.parameters[0].unit, "°C");
  EXPECT_EQ(table.parameters[0].defaultValue, std::string("\x00\x00\xac\x41", 4));
  EXPECT_EQ(table.parameters[1].unit, "");
  EXPECT_EQ(table.parameters[1].defaultValue, "[x]");
  EXPECT_EQ(table.parameters[2].unit, "");
  EXPECT_EQ(table.parameters[3].unit, std::string(32, 'u'));
}

TEST(ParameterTable, NamesTheLineAndTheProblemOfABadDeclaration) {
  // Several cases sit just past a limit: 1fff and 6000 are refused while the tests above accept
  // 2000 and 5fff. A missing default counts as an empty one and so does not fit a u8, whereas a
  // missing access field gives the "expected" error.
  const std::pair<std::string, std::string> cases[] = {
      {"a 2000:01 u8 1 rw", "line 2: default does not fit"},
      {"a 2000:01 u8 1", "line 2: expected"},
      {"a 2000 u8 1 rw 0", "line 2: address"},
      {"a 2000:100 u8 1 rw 0", "line 2: address"},
      {"a 1fff:01 u8 1 rw 0", "line 2: index lies outside"},
      {"a 6000:01 u8 1 rw 0", "line 2: index lies outside"},
      {"a 2000:01 u24 3 rw 0", "line 2: unknown type"},
      {"a 2000:01 u16 1 rw 0", "line 2: size does not match"},
      {"a 2000:01 text 0 rw x", "line 2: size is not"},
      {"a 2000:01 text 65537 rw x", "line 2: size is not"},
      {"a 2000:01 u8 1 wo 0", "line 2: access"},
      {"a 2000:01 u8 1 rw 300", "line 2: default does not fit"},
      {"first 2100:01 u8 1 rw 0", "line 2: address declared twice"},
      {"first 2000:02 u8 1 rw 0", "line 2: name declared twice"},
      {"2nd 2000:02 u8 1 rw 0", "line 2: name does not start"},
      {"mode=2 2000:02 u8 1 rw 0", "line 2: name does not start"},
      {"a:b 2000:02 u8 1 rw 0", "line 2: name does not start"},
      {std::string(65, 'n') + " 2000:02 u8 1 rw 0", "line 2: name does not start"},
      {"a 2000:02 u8 1 rw [deg C] 0", "line 2: unit is not"},
      {"a 2000:02 u8 1 rw [ms 0", "line 2: unit is not"},
      {"a 2000:02 u8 1 rw [a]b] 0", "line 2: unit is not"},
      {"a 2000:02 u8 1 rw [" + std::string(33, 'u') + "] 0", "line 2: unit is not"},
  };
  for (const auto& [line, error] : cases) {
    auto table = ParseParameterTable("first 2100:01 u8 1 rw 0\n" + line + "\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the message may go on after it.
    EXPECT_EQ(table.error.rfind(error, 0), 0u) << line << " gave: " << table.error;
    // One bad line discards the whole table, including the valid declaration before it.
    EXPECT_TRUE(table.parameters.empty()) << line;
  }
}

} // namespace
} // namespace kvr
