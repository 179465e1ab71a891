// A whole mail file through the page's path: header block, then the body
// decoded for display (multipart nesting, transfer decoding, conversion).

#include <cstdint>

#include "fuzz_support.h"
#include "mailparse_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_mailparse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view mail(reinterpret_cast<const char*>(data), size);
  const std::optional<header_bounds> bounds = find_header_bounds(mail);
  if (!bounds) return 0;
  parsed_mail record;
  read_header_block(mail, bounds->header_end, body_header_table, record, nullptr);
  std::string_view rest = mail.substr(bounds->body_start);
  const fuzz::exact_copy body(rest.substr(0, rest.find('\0')));

  const std::string text = decode_mail_body(body.view(), record);
  // The displayed text ends at the first NUL that decoding produced.
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(fuzz::is_utf8(text));
  return 0;
}
