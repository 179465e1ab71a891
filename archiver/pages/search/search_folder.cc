#include "pages/search/search_folder.h"

#include <dirent.h>
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/rewrite_file.h"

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
  const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed("open");
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const job_failure f = failed("read");
    close(fd);
    return f;
  }
  std::vector<std::string> entries;
  while (const dirent* e = readdir(dir))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
      entries.emplace_back(e->d_name);
  std::optional<job_failure> f;
  for (const std::string& e : entries)
    if ((f = remove_tree(dirfd(dir), e.c_str()))) break;
  closedir(dir);
  if (!f && unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) f = failed("remove");
  return f;
}
