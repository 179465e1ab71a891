#pragma once
// Helpers of the unit tests: a fresh temporary directory, removed with
// everything in it, an anonymous temporary file, and a time zone set for
// the length of a test.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.h"

/// Makes a new directory "<tmp>/archiver-test-XXXXXX", open as fd(), and
/// removes it recursively when destroyed, after making it writable again
/// for tests that took that right away. Aborts the test program when the
/// directory cannot be made.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "archiver-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) std::abort();
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    chmod(path_.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  std::filesystem::path path_;
  unique_fd fd_;
};

/// A new empty file in the temporary directory, open for reading and
/// writing, whose name is removed at once. Aborts when it cannot be made.
inline unique_fd anonymous_temp_file() {
  std::string pattern = (std::filesystem::temp_directory_path() / "archiver-test-XXXXXX").string();
  unique_fd fd(mkstemp(pattern.data()));
  if (!fd) std::abort();
  unlink(pattern.c_str());
  return fd;
}

/// Sets TZ (and calls tzset) for as long as it lives, then restores the
/// earlier value, or its absence.
class time_zone {
 public:
  explicit time_zone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  time_zone(const time_zone&) = delete;
  time_zone& operator=(const time_zone&) = delete;
  ~time_zone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};
