// The transfer decoders and the encoded-word decoder, each followed by a
// conversion to UTF-8 as the body and header paths do. The first byte picks
// the decoder (its two low bits) and the character set (the rest); the
// other bytes are the text.

#include <array>
#include <cstdint>

#include "fuzz_support.h"
#include "mailparse_setup.h"

namespace {

// The character sets opened at start-up, a few spellings they must be
// treated the same by, sets opened on first use (stateful and multi-byte
// ones among them) and a mailer's label for one, the ones that need no
// conversion, and names that iconv must not get or does not know.
constexpr std::array<const char*, 27> charsets{"ISO-8859-1",
                                               "ISO-8859-2",
                                               "ISO-8859-15",
                                               "WINDOWS-1252",
                                               "WINDOWS-1251",
                                               "KOI8-R",
                                               "EUC-JP",
                                               "SHIFT_JIS",
                                               "ISO-2022-JP",
                                               "GB2312",
                                               "GBK",
                                               "BIG5",
                                               "EUC-KR",
                                               "iso-8859-1",
                                               "koi8-r",
                                               "windows-1254",
                                               "UTF-7",
                                               "ISO-2022-KR",
                                               "ks_c_5601-1987",
                                               "utf-8",
                                               "US-ASCII",
                                               "x-unknown",
                                               "",
                                               "ISO-8859",
                                               "UTF-8//IGNORE",
                                               "TSCII",
                                               nullptr};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_mailparse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const fuzz::exact_copy input({reinterpret_cast<const char*>(data) + 1, size - 1});
  const std::string_view text = input.view();

  std::string decoded;
  switch (selector & 3) {
    case 0:
      decoded = decode_quoted_printable(text);
      FUZZ_CHECK(decoded.size() <= text.size());
      break;
    case 1:
      decoded = decode_base64(text);
      FUZZ_CHECK(decoded.size() <= text.size());
      break;
    case 2:
      decoded = decode_encoded_words(text);
      break;
    default:
      decoded = text;
      break;
  }

  const char* charset = charsets[(selector >> 2) % charsets.size()];
  if ((selector & 3) == 2) FUZZ_CHECK(fuzz::is_utf8(decoded));
  const std::string converted = convert_to_utf8(decoded, charset);
  FUZZ_CHECK(fuzz::is_utf8(converted));
  // Each conversion starts from the converter's initial state, so a text
  // left half-way (a shift sequence, a truncated character) must not change
  // the next one.
  FUZZ_CHECK(convert_to_utf8(decoded, charset) == converted);
  return 0;
}
