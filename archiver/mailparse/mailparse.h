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
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// --- parsed_mail.cc ---------------------------------------------------------

/// One mail's header data. Only `name` and `subject` are converted to UTF-8
/// (well-formed); the other texts are the header bytes as found. A fresh
/// record has every text and date empty (nullopt) and every flag clear but
/// `archive`.
struct parsed_mail {
  std::optional<std::string> charset;    ///< Content-Type charset parameter
  std::optional<std::string> boundary;   ///< Content-Type boundary parameter
  std::optional<std::string> name;       ///< sender's display name, UTF-8
  std::optional<std::string> email;      ///< sender's address
  std::optional<std::string> msgid;      ///< message id without angle brackets
  std::optional<std::string> subject;    ///< subject, UTF-8
  std::optional<int64_t> date;           ///< seconds since the epoch, of the last Date: that parsed
  std::optional<int64_t> received_date;  ///< of the topmost Received: whose date parsed
  std::optional<std::string> listid;     ///< List-Id value
  bool multipart = false;
  bool base64 = false;
  bool quoted_printable = false;
  bool archive = true;                     ///< cleared by any X-No-Archive header
  bool spam = false;                       ///< set by "X-No-Archive: spam"
  std::vector<std::string> references;     ///< References ids, in header order
  std::optional<std::string> in_reply_to;  ///< first In-Reply-To id
  /// The first id in angle brackets of In-Reply-To, which a value such as
  /// `Your message of "..." <id>` holds after words that are no id.
  std::optional<std::string> in_reply_to_bracketed;

  /// The id of the mail this one answers: the last References entry, else
  /// In-Reply-To; nullptr when there is neither. Points into this record.
  const std::string* parent_id() const;
};

/// A mail's chain of ids as the store keeps it, from its References ids
/// joined by spaces (`refs`, no id holds a space) and its In-Reply-To:
/// oldest first, so that the mail's parent (the last References id, else
/// In-Reply-To) is last, with `in_reply_to`, when `refs` does not name it,
/// just before their last id. Views into the arguments.
std::vector<std::string_view> chain_ids(std::optional<std::string_view> refs,
                                        std::optional<std::string_view> in_reply_to);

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
/// Implemented for parsed_mail, mime_part, mime_entity_headers and
/// sent_head.
template <class Target>
void read_header_block(std::string_view mail, size_t header_end, header_table<Target> table,
                       Target& target, const char* stray_warning);

// --- mail_headers.cc -----------------------------------------------------------

/// The eleven handlers of a mail's header block, in matching order: From,
/// Message-id, Subject, Date, List-Id, X-No-Archive, Content-Type,
/// Content-Transfer-Encoding, References, In-Reply-To, Received.
extern const header_table<parsed_mail> mail_header_table;

/// The two rows of mail_header_table that say how the body is encoded
/// (Content-Type and Content-Transfer-Encoding): all that decode_mail_body
/// needs of a mail whose header data is already stored, without parsing
/// (and warning about) its other headers again.
extern const header_table<parsed_mail> body_header_table;

/// The Message-id row of mail_header_table alone: what tells a stored
/// mail's file from another one, read without the other headers' warnings.
extern const header_table<parsed_mail> message_id_header_table;

/// The rows of a mail's header block that a redelivery keeps as they were:
/// From, Subject and Date (read without a warning when it fits no layout).
/// What tells a stored mail's copy from another mail under its id.
extern const header_table<parsed_mail> resent_header_table;

/// One address of an address list: the display name (encoded words
/// decoded; nullopt when none) and the address.
struct mail_address {
  std::optional<std::string> name;
  std::string email;
};

/// The addresses of a To: or Cc: value, in order: split at commas outside
/// quoted strings, comments and angle brackets; each "Name <address>" or a
/// bare address (comments dropped). Pieces without an "@" (a group's name,
/// "undisclosed-recipients:;") are left out.
std::vector<mail_address> parse_address_list(std::string_view value);

/// The head of a mail as sent, beside what the store keeps of it.
struct sent_head {
  std::vector<mail_address> from;    ///< the From addresses, in order
  std::vector<mail_address> to, cc;  ///< every To and Cc address, in order
  std::optional<std::string> date;   ///< the first Date header, on one line, trimmed
  /// Its References and In-Reply-To, and the Subject (decoded) that a
  /// forwarded mail's head shows.
  parsed_mail chain;
};

/// The sent_head of the mail whose bytes are `mail`; empty when it holds
/// no header block.
sent_head read_sent_head(std::string_view mail);

