#pragma once
// Helpers of the unit tests: a fresh temporary directory, removed with
// everything in it, an anonymous temporary file, and a time zone set for
// the length of a test.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace testing_detail {

inline void remove_temp_dir(const std::string& path) {
  chmod(path.c_str(), 0700);
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The temporary directories that this process made and has not removed
// yet, each with the process that made it. A death test's child that ends
// through exit() runs no destructors: at exit, its own directories are
// removed here; those it inherited from a forking parent are the parent's.
struct live_temp_dirs {
  std::mutex mutex;
  std::vector<std::pair<pid_t, std::string>> dirs;

  static live_temp_dirs& get() {
    // Never destroyed, so that it outlives every test's directory.
    static live_temp_dirs* const live = [] {
      auto* made = new live_temp_dirs;
      atexit([] {
        live_temp_dirs& l = get();
        std::lock_guard lock(l.mutex);
        for (const auto& [pid, path] : l.dirs)
          if (pid == getpid()) remove_temp_dir(path);
        l.dirs.clear();
      });
      return made;
    }();
    return *live;
  }
  void add(const std::string& path) {
    std::lock_guard lock(mutex);
    dirs.emplace_back(getpid(), path);
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex);
    std::erase_if(dirs, [&](const auto& dir) { return dir.second == path; });
  }
};

}  // namespace testing_detail

/// Makes a new directory "<tmp>/archiver-test-XXXXXX", open as fd(), and
/// removes it recursively when destroyed (or, should the process end
/// through exit() first, at exit), after making it writable again for
/// tests that took that right away. Aborts the test program when the
/// directory cannot be made.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "archiver-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    testing_detail::live_temp_dirs::get().add(pattern);
    fd_.reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) std::abort();
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    testing_detail::remove_temp_dir(path_.string());
    testing_detail::live_temp_dirs::get().remove(path_.string());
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

/// The whole content of the file at `path` (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Makes or empties the file at `path` and writes `content` to it.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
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
