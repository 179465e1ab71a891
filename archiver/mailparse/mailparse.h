#pragma once
// The mail parser: header blocks, dates, transfer decoders, encoded words,
// character sets and body decoding. This header is the module's whole
// interface; each group names the file that implements it.
//
// All parsing works in place over the caller's bytes (usually a read-only
// mapping of the mail file); views passed in must outlive the call only.
// Every text returned is owned by the caller.

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// --- parsed_mail.cc ---------------------------------------------------------

/// One mail's header data. Only `name` and `subject` are converted to UTF-8;
/// the other texts are the header bytes as found. A fresh record has every
/// text empty (nullopt), every flag clear but `archive`, and `date` 0.
struct parsed_mail {
  std::optional<std::string> charset;   ///< Content-Type charset parameter
  std::optional<std::string> boundary;  ///< Content-Type boundary parameter
  std::optional<std::string> name;      ///< sender's display name, UTF-8
  std::optional<std::string> email;     ///< sender's address
  std::optional<std::string> msgid;     ///< message id without angle brackets
  std::optional<std::string> subject;   ///< subject, UTF-8
  int64_t date = 0;                     ///< seconds since the epoch; 0 until a Date: parses
  std::optional<std::string> listid;    ///< List-Id value
  bool multipart = false;
  bool base64 = false;
  bool quoted_printable = false;
  bool archive = true;                     ///< cleared by any X-No-Archive header
  bool spam = false;                       ///< set by "X-No-Archive: spam"
  std::vector<std::string> references;     ///< References ids, in header order
  std::optional<std::string> in_reply_to;  ///< first In-Reply-To id

  /// The id of the mail this one answers: the last References entry, else
  /// In-Reply-To; nullptr when there is neither. Points into this record.
  const std::string* parent_id() const;
};

// --- header_block.cc ----------------------------------------------------------

/// One row of a header table: the header name with its colon (matched
/// ignoring case) and the handler that gets the value behind the colon.
/// The value is a view that lives for the handler's call only; a handler
/// that keeps a value copies it.
template <class Target>
struct header_handler {
  std::string_view name;
  void (*handle)(std::string_view value, Target& target);
};
template <class Target>
using header_table = std::span<const header_handler<Target>>;

/// Where a header block ends and the body after it begins, as positions in
/// the text searched. The block is the text before `header_end`; its lines
/// end in a line feed or a carriage return and a line feed, the last one
/// at `header_end` (its line end excluded). The body runs from `body_start`.
struct header_bounds {
  size_t header_end;
  size_t body_start;
};

/// Finds the header block of `mail` (a whole mail, or a MIME part after its
/// delimiter line), searched no further than the first NUL byte. The block
/// ends at the first empty line: a line feed, an optional carriage return
/// and a line feed. Without an empty line the whole text before the NUL (or
/// the end) is the block, less one final line end (line feed, carriage
/// return and line feed, or a lone carriage return cut off by the end), and
/// the body is empty. nullopt when there is no byte before the NUL or the
/// end (an invalid mail).
std::optional<header_bounds> find_header_bounds(std::string_view mail);

/// Reads the header block `mail[0 .. header_end]` (header_end as found by
/// find_header_bounds), unfolds it and hands each logical line to the first
/// row of `table` whose name starts it. A carriage return before a line
/// feed belongs to the line end; unfolding drops the line end and keeps the
/// continuation's leading white space. A NUL byte ends a logical line's
/// content. A continuation line with no header before it stops the reading;
/// `stray_warning`, when not null, is then printed as a warning
/// ("archiver: <text>"). Lines matching no row are ignored. Time and memory
/// grow linearly with the block's size, however its headers are folded.
/// Implemented for parsed_mail and mime_part.
template <class Target>
void read_header_block(std::string_view mail, size_t header_end, header_table<Target> table,
                       Target& target, const char* stray_warning);

// --- mail_headers.cc -----------------------------------------------------------

/// The ten handlers of a mail's header block, in matching order: From,
/// Message-id, Subject, Date, List-Id, X-No-Archive, Content-Type,
/// Content-Transfer-Encoding, References, In-Reply-To.
extern const header_table<parsed_mail> mail_header_table;

/// The two rows of mail_header_table that say how the body is encoded
/// (Content-Type and Content-Transfer-Encoding): all that decode_mail_body
/// needs of a mail whose header data is already stored, without parsing
/// (and warning about) its other headers again.
extern const header_table<parsed_mail> body_header_table;

/// The value of a `key=value` parameter token (`param` is the text after
/// the '='): one leading double quote skipped, and the text cut at a closing
/// double quote that is its last byte but white space.
std::string header_value_param(std::string_view param);

// --- date.cc -----------------------------------------------------------------

/// Stores the locale used by every later parse_date (the "C" locale). The
/// handle stays the caller's and must outlive every parse.
void mailparse_set_locale(locale_t locale);

/// The Date: handler: sets `mail.date` from the first of the six layouts
/// that fits, or warns "invalid date, skipping: %s" and leaves it.
void parse_date(std::string_view value, parsed_mail& mail);

// --- decode.cc (transfer encodings, encoded words) ------------------------------

/// Undoes quoted-printable. Never fails: bad escapes are copied.
std::string decode_quoted_printable(std::string_view text);
/// Undoes base64 line by line (lines of any length); stops at the first
/// line that is not valid base64 and returns what was decoded before it.
std::string decode_base64(std::string_view text);
/// Decodes the RFC 2047 encoded words of a header value to UTF-8. Never
/// fails: a malformed word is copied from its "=?" to the end unchanged.
std::string decode_encoded_words(std::string_view value);

// --- charset.cc ----------------------------------------------------------------

/// Opens the converters of the known character sets to UTF-8. Called once,
/// before the process confines itself; no converter is opened later. A
/// character set the platform cannot convert is left out silently.
void open_charset_converters();
/// Converts `text` from `charset` (looked up ignoring case) to UTF-8.
/// nullopt when the charset is null, needs no conversion (UTF-8, ASCII),
/// has no converter, or the text is invalid in it: the caller then uses the
/// text unconverted. Leaves the converter in its initial state.
std::optional<std::string> convert_to_utf8(std::string_view text, const char* charset);

// --- body.cc ---------------------------------------------------------------------

/// The header data of one MIME part, filled through part_header_table.
struct mime_part {
  std::optional<std::string> charset;  ///< charset parameter
  bool base64 = false;
  bool quoted_printable = false;
  bool text_plain = false;              ///< type is text/plain, in any case
  bool multipart = false;               ///< type is multipart/..., in any case
  std::optional<std::string> boundary;  ///< boundary parameter
};

/// The two handlers of a MIME part's header block: Content-Type and
/// Content-Transfer-Encoding.
extern const header_table<mime_part> part_header_table;

/// Decodes a mail's body for display: the first text/plain part of a
/// multipart mail, or the whole body by its transfer encoding, converted to
/// UTF-8, with every carriage return and line feed pair made a line feed.
/// `body` is the mail's bytes from its `body_start` up to the end of the
/// file or the first NUL byte. A multipart mail without a usable text/plain
/// part shows the text before its first delimiter. May replace
/// `mail.charset` with the chosen part's. Never fails.
std::string decode_mail_body(std::string_view body, parsed_mail& mail);
