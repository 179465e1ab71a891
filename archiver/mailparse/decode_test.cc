// Quoted-printable, base64 and encoded words.

#include <gtest/gtest.h>

#include <string>

#include "mailparse/mailparse.h"

namespace {

using namespace std::string_literals;

TEST(DecodeQuotedPrintable, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      {"a=3Db", "a=b"}, {"a=\nb", "ab"},        {"a=\r\nb", "ab"},
      {"=41=42", "AB"}, {"=c3=a9", "\xc3\xa9"}, {"=4", "=4"},
      {"=G1", "=G1"},   {"a=", "a="},           {"a=\rb", "a=\rb"},
      {"==41", "=A"},   {"=00x", "\0x"s},       {"trailing  \nspace\t\n", "trailing  \nspace\t\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_quoted_printable(c.in), c.out) << c.in;
}

TEST(DecodeBase64, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      {"SGVsbG8=", "Hello"},
      {"SGVsbG8=\r\n", "Hello"},
      {"SGVs\nbG8h\n", "Hello!"},
      {"SGVs\n\nbG8h", "Hello!"},
      // An unpadded final group decodes to nothing; decoding stops at the
      // first bad line and keeps what came before.
      {"SGVsbG8", ""},
      {"SGVs\nbG*h\nbG8h", "Hel"},
      // Each line is decoded on its own, padding included.
      {"SGVs\nbG8=\nbG8h", "Hellolo!"},
      {"SGVs\nbG8=x\nbG8h", "Hel"},
      {"", ""},
      {"\0\0\0"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.in), c.out) << c.in;
}

TEST(DecodeBase64, LinesOfAnyLength) {
  std::string plain, encoded;
  for (int i = 0; i < 3 * 57; ++i) plain += static_cast<char>('A' + i % 26);
  // Three lines of 76 characters.
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto encode = [&](std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
      const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                         (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                         static_cast<unsigned char>(bytes[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    return out;
  };
  for (int line = 0; line < 3; ++line) encoded += encode(plain.substr(line * 57, 57)) + "\n";
  EXPECT_EQ(decode_base64(encoded), plain);

  // One line of 64 KiB.
  std::string big;
  for (int i = 0; i < 3 * 21846; ++i) big += static_cast<char>(i * 7);
  EXPECT_EQ(decode_base64(encode(big)), big);
}

TEST(DecodeEncodedWords, Cases) {
  struct {
    std::string in, out;
  } cases[] = {
      {"=?ISO-8859-1?Q?Caf=E9?=", "Caf\xc3\xa9"},
      {"=?utf-8?B?SGVsbG8=?=", "Hello"},
      {"=?UTF-8?b?SGVsbG8=?=", "Hello"},
      {"=?utf-8?Q?Hello_World?=", "Hello World"},
      {"=?utf-8?q?a=5Fb?=", "a_b"},
      {"Re: =?utf-8?Q?a?= =?utf-8?Q?b?=", "Re: a b"},
      {"=?koi8-r?B?8NLJ18XU?=", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"=?utf-8?X?abc?=", "X?abc"},
      {"=?utf-8?Q?abc", "=?utf-8?Q?abc"},
      {"a=b", "a=b"},
      {"=?utf-8", "=?utf-8"},
      {"=?", "=?"},
      {"x =?a?Q?", "x =?a?Q?"},
      {"", ""},
      // An unknown charset has its decoded bytes read as UTF-8; a language
      // suffix makes the charset unknown.
      {"=?x-unknown?Q?caf=E9?=", "caf\xef\xbf\xbd"},
      {"=?x-unknown?Q?caf=C3=A9?=", "caf\xc3\xa9"},
      {"=?iso-8859-1*fr?Q?caf=E9?=", "caf\xef\xbf\xbd"},
      // Broken base64 decodes to nothing; the text around it stays.
      {"a =?utf-8?B?SGV*bG8=?= b", "a  b"},
      {"=?utf-8?B?SGVsbG8?=", ""},
      // A B word is cut at its first white space.
      {"=?utf-8?B?SGVs bG8=?=", "Hel"},
      // Bytes invalid in the named charset give U+FFFD.
      {"=?shift_jis?B?gg==?=", "\xef\xbf\xbd"},
      // Adjacent words of one charset are converted together, so that a
      // character split over two of them survives; white space between
      // words is text, and so is a change of charset.
      {"=?utf-8?Q?caf=C3?==?UTF-8?Q?=A9!?=", "caf\xc3\xa9!"},
      {"=?utf-8?Q?=C3?= =?utf-8?Q?=A9?=", "\xef\xbf\xbd \xef\xbf\xbd"},
      {"=?iso-8859-1?Q?=E9?==?koi8-r?Q?=F0?=", "\xc3\xa9\xd0\x9f"},
      // Raw bytes around the words are read as UTF-8.
      {"Caf\xe9 =?utf-8?Q?ok?= caf\xc3\xa9", "Caf\xef\xbf\xbd ok caf\xc3\xa9"},
      {"=?utf-8?X?\xff?=", "X?\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_encoded_words(c.in), c.out) << c.in;
}

}  // namespace
