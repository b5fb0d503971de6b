/*
 * Checks the encoder and both decoders, the lenient one that returns a plain string and the strict
 * one that returns an optional. Tables fix the edge cases by hand, round trips cover arbitrary
 * bytes, and a slow second decoder serves as the reference for random lenient input. The random
 * generators have fixed seeds, so a failure comes back on the next run.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace kvr {
namespace {

using namespace std::string_literals;

// DecodeByAlphabetSearch takes a character's index as its value, so it depends on this order and
// on the padding sign standing at 64.
TEST(Base64AlphabetTest, PositionIsValueAndPaddingIsLast) {
  ASSERT_EQ(Base64Alphabet.size(), 65u);
  EXPECT_EQ(Base64Alphabet[0], 'A');
  EXPECT_EQ(Base64Alphabet[26], 'a');
  EXPECT_EQ(Base64Alphabet[52], '0');
  EXPECT_EQ(Base64Alphabet[62], '+');
  EXPECT_EQ(Base64Alphabet[63], '/');
  EXPECT_EQ(Base64Alphabet[64], '=');
}

TEST(Base64EncodeTest, PadsPartialGroups) {
  // The last row reaches the end of the alphabet: FB EF splits into the values 62, 62 and 60,
  // giving "++8" and one padding sign. The zero byte needs the s suffix, as a plain literal would
  // end at it and be empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\0"s, "AA=="},
      {"\xff\xff\xff", "////"},
      {"\xfb\xef", "++8="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text) << "bytes of length " << bytes.size();
  }
}

TEST(Base64RoundTripTest, EveryByteValueAtEveryGroupPhase) {
  std::string all;
  for (int value = 0; value < 256; ++value) {
    all.push_back(static_cast<char>(value));
  }
  std::mt19937 random(7);
  for (size_t length = 0; length < 40; ++length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
      bytes.push_back(static_cast<char>(random()));
    }
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << "length " << length;
  }
  // Dropping 0, 1 or 2 leading bytes shifts the others to a new place in their groups. The lengths
  // 256, 255 and 254 also leave remainders of 1, 0 and 2, so each padding form occurs; 256 bytes
  // give 258 / 3 * 4 = 344 characters.
  for (size_t phase = 0; phase < 3; ++phase) {
    const std::string bytes = all.substr(phase);
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(Base64Decode(text), bytes);
  }
}

TEST(Base64DecodeTest, LenientRules) {
  // In "Zm9v=A==" the second group starts with a padding sign that counts as zero, so it still
  // yields one zero byte before the third place ends decoding.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      // Missing padding is accepted; a lone last character gives nothing.
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9vZ", "foo"},
      {"Z", ""},
      // Padded and unpadded text give the same bytes.
      {"Zm9vYg==", "foob"},
      {"Zm9vYg", "foob"},
      // The first "=" in the third or fourth place ends decoding, whatever follows.
      {"Zg==Zm9v", "f"},
      {"Zm8=Zm9v", "fo"},
      {"Zg=A", "f"},
      {"Zm9v=A==", "foo\0"s},
      // "=" in the first two places counts as "A".
      {"=m9v", Base64Decode("Am9v")},
      {"Z=9v", Base64Decode("ZA9v")},
      // Leftover bits of a padded group are ignored.
      {"Zh==", "f"},
      {"Zm9=", "fo"},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(Base64Decode(text), bytes) << "text \"" << text << "\"";
  }
}

// The decoder read character by character with an alphabet search, as its rules are stated.
std::string DecodeByAlphabetSearch(const std::string& text) {
  // The whole text is searched before anything is decoded, so a foreign character counts even
  // after the padding that would have ended decoding.
  if (text.find_first_not_of(Base64Alphabet) != std::string::npos) {
    return "";
  }
  std::string bytes;
  // The bound asks for two characters in a group, as one alone carries only six bits and makes no
  // byte.
  for (size_t at = 0; at + 1 < text.size(); at += 4) {
    const auto value = [&](size_t i) {
      return static_cast<unsigned>(Base64Alphabet.find(text[i]));
    };
    // "Zg" has the values 25 and 32, so 25 << 2 | 32 >> 4 is 102, an "f". The masks make a padding
    // sign count as zero: its index 64 becomes 256 when shifted left by 2, and 4 when shifted
    // right by 4, and neither leaves a bit behind.
    bytes.push_back(static_cast<char>((value(at) << 2 | (value(at + 1) >> 4 & 3)) & 0xFF));
    if (at + 2 >= text.size()) {
      break;
    }
    if (text[at + 2] == '=') {
      break;
    }
    bytes.push_back(static_cast<char>((value(at + 1) << 4 | value(at + 2) >> 2) & 0xFF));
    if (at + 3 >= text.size()) {
      break;
    }
    if (text[at + 3] == '=') {
      break;
    }
    bytes.push_back(static_cast<char>((value(at + 2) << 6 | value(at + 3)) & 0xFF));
  }
  return bytes;
}

TEST(Base64DecodeTest, AgreesWithAlphabetSearchOnMixedTexts) {
  const std::string pool = "AZaz09+/====-\n";
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 13, which is up to three full groups and one character over.
    std::string text(random() % 14, ' ');
    for (char& c : text) {
      // Foreign characters are rare so that most texts decode.
      c = pool[random() % (random() % 16 == 0 ? pool.size() : pool.size() - 3)];
    }
    ASSERT_EQ(Base64Decode(text), DecodeByAlphabetSearch(text)) << "text \"" << text << "\"";
  }
}

TEST(Base64DecodeTest, AnyForeignCharacterEmptiesTheResult) {
  const std::string foreign[] = {" ", "\r", "\n", "\t", "-", "_", "\0"s, "\x80", "\xff", "!"};
  for (const std::string& bad : foreign) {
    // Puts the bad byte first, inside a group, last, right after the padding, and after text that
    // follows the padding.
    for (const std::string& text :
         {bad + "Zm9v", "Zm" + bad + "9v", "Zm9v" + bad, "Zg==" + bad, "Zg==Zm9v" + bad}) {
      EXPECT_EQ(Base64Decode(text), "") << "byte " << int(static_cast<uint8_t>(bad[0]));
    }
  }
}

TEST(Base64DecodeTest, WrappedLinesAreForeign) {
  std::string wrapped = Base64Encode(std::string(100, 'x'));
  // 100 bytes encode to 136 characters, so the break at 76 falls inside the text.
  wrapped.insert(76, "\r\n");
  EXPECT_EQ(Base64Decode(wrapped), "");
}

TEST(Base64DecodeTest, LargeTextsOfAnyBytesEndQuickly) {
  EXPECT_EQ(Base64Decode(std::string(10 << 20, '\x80')), "");
  EXPECT_EQ(Base64Decode(std::string(10 << 20, '\0')), "");
  // The first two signs count as zeros and give one byte, then the third ends decoding, however
  // much follows.
  EXPECT_EQ(Base64Decode(std::string(10 << 20, '=')), "\0"s);
  EXPECT_EQ(Base64Decode(std::string(10 << 20, 'A')), std::string((10 << 20) / 4 * 3, '\0'));
}

TEST(Base64DecodeStrictTest, TakesRfc4648TextOnly) {
  // The optional keeps a refused text apart from an empty one, which is valid and decodes to no
  // bytes.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjZA==", "abcd"},
      {"AA==", "\0"s},
      // Bits that the padding leaves over are ignored, as by the lenient decoder.
      {"YR==", "a"},
      {"YQ", std::nullopt},
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},
      {"====", std::nullopt},
      {"YQ=A", std::nullopt},
      {"=WJj", std::nullopt},
      {"YQ==YWJj", std::nullopt},
      {"YW j", std::nullopt},
      {"YWJj\n", std::nullopt},
      {"YW-j", std::nullopt},
      {"YW_j", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(Base64DecodeStrict(text), bytes) << "text \"" << text << "\"";
  }
}

TEST(Base64DecodeStrictTest, EveryEncodingDecodesToItsBytes) {
  std::mt19937 random(19);
  for (int round = 0; round < 2000; ++round) {
    // Lengths from 0 to 39 bring up full groups and both kinds of padding.
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random());
    }
    ASSERT_EQ(Base64DecodeStrict(Base64Encode(bytes)), bytes);
  }
}

} // namespace
} // namespace kvr
