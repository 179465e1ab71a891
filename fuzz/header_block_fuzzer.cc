// A whole mail file: finds its header block and reads it through the mail's
// header table (every handler, the date parser and the encoded-word decoder
// behind From: and Subject:) and through the MIME part's table.

#include <cstdint>

#include "fuzz_support.h"
#include "mailparse_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_mailparse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view mail(reinterpret_cast<const char*>(data), size);
  const size_t header_end = find_header_end(mail);
  if (header_end == std::string_view::npos) {
    FUZZ_CHECK(mail.substr(0, mail.find('\0')).find("\n\n") == std::string_view::npos);
    return 0;
  }
  // The end found is the first "\n\n", and no NUL comes before it.
  FUZZ_CHECK(mail.substr(header_end, 2) == "\n\n");
  FUZZ_CHECK(mail.substr(0, header_end + 2).find('\0') == std::string_view::npos);
  FUZZ_CHECK(mail.substr(0, header_end + 1).find("\n\n") == std::string_view::npos);

  parsed_mail record;
  read_header_block(mail, header_end, mail_header_table, record, "Malformed header");
  if (const std::string* parent = record.parent_id()) FUZZ_CHECK(parent->size() <= size);

  mime_part part;
  read_header_block(mail, header_end, part_header_table, part, nullptr);
  return 0;
}
