#pragma once
// Appending mails to a list directory: the numbered files, the lock, the
// count in "index", and the mails' sources (an mbox, a Maildir, one mail on
// a descriptor).
//
// A list directory holds each mail as archive/N and the highest number in
// "index". A mail is written whole under a temporary name in archive/ and
// renamed to its number (a lone mail synced first); "index" is raised only
// once the files below it and their directory entries are on disk, through
// a temporary file synced and renamed over it. A reader (a running archiver) that reads "index"
// and then the files below it never finds one missing or cut short, and a
// process killed at any point leaves "index" at a number whose files are
// whole. Before its first rename an import records, durably, in
// ".import-claim" the number in "index" its files start above, and removes
// the record once "index" counts them: files above "index" that a record
// still matching "index" covers are a killed import's, and the next import
// removes them; any other file above "index" (another program's delivery,
// mails whose "index" was lost or zeroed) stops it before it writes
// anything, and no rename ever replaces a file. All of that happens under
// an exclusive lock on ".import-lock" in the list directory, so parallel
// imports never take one number.

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/unique_fd.h"

/// Opens the list directory `path`, making it (mode 0755) when missing; its
/// parent must exist. Ends the program with `failure_status` and a message
/// naming `path` when it can be neither opened nor made.
unique_fd open_list_dir(const char* path, int failure_status = 1);

/// The files a list directory made by list_appender gets.
struct new_list {
  std::optional<std::string> description;  ///< first line of "desc"
  std::optional<std::string> address;      ///< first line of "control/listaddress"
};

/// What became of one mail handed to list_appender.
enum class mail_outcome {
  added,  ///< stored under the next number
  known,  ///< already in the list with the same bytes: skipped (when asked to)
  empty,  ///< no bytes at all: not stored
};

/// Appends mails to one list directory. Mails are taken one at a time:
/// begin(), write() any number of times, then finish() or discard(). Every
/// failure ends the program with the status given to the constructor (1,
/// or the "try again later" of a mail server's pipe) and a message; the
/// mails added since the last commit() are then above "index", as if never
/// added. Not copyable.
class list_appender {
 public:
  /// Takes the lock of the list directory open on `list_fd` (`path` names
  /// it in messages), waiting while another import holds it, and reads
  /// its "index". A directory that is empty, or holds only the lock, is
  /// made a list without mails: archive/, control/, "index" 0 and, from
  /// `created`, "desc" and "control/listaddress" (each written only where
  /// it is missing). Ends the program with `failure_status` and a message when the
  /// directory is not a list directory (neither "index" nor archive/, and
  /// other files), when archive/ holds mails while "index" is missing or
  /// empty, when "index" holds something else than a number, when archive/
  /// holds a file above "index" that no killed import left (a killed
  /// import's files are removed), or when the lock
  /// or the files cannot be made. With `skip_known`, finish() skips a mail
  /// whose bytes are those of a mail in the list; the Message-IDs of the
  /// list's mails are read once (each file's first 64 KiB), those of later
  /// mails as they come.
  list_appender(int list_fd, const char* path, const new_list& created, bool skip_known,
                int failure_status = 1);
  list_appender(const list_appender&) = delete;
  list_appender& operator=(const list_appender&) = delete;
  /// Leaves a mail begun and not finished out (its temporary file is
  /// written over by the next import). Does not commit.
  ~list_appender() = default;

  /// Starts a mail under a temporary name, first taking the lock again
  /// when a commit released it.
  void begin();
  /// Appends `bytes` to the mail begun.
  void write(std::string_view bytes);
  /// Ends the mail begun: stores it under the next number, or leaves it
  /// out when it is empty or (with `skip_known`) already in the list, with
  /// a warning that starts with `where`. A stored file gets `delivered`,
  /// when given, as its modification time (the archiver's date of a mail
  /// whose headers give none). Commits after every 1,024 mails added, or
  /// 64 MiB. When another program has stored a file under the next number,
  /// commits the mails added and ends the program with a message.
  mail_outcome finish(const char* where, const struct timespec* delivered = nullptr);
  /// Drops the mail begun.
  void discard();
  /// Raises "index" over the mails added since the last commit, durably,
  /// and releases the lock until the next begin().
  void commit();

