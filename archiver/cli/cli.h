// What every program of the package says to the person who runs it: the
// answers to --help and --version, and the progress line of a long run on
// a terminal. It uses only the C and C++ libraries, so that any program,
// however small, can link it (`cli` in CMake).
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

/// The package's version, the CMake project's version (for example "0.1.0").
const char* package_version();

/// What a program prints for --help: its usage line (after "Usage: NAME "),
/// one line saying what it does, and its options, one per line, already laid
/// out ("  -m DIR   the list directory\n"...).
struct program_help {
  const char* usage;
  const char* summary;
  const char* options;
};

/// Prints "Usage: NAME USAGE" (`help.usage`) on standard error and ends the
/// process with status 1: the answer to a command line the program cannot
/// take.
[[noreturn]] void exit_with_usage(const program_help& help);

/// Which of the two common options the command line asks for.
enum class common_option { none, help, version };

/// The first of "--help" and "--version" that getopt(argc, argv, optstring)
/// would meet as an option (not as an option's argument, not after "--"),
/// or none. Reads argv only.
common_option find_common_option(int argc, char* const* argv, const char* optstring);

/// Answers --help (usage, summary and options) or --version ("NAME VERSION")
/// on standard output and ends the process with status 0 (1 when standard
/// output cannot be written); returns when the command line asks for
/// neither. Call it before getopt, which would take either for an invalid
/// option.
void answer_common_options(int argc, char* const* argv, const char* optstring,
                           const program_help& help);

/// What a run has done so far, as a progress_line shows it.
struct progress_counts {
  int64_t mails;  ///< mails imported
  int64_t pages;  ///< pages written
};

/// The text of a progress line, "NAME: 1200 mails imported, 340 pages
/// written, 250 pages/s": `rate` is of the pages once there are pages (of
/// the mails before), per second, rounded.
std::string progress_text(const char* name, int64_t mails, int64_t pages, double rate);

/// While it lives, shows the progress of a run on standard error four
/// times a second, one line written over in place, when standard error is
/// a terminal; otherwise does nothing at all (cron's mail stays empty).
/// Meanwhile the messages written through `stderr` (warn, warnx, ...) erase
/// the line before they appear, so that each starts on a line of its own,
/// and the line is drawn again below them at its next turn: `stderr` is an
/// unbuffered stream of the line's own until it ends, when the line is
/// erased and `stderr` is put back. `sample` is called on the line's own
/// thread, and what it reads must outlive the line. Starts a thread: make it
/// after the process is confined.
class progress_line {
 public:
  explicit progress_line(std::function<progress_counts()> sample);
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

 private:
  void show();
  // Erases the line if it is shown; mutex_ held.
  void erase();
  static ssize_t write_message(void* cookie, const char* bytes, size_t size);

  const std::function<progress_counts()> sample_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool shown_ = false;            // the line is on the terminal
  bool message_written_ = false;  // since the line's last turn
  FILE* saved_stderr_ = nullptr;  // what `stderr` was
  FILE* messages_ = nullptr;      // `stderr` meanwhile
  std::thread thread_;
};
