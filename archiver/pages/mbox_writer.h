#pragma once
// Appending mails to an mbox, with mboxrd quoting.

#include <cstdint>
#include <string>
#include <string_view>

/// Appends mbox entries to a descriptor that it does not own (the caller
/// keeps `fd` open while the writer lives). Output is gathered in one
/// reusable buffer and handed to the descriptor when it fills and at the
/// end of every entry, so a whole entry costs a few writes; nothing stays
/// buffered between entries. Or, made without a descriptor, gathers the
/// whole mbox in memory for take(). Not copyable.
class mbox_writer {
 public:
  explicit mbox_writer(int fd);
  mbox_writer() = default;
  mbox_writer(const mbox_writer&) = delete;
  mbox_writer& operator=(const mbox_writer&) = delete;

  /// Appends `from_line` (the entry's "From " line with its line feed), the
  /// bytes of `mail` with one more ">" before every line that matches
  /// `^>*From ` (so that readers neither split the mail there nor lose a
  /// quote when they unquote), and a final "\n". Returns false with errno
  /// set on the first write error; what was written before stays.
  bool append(std::string_view from_line, std::string_view mail);

  /// The mbox gathered by a writer made without a descriptor; empties it.
  std::string take() { return std::move(buffer_); }

  /// The bytes gathered so far by a writer made without a descriptor.
  size_t gathered() const { return buffer_.size(); }

  /// Makes a writer made without a descriptor write to `fd` from now on
  /// (not owned), after the bytes it gathered so far: an mbox that grows
  /// large goes to its file instead of memory. Returns false with errno set
  /// when those bytes cannot be written. The memory that held them goes.
  bool write_to(int fd);

 private:
  bool put(std::string_view bytes);
  bool flush();

  int fd_ = -1;
  std::string buffer_;
};

/// Whether `line` (one line of a mail, from its first byte) needs one more
/// ">" in an mbox: it is zero or more ">" followed by "From ".
bool needs_mbox_quote(std::string_view line);

/// The "From " line that starts a mail's plain-text copy and its mbox
/// entries: "From nobody " and its stored `seconds` formatted
/// "%a %b %d %H:%M:%S %Y", with its line feed.
std::string mbox_from_line(int64_t seconds);