/// The value of a `key=value` parameter token (`param` is the text after
/// the '='): one leading double quote skipped, and the text cut at a closing
/// double quote that is its last byte but white space.
std::string header_value_param(std::string_view param);

// --- date.cc -----------------------------------------------------------------

/// Stores the locale used by every later parse_date (the "C" locale). The
/// handle stays the caller's and must outlive every parse.
void mailparse_set_locale(locale_t locale);

/// The Date: handler: sets `mail.date` from the first of the date layouts
/// that fits, or warns "invalid date, skipping: %s" and leaves it. A date
/// outside the years 1 to 9999, less two days at either end (so that no time
/// zone moves it out of them), fits no layout: the database stores no other.
void parse_date(std::string_view value, parsed_mail& mail);

/// As parse_date, but a date that fits no layout leaves `mail.date` without
/// a warning: for a header block read again.
void parse_date_quietly(std::string_view value, parsed_mail& mail);

/// The Received: handler: the first Received: header (the topmost, added
/// last: the time the list's own server took the mail) whose date, the text
/// after its last ';', fits a layout as for Date: sets `mail.received_date`.
/// Headers before it whose date fits none are skipped without a warning.
void parse_received(std::string_view value, parsed_mail& mail);

/// The time that a mail is filed under: `mail.date` when a Date: parsed,
/// else `mail.received_date`, else `file_time` (the mail file's
/// modification time, future ones included) when it lies in the range that
/// parse_date accepts, else 0.
int64_t mail_time(const parsed_mail& mail, int64_t file_time);

// --- decode.cc (transfer encodings, encoded words) ------------------------------

/// Undoes quoted-printable. Never fails: bad escapes are copied.
std::string decode_quoted_printable(std::string_view text);
/// Undoes base64 line by line (lines of any length); stops at the first
/// line that is not valid base64 and returns what was decoded before it.
std::string decode_base64(std::string_view text);
/// Decodes the RFC 2047 encoded words of a header value to well-formed
/// UTF-8: each word converted from its charset (adjacent words of one
/// charset together), the text around them read as UTF-8 (convert_to_utf8
/// says what gives U+FFFD). Never fails: a malformed word is copied from
/// its "=?" to the end as text.
std::string decode_encoded_words(std::string_view value);

// --- charset.cc ----------------------------------------------------------------

/// Opens the converters of the common character sets to UTF-8. Called
/// before the process confines itself. Returns the directories that the
/// platform loaded converter modules from (none when its converters are
/// built in): converters of other sets, opened later on first use, load
/// their modules from there, so the confinement must keep these
/// directories readable.
std::vector<std::string> open_charset_converters();
/// Converts `text` from `charset` (a name iconv knows, or one of a few
/// labels of mailers that it knows by another name; looked up ignoring
/// case) to well-formed UTF-8. A byte invalid in the set, or a sequence
/// that the end of the text cuts, gives U+FFFD. With no charset, one that
/// needs no conversion (UTF-8, ASCII) or one that iconv cannot convert,
/// the text is read as UTF-8 and each ill-formed sequence gives U+FFFD. A
/// converter not opened yet is opened on the first call that needs it and
/// kept; every converter is left in its initial state.
std::string convert_to_utf8(std::string_view text, const char* charset);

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
/// well-formed UTF-8 by convert_to_utf8, with every carriage return and
/// line feed pair made a line feed. `body` is the mail's bytes from its
/// `body_start` up to the end of the file or the first NUL byte. A
/// multipart mail without a usable text/plain part shows the text before
/// its first delimiter. May replace `mail.charset` with the chosen part's.
/// Never fails.
std::string decode_mail_body(std::string_view body, parsed_mail& mail);

// --- mime_params.cc ----------------------------------------------------------------

/// The leading token of a structured header value (a media type, a
/// disposition, a transfer encoding) in lower case; empty when there is none.
std::string mime_value_token(std::string_view value);

/// The value of parameter `name` (matched ignoring case) of a structured
/// header value such as Content-Type or Content-Disposition: the extended
/// form (`name*=charset'lang'%XX`, or sections `name*0`, `name*1*`, ...)
/// joined, percent-decoded and converted to UTF-8 from its charset (left as
/// it is when it names none); else the plain form, unquoted, with encoded
/// words decoded.
/// nullopt when the value has no such parameter.
std::optional<std::string> mime_param(std::string_view value, std::string_view name);

// --- mime_walk.cc --------------------------------------------------------------------

/// The raw values of the three headers that say what a MIME entity holds,
/// the first of each kind; the walk's target for read_header_block.
struct mime_entity_headers {
  std::optional<std::string> content_type;
  std::optional<std::string> disposition;
  std::optional<std::string> transfer_encoding;
};

