#pragma once
// The attachments of a mail: their file names, their files below the mail's
// folder, and the entries of its page that list them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailparse/mailparse.h"
#include "template/template.h"

/// The most bytes of a mail's files (its attachments, its plain-text copy,
/// its entry in a thread's mbox) that are made in memory and handed to the
/// writing threads; larger ones are written on the run's thread, after
/// finish(), straight from the mail's mapping, so that a huge mail is not
/// held in memory a second time.
inline constexpr size_t handed_over_at_most = size_t{1} << 20;

/// A text attachment up to this many bytes is also shown on the mail page.
inline constexpr uint64_t max_inline_text = 256 * 1024;

/// The name an attachment is written under.
struct attachment_name {
  std::string name;      ///< the file name: cleaned, unique within the mail
  bool renamed = false;  ///< ".txt" was appended: a server would have run or rendered the name
};

/// The file names of a mail's attachments, in order. Each comes from the
/// part's own name, valid UTF-8 (a bad byte becomes '_'), with no path
/// before its last '/' or '\', no control or bidirectional-override
/// character, no leading dot or blank and no trailing dot or blank, and at
/// most 100 bytes (the extension kept); a part without a name, or whose name
/// cleans to nothing, is called "part-N" with an extension from its type (N
/// its leaf number). A name whose last extension a static web server would
/// run or render (html, svg, xml, js, php, ...) gets ".txt" appended. A name
/// already taken (ignoring ASCII case) gets "-2", "-3", ... before its last
/// extension.
std::vector<attachment_name> attachment_names(const std::vector<mime_leaf>& parts);

/// One attachment as the mail page lists it.
struct listed_attachment {
  attachment_name file;
  std::string type;                 ///< media type, lower case
  uint64_t size = 0;                ///< decoded size in bytes
  std::optional<std::string> text;  ///< the UTF-8 text shown on the page (text/* but
                                    ///< text/html, up to max_inline_text bytes)
};

/// The most bytes of one attachment's text that the search takes in.
inline constexpr size_t max_searched_text = size_t{1} << 20;

/// An attachment whose text the search takes in.
struct searched_attachment {
  std::string name;  ///< its file name, as attachment_names gives it
  std::string text;  ///< its text, decoded as the page decodes it (UTF-8)
};

/// The attachments of `parts` that the search takes in, in order: text
/// parts (text/* but text/html) and parts of any other type named as
/// patches, diffs, logs or text (".patch", ".diff", ".log", ".txt", ignoring
/// case), each decoded by decode_part_text, its first
/// max_searched_text bytes (cut before a character that would pass them).
/// With `listed`, the page's list of `parts` (publish_attachments), their
/// names and the texts the page shows are taken from it, not made again.
std::vector<searched_attachment> searched_attachments(
    const std::vector<mime_leaf>& parts, const std::vector<listed_attachment>* listed = nullptr);

/// Lists the attachments of `parts` and makes sure their files are there:
/// each is written, decoded, as `dir`/name in the output directory of
/// `pages` (`dir` is the mail's folder "YYYY-Month/NNNNNN", made when
/// needed; the month folder must exist) under a hidden temporary name first
/// and renamed when complete, so that it is there whole or not at all. With
/// `rewrite` set every file is written again and the files of `dir` that
/// the list does not name are removed; otherwise only missing files are
/// written and an existing file's size is taken as its decoded size.
/// `dir_absent` says the caller knows `dir` does not exist (its month
/// folder is new), so `dir` is not looked for; a mail without attachments
/// then costs no file system call. A rewrite of small attachments is
/// handed to `pages`, written in line with the pages of `dir`'s month
/// folder; otherwise the files are written here, after everything handed
/// to `pages` before. Ends the run with "failed to write '%s'" when a file
/// cannot be written, "failed to create '%s'" when `dir` cannot be made (as
/// a page's failure does, see page_renderer).
std::vector<listed_attachment> publish_attachments(const std::vector<mime_leaf>& parts,
                                                   page_renderer& pages, const std::string& dir,
                                                   bool rewrite, bool dir_absent = false);

/// The page's "attachments" array: per attachment "name", "type", "size"
/// (bytes), "size_text" ("512 bytes", "1.5 KB", "2.0 MB"), "href" (the file's
/// address relative to the page, `stem`/name percent-encoded), "renamed"
/// (true or false), "inline" (true or false) and, when inline, "text".
data_tree attachments_tree(std::vector<listed_attachment> attachments, std::string_view stem);
