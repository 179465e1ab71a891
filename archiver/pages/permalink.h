#pragma once
// Pages found by Message-ID. A reader who holds a mail's Message-ID can
// compute the address of a small page that leads to the mail's own page:
// the page's path is made from the SHA-256 of the Message-ID alone, so any
// static server serves it and no character of the Message-ID reaches a
// file name or a URL. The pages are spread over 256 folders.

#include <bitset>
#include <string>
#include <string_view>

#include "template/template.h"

/// The path, relative to the site's top, of the page of the mail whose
/// Message-ID is `message_id` (the bytes between the angle brackets, as
/// stored): "msgid/", the first 2 hexadecimal digits of the SHA-256 of
/// those bytes, "/", the next 30 digits, ".html". The shell gives the same
/// with
///   printf '%s' "$id" | sha256sum | sed -E 's,^(..)(.{30}).*,msgid/\1/\2.html,'
std::string permalink_path(std::string_view message_id);

/// A mail's Message-ID as its `msgid` column holds it.
struct stored_message_id {
  std::string_view id;  ///< the Message-ID of the mail's header
  /// Whether the mail holds the id: false for a mail that came with the id
  /// of a stored mail and was stored under an id of its own, "<id> <<n>>",
  /// a form no parsed id takes. The id's page leads to the stored mail.
  bool holds = true;
};

/// Reads the `msgid` column `column`; the view borrows from it.
stored_message_id read_stored_message_id(std::string_view column);

/// Writes the pages by Message-ID through `pages`, which it borrows and
/// which must outlive it. Not copyable.
class permalink_writer {
 public:
  explicit permalink_writer(page_renderer& pages);
  permalink_writer(const permalink_writer&) = delete;
  permalink_writer& operator=(const permalink_writer&) = delete;

  /// Whether the theme has the template, so that pages are written.
  bool enabled() const { return enabled_; }

  /// Writes the page at permalink_path(message_id) for the mail whose page
  /// is `folder`/`stem`.html, with its `subject`; makes the page's folders
  /// when missing. Does nothing unless enabled(). Ends the run when the
  /// page cannot be written (see page_renderer::render).
  void write(std::string_view message_id, const std::string& folder, const std::string& stem,
             std::string_view subject);

 private:
  page_renderer& pages_;
  const bool enabled_;
  bool top_made_ = false;
  std::bitset<256> folders_made_;  // each folder is made once per run
};
