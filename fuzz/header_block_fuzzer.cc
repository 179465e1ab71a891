// A whole mail file: finds its header block and reads it through the mail's
// header table (every handler, the date parser and the encoded-word decoder
// behind From: and Subject:) and through the MIME part's table.

#include <cstdint>
#include <optional>

#include "fuzz_support.h"
#include "mailparse_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_mailparse();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view mail(reinterpret_cast<const char*>(data), size);
  const std::string_view text = mail.substr(0, mail.find('\0'));
  const std::optional<header_bounds> bounds = find_header_bounds(mail);
  if (!bounds) {
    FUZZ_CHECK(text.empty());
    return 0;
  }
  const auto [header_end, body_start] = *bounds;
  FUZZ_CHECK(header_end <= body_start && body_start <= text.size());
  // Between the block and the body: the last header line's end and the
  // first empty line, with or without carriage returns; in a mail that is
  // all header, at most a final line end.
  const std::string_view gap = text.substr(header_end, body_start - header_end);
  const auto has_empty_line = [](std::string_view t) {
    return t.find("\n\n") != std::string_view::npos || t.find("\n\r\n") != std::string_view::npos;
  };
  if (has_empty_line(text)) {
    FUZZ_CHECK(gap == "\n\n" || gap == "\r\n\n" || gap == "\n\r\n" || gap == "\r\n\r\n");
    // The empty line found is the first one.
    const size_t first_lf = header_end + (gap.front() == '\r' ? 1 : 0);
    FUZZ_CHECK(!has_empty_line(text.substr(0, first_lf + 1)));
  } else {
    FUZZ_CHECK(body_start == text.size());
    FUZZ_CHECK(gap.empty() || gap == "\n" || gap == "\r\n" || gap == "\r");
  }

  parsed_mail record;
  read_header_block(mail, header_end, mail_header_table, record, "Malformed header");
  if (const std::string* parent = record.parent_id()) FUZZ_CHECK(parent->size() <= size);
  if (record.name) FUZZ_CHECK(fuzz::is_utf8(*record.name));
  if (record.subject) FUZZ_CHECK(fuzz::is_utf8(*record.subject));

  mime_part part;
  read_header_block(mail, header_end, part_header_table, part, nullptr);
  return 0;
}
