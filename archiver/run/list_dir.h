#pragma once
// Reading the list directory: control files, first lines, the mail count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Whether `path` below `dir_fd` can be opened for reading with the
/// effective user and group IDs. The content is never read.
bool control_file_present(int dir_fd, const char* path);

/// The result of read_first_line.
struct first_line {
  bool opened = false;              ///< the file could be opened
  std::optional<std::string> text;  ///< the line; nullopt when unreadable
};

/// Opens `path` below `dir_fd` and reads its first line (up to and
/// including the first line feed, or to the end), dropping one trailing
/// line feed. A carriage return or white space before it stays.
first_line read_first_line(int dir_fd, const char* path);

/// Converts `text` (optional leading white space, an optional "+", decimal
/// digits and nothing else) to a number within [min, max]. On failure
/// returns 0 and sets `error` to "invalid", "too small" or "too large";
/// on success sets it to nullptr.
uint64_t parse_size(std::optional<std::string_view> text, uint64_t min, uint64_t max,
                    const char** error);
