// A mail's body decoded for display: its first text/plain part, or the
// whole body by its transfer encoding, converted to UTF-8.

#include <array>
#include <vector>

#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::skip_space;

namespace {

void handle_part_content_type(std::string_view value, mime_part& part) {
  mailparse_text::read_content_type(value, part.multipart, part.charset, part.boundary,
                                    &part.text_plain);
}

void handle_part_transfer_encoding(std::string_view value, mime_part& part) {
  mailparse_text::read_transfer_encoding(value, part.base64, part.quoted_printable);
}

constexpr std::array<header_handler<mime_part>, 2> part_headers{{
    {"Content-Type:", handle_part_content_type},
    {"Content-Transfer-Encoding:", handle_part_transfer_encoding},
}};

/// A hostile mail could nest multiparts until the stack runs out; a part
/// nested deeper than this is not descended into and counts as a part
/// without usable text.
constexpr int max_mime_depth = 64;

/// The texts between the occurrences of `delimiter` in `body`, each without
/// its leading white space; a closing delimiter (one followed by "--")
/// starts no part. `preamble_end` is set to the first occurrence, npos when
/// there is none.
std::vector<std::string_view> split_parts(std::string_view body, std::string_view delimiter,
                                          size_t& preamble_end) {
  std::vector<std::string_view> parts;
  preamble_end = body.find(delimiter);
  size_t at = preamble_end;
  while (at != std::string_view::npos) {
    const size_t after = at + delimiter.size();
    const size_t next = body.find(delimiter, after);
    if (!body.substr(after).starts_with("--")) {
      const size_t end = next == std::string_view::npos ? body.size() : next;
      parts.push_back(skip_space(body.substr(after, end - after)));
    }
    at = next;
  }
  return parts;
}

/// The decoded text of the first text/plain part of a multipart body,
/// descending into nested multiparts; nullopt when there is none. A missing
/// boundary gives the text "Malformed multipart email". `preamble_end` is
/// set to the position of the first delimiter (npos when there is none).
/// May replace `mail.charset` with the chosen part's.
std::optional<std::string> decode_multipart(std::string_view body, parsed_mail& mail,
                                            const std::optional<std::string>& boundary, int depth,
                                            size_t& preamble_end) {
  preamble_end = std::string_view::npos;
  if (!boundary) return "Malformed multipart email";
  const std::string delimiter = "--" + *boundary;
  for (std::string_view text : split_parts(body, delimiter, preamble_end)) {
    mime_part part;
    const std::optional<header_bounds> bounds = find_header_bounds(text);
    if (!bounds) continue;  // an empty part: no headers, no type
    read_header_block(text, bounds->header_end, part_header_table, part,
                      "Malformed header for mime");
    const std::string_view content = text.substr(bounds->body_start);
    if (part.multipart) {
      if (depth >= max_mime_depth) continue;
      size_t nested_preamble;
      if (std::optional<std::string> found =
              decode_multipart(content, mail, part.boundary, depth + 1, nested_preamble))
        return found;
    }
    if (!part.text_plain) continue;
    if (part.charset) mail.charset = std::move(part.charset);
    if (part.base64) return decode_base64(content);
    if (part.quoted_printable) return decode_quoted_printable(content);
    return std::string(content);
  }
  return std::nullopt;
}

}  // namespace

const header_table<mime_part> part_header_table{part_headers};

std::string decode_mail_body(std::string_view body, parsed_mail& mail) {
  std::optional<std::string> decoded;
  std::string_view source = body;
  if (mail.multipart) {
    size_t preamble_end;
    decoded = decode_multipart(body, mail, mail.boundary, 1, preamble_end);
    // Without a usable part the page shows the text before the first
    // delimiter, the usual notice that the mail is in MIME format.
    if (!decoded && preamble_end != std::string_view::npos) source = body.substr(0, preamble_end);
  } else if (mail.quoted_printable) {
    decoded = decode_quoted_printable(body);
  } else if (mail.base64) {
    decoded = decode_base64(body);
  }
  if (decoded) source = *decoded;
  // The text ends at its first NUL, which decoding may have produced.
  source = source.substr(0, source.find('\0'));
  return mailparse_text::crlf_to_lf(
      convert_to_utf8(source, mail.charset ? mail.charset->c_str() : nullptr));
}
