#include "pages/search/search_folder.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/list_directory.h"
#include "base/rewrite_file.h"
#include "base/unique_fd.h"

void write_whole_file(int dir_fd, const char* name, std::string_view data) {
  rewrite_file file(dir_fd, name, 0644);
  if (!file.ok() || !write_all(file.fd(), data) || !file.finish(static_cast<off_t>(data.size())))
    err(1, "search: cannot write '%s'", name);
}

std::string json_text(const data_tree& value) {
  return value.dump(-1, ' ', false, data_tree::error_handler_t::replace);
}

std::optional<job_failure> remove_tree(int dir_fd, const char* name) {
  const auto failed = [name](const char* what) {
    return job_failure{errno, alloc_format("search: cannot %s '%s'", what, name)};
  };
  if (unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return std::nullopt;
  if (errno != EISDIR && errno != EPERM) return failed("remove");
  const unique_fd dir(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed("open");
  std::vector<std::string> entries;
  if (list_directory(dir.get(), [&](std::string_view e) { entries.emplace_back(e); }) !=
      listing::done)
    return failed("read");
  for (const std::string& e : entries)
    if (std::optional<job_failure> f = remove_tree(dir.get(), e.c_str())) return f;
  if (unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) return failed("remove");
  return std::nullopt;
}