/// One leaf part of a mail's MIME structure. `content` views the caller's
/// mail and lives as long as it.
struct mime_leaf {
  std::string type;                     ///< media type, lower case; "text/plain" when untyped
  bool typed = false;                   ///< the part has a Content-Type header
  std::optional<std::string> charset;   ///< charset parameter
  std::optional<std::string> filename;  ///< Content-Disposition filename, else Content-Type
                                        ///< name, decoded; not cleaned for use as a file name
  bool base64 = false;                  ///< by its transfer encoding (case ignored)
  bool quoted_printable = false;
  std::string_view content;  ///< the encoded content, without the line break that
                             ///< precedes the next delimiter
  uint32_t number = 0;       ///< 1-based position among the mail's leaves
};

/// A mail attached whole (message/rfc822), as a mail client shows it: its
/// head and its text. Its parts stay among the attachments of the mail.
struct forwarded_mail {
  uint32_t level = 1;     ///< 1 when attached to the mail itself, 2 inside such a mail, ...
  std::string_view mail;  ///< its bytes, head first; views the caller's mail
  /// Its first text/plain part reached through its multiparts alone (an
  /// untyped part is text/plain), else its first such text/html part;
  /// nullopt when it has neither.
  std::optional<mime_leaf> text;
};

/// A mail lists at most this many attached mails (the first ones).
inline constexpr uint32_t max_forwarded_mails = 100;

/// What a mail holds besides the text its page shows.
struct mime_structure {
  std::vector<mime_leaf> attachments;     ///< every leaf but the page's text, in mail order
  std::vector<forwarded_mail> forwarded;  ///< every attached mail entered, in mail order
  /// When the mail has no text/plain part in its multipart structure (or is
  /// one text/html part), the first text/html part: the page shows its text.
  std::optional<mime_leaf> html_text;
  bool truncated = false;  ///< leaves past max_mime_leaves were left out
};

/// A mail with more leaves than this lists only the first ones.
inline constexpr uint32_t max_mime_leaves = 10000;

/// Walks the MIME structure of `mail` (a whole mail; `bounds` as
/// find_header_bounds found them). Delimiters count at the start of a line;
/// the text after a closing delimiter is no part; multiparts nest at most
/// 64 deep; an attached message (message/rfc822, not transfer-encoded) is
/// entered, within the same bound, and listed in `forwarded`, but its parts
/// never become the page's text. The page's text is the first text/plain
/// part reached through multiparts alone, as decode_mail_body chooses it.
/// A single-part mail has no attachments. Never fails.
mime_structure walk_mime_parts(std::string_view mail, const header_bounds& bounds);

// --- part_content.cc ------------------------------------------------------------------

/// Decodes `part.content` by its transfer encoding and hands the bytes to
/// `sink` in pieces of at most about a megabyte, in order; stops early when
/// `sink` returns false and then returns false. Base64 follows RFC 2045:
/// characters outside its alphabet are skipped, a completed padding ends
/// the data, and the bits of an unfinished group are dropped.
bool decode_part(const mime_leaf& part, const std::function<bool(std::string_view)>& sink);

/// The part's content decoded, cut at its first NUL byte, converted to
/// well-formed UTF-8 from its charset (as convert_to_utf8 converts), with
/// every carriage return and line feed pair made a line feed.
std::string decode_part_text(const mime_leaf& part);

/// The text of an attached mail: the text of its `text` part (the text of
/// the HTML for a text/html part), decoded as decode_part_text decodes it;
/// empty when it has none.
std::string forwarded_text(const forwarded_mail& forwarded);

/// The text a mail's page shows: with `parts.html_text` (a mail whose only
/// text is HTML) the text of that HTML, else decode_mail_body's. `mail` is
/// the whole mail, `bounds` as find_header_bounds found them and `parts`
/// what walk_mime_parts gave for them.
std::string mail_page_text(std::string_view mail, const header_bounds& bounds,
                           const mime_structure& parts);

// --- html_text.cc ----------------------------------------------------------------------

/// Readies the HTML parser; called once, before the process confines itself.
void open_html_parser();

/// The text a reader sees in the UTF-8 HTML document `html`, parsed with a
/// forgiving HTML parser: blocks and <br> end lines, paragraphs are set
/// apart by an empty line, a link shows its text and then its address in
/// angle brackets (http, https, ftp and mailto addresses that the text does
/// not already show), an image its alt text in brackets, blockquotes are
/// prefixed "> " per level; scripts, styles, the document head and comments
/// are dropped. Ends with one line feed; empty when there is no text.
std::string html_to_text(std::string_view html);
