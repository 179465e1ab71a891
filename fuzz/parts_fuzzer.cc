// A whole mail file through the page's handling of its MIME parts: the
// walk, the page's text (HTML-only mails through the HTML parser), each
// attachment decoded and named, and content_html built from the text.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "fuzz_support.h"
#include "mailparse_setup.h"
#include "pages/attachments.h"
#include "pages/content_html.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_mailparse();
  open_html_parser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::exact_copy copy(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view mail = copy.view();
  const std::optional<header_bounds> bounds = find_header_bounds(mail);
  if (!bounds) return 0;
  const mime_structure parts = walk_mime_parts(mail, *bounds);
  FUZZ_CHECK(parts.attachments.size() <= max_mime_leaves);

  for (const mime_leaf& part : parts.attachments) {
    // Every part is a view into the mail.
    FUZZ_CHECK(part.content.empty() ||
               (part.content.data() >= mail.data() &&
                part.content.data() + part.content.size() <= mail.data() + mail.size()));
    size_t decoded = 0;
    decode_part(part, [&](std::string_view piece) {
      decoded += piece.size();
      return true;
    });
    FUZZ_CHECK(decoded <= part.content.size());
  }

  // Names: never empty, never a path or a hidden file, bounded, UTF-8, and
  // unique ignoring ASCII case.
  std::unordered_set<std::string> seen;
  for (const attachment_name& file : attachment_names(parts.attachments)) {
    FUZZ_CHECK(!file.name.empty() && file.name.size() <= 108);
    FUZZ_CHECK(file.name.find_first_of("/\\") == std::string::npos);
    FUZZ_CHECK(file.name.front() != '.');
    FUZZ_CHECK(fuzz::is_utf8(file.name));
    std::string key = file.name;
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    FUZZ_CHECK(seen.insert(key).second);
  }

  const std::string text = mail_page_text(mail, *bounds, parts);
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  const std::string html = content_html(text);
  FUZZ_CHECK(html.size() >= text.size());
  return 0;
}
