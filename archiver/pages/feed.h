#pragma once
// The pieces of the feed "atom.xml" (write_feed in pages/pages.h): its
// texts, times and identifiers, which an XML parser and a feed reader must
// accept whatever the mails hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// The file the feed is written to.
inline constexpr char feed_file[] = "atom.xml";

/// `text` on one line of XML characters: every run of ASCII white space
/// and control characters becomes one space, none at either end, and each
/// ill-formed UTF-8 sequence (base/utf8.h), U+FFFE and U+FFFF become U+FFFD. When longer than
/// `limit` bytes it is cut after a whole word (or a whole character) and ends in "…".
std::string feed_line(std::string_view text, size_t limit = std::string_view::npos);

/// The summary of a mail's text as its page shows it: its lines without the
/// ones quoted from other mails ("> ...") and without the signature (from a
/// line "-- " on), made one line of at most about 300 bytes by feed_line.
std::string feed_summary(std::string_view text);

/// The most bytes of a mail's text that its entry's content holds.
inline constexpr size_t content_limit = 64 * 1024;

/// A mail's text as its page shows it, for its entry's content: its lines
/// as they are, each character an XML character (tab and line feed kept,
/// other control characters, ill-formed UTF-8 sequences, U+FFFE and U+FFFF
/// become U+FFFD). A text of more than content_limit bytes is cut after a
/// whole line (or, in a line longer than half of it, a whole character) and
/// ends with a note that the rest is on its page, `href`.
std::string feed_content(std::string_view text, std::string_view href);

/// The instant of a stored date, `seconds` as the database gives them back
/// (the wall clock in the process's time zone), in the form of RFC 3339 in
/// UTC: "2023-05-04T08:00:00Z".
std::string feed_time(int64_t seconds);

/// A name-based UUID (RFC 4122 version 5, in the URL namespace) of `name`,
/// as the URI "urn:uuid:...". The same name always gives the same URI.
std::string name_uuid_uri(std::string_view name);