  /// The mails added and skipped so far.
  int64_t added() const { return added_; }
  int64_t skipped() const { return skipped_; }

 private:
  void lock();
  void flush();
  bool read_index();
  void take_over_leftovers(int64_t highest);
  void learn_mails(int64_t first, int64_t last);
  std::optional<int64_t> find_known(uint64_t key);

  const int list_fd_;
  const std::string path_;
  const bool skip_known_;
  const int failure_status_;
  unique_fd archive_fd_;
  unique_fd lock_fd_;
  unique_fd mail_fd_;                                 // the mail begun, under its temporary name
  int64_t index_ = 0;                                 // the number in "index"
  int64_t last_ = 0;                                  // the highest number stored, committed or not
  int64_t known_up_to_ = 0;                           // the mails whose keys are in known_
  std::unordered_multimap<uint64_t, int64_t> known_;  // (Message-ID, size) key -> number
  std::string pending_;                               // bytes of the mail begun not written yet
  std::string head_;      // the start of the mail begun, for its Message-ID
  uint64_t size_ = 0;     // its bytes so far
  bool claimed_ = false;  // ".import-claim" covers the files above index_
  int64_t batch_mails_ = 0;
  uint64_t batch_bytes_ = 0;
  int64_t added_ = 0;
  int64_t skipped_ = 0;
};

/// How an mbox quotes body lines that would start a new mail.
enum class mbox_quoting {
  mboxrd,  ///< every line matching ^>*From  got one more '>': one is removed from ^>+From
  mboxo,   ///< only ^From  got a '>': it is removed from ^>From  (one '>' only)
};

/// Reads the mbox open on `fd` (`name` in messages) as it streams, never
/// holding more than 64 KiB of it: a mail starts at a line beginning with
/// "From " that is the file's first line (blank lines before it skipped) or
/// follows a blank one; the date at that line's end ("Mon Jan  1 00:00:00
/// 2024", read as UTC) becomes the stored file's modification time. That
/// line is not part of the mail, nor is the blank
/// line before the next one or at the end of the file. Every other byte is
/// kept, CRLF line ends as they are, and quoted "From " lines unquoted by
/// `quoting` (a line whose run of '>' passes 64 KiB stays as it is). Each
/// mail goes to `to`. Returns false after a warning when the file has no
/// "From " line before its first text, when its last mail is cut short (no
/// line feed at the end of the file: that mail is left out), when a mail is
/// empty, or when it cannot be read (the mail being read is left out).
bool import_mbox(int fd, const char* name, mbox_quoting quoting, list_appender& to);

/// Reads the Maildir open on `dir_fd` (`name` in messages): every file in
/// its cur/ and new/ (tmp/, where mails are being written, and names that
/// start with "." are left alone), in delivery order: by the unique part of
/// the name (before any ":") compared as a version string, so the leading
/// time stamp and then the rest's numbers count as numbers. Each file goes
/// to `to` as it is, with its modification time. Returns false after a warning for each file that
/// is not a regular file, cannot be read or is empty, and when the directory has neither cur/ nor
/// new/ (nothing read).
bool import_maildir(int dir_fd, const char* name, list_appender& to);

/// The order import_maildir takes two Maildir file names in: true when `a`
/// comes before `b`.
bool maildir_delivery_before(std::string_view a, std::string_view b);

/// Reads one mail from `fd` (`name` in messages) to its end and hands it
/// to `to`, less a first line beginning with "From " (the envelope line
/// that mail servers' pipes and local delivery agents put in front).
/// Returns false after a warning when it is empty or cannot be read.
bool import_one_mail(int fd, const char* name, list_appender& to);

/// The time of an mbox's "From " line: its last 24 bytes (less the line
/// end) in the form "Mon Jan  1 00:00:00 2024", read as UTC. nullopt when
/// they are not.
std::optional<struct timespec> from_line_time(std::string_view line);
