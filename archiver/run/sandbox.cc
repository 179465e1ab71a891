#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "run/run.h"

namespace {

// Landlock's system interface, written out here because the kernel headers
// a build machine has can be older than the kernel the program runs on.
// The numbers are the same on every architecture.
constexpr long nr_landlock_create_ruleset = 444;
constexpr long nr_landlock_add_rule = 445;
constexpr long nr_landlock_restrict_self = 446;
constexpr uint32_t create_ruleset_version = 1u << 0;
constexpr int rule_path_beneath = 1;

struct ruleset_attr {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;  // ABI 4
  uint64_t scoped;              // ABI 6
};

struct __attribute__((packed)) path_beneath_attr {
  uint64_t allowed_access;
  int32_t parent_fd;
};

// Filesystem access rights, by the ABI that introduced them.
constexpr uint64_t fs_write_file = 1ull << 1;
constexpr uint64_t fs_read_file = 1ull << 2;
constexpr uint64_t fs_read_dir = 1ull << 3;
constexpr uint64_t fs_remove_dir = 1ull << 4;
constexpr uint64_t fs_remove_file = 1ull << 5;
constexpr uint64_t fs_make_dir = 1ull << 7;
constexpr uint64_t fs_make_reg = 1ull << 8;
constexpr uint64_t fs_abi1 = (1ull << 13) - 1;  // execute .. make_sym
constexpr uint64_t fs_refer = 1ull << 13;       // ABI 2
constexpr uint64_t fs_truncate = 1ull << 14;    // ABI 3
constexpr uint64_t fs_ioctl_dev = 1ull << 15;   // ABI 5

constexpr uint64_t net_bind_tcp = 1ull << 0;     // ABI 4
constexpr uint64_t net_connect_tcp = 1ull << 1;  // ABI 4

constexpr uint64_t scope_abstract_unix_socket = 1ull << 0;  // ABI 6
constexpr uint64_t scope_signal = 1ull << 1;                // ABI 6

// What the run does below each descriptor once confined.
constexpr uint64_t read_rights = fs_read_file | fs_read_dir;
constexpr uint64_t output_rights = read_rights | fs_write_file | fs_make_reg | fs_make_dir |
                                   fs_remove_file | fs_remove_dir | fs_truncate;
constexpr uint64_t mbox_rights = fs_write_file | fs_truncate;

// gcc says __SANITIZE_ADDRESS__, clang __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER_BUILD 1
#endif
#endif

#ifdef ADDRESS_SANITIZER_BUILD
// The leak checker of an address-sanitizer build reads /proc/<pid>/task
// and /proc/<pid>/maps when the process ends; such a build keeps /proc
// readable so that it can still report.
constexpr bool keep_proc_readable = true;
#else
constexpr bool keep_proc_readable = false;
#endif

/// The filesystem rights that an ABI version knows.
uint64_t handled_fs_rights(long abi) {
  uint64_t rights = fs_abi1;
  if (abi >= 2) rights |= fs_refer;
  if (abi >= 3) rights |= fs_truncate;
  if (abi >= 5) rights |= fs_ioctl_dev;
  return rights;
}

}  // namespace

// The steps map onto the confinement's three stages: the standard streams
// (no counterpart here: they keep what they were opened with), the rights
// below each descriptor ("cap_rights_limit() failed": building the rule
// set), and entering the confinement ("cap_enter() failed": no new
// privileges, then restricting the process).
sandbox_rules::sandbox_rules() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) err(1, "cap_enter() failed");

  const long abi = syscall(nr_landlock_create_ruleset, nullptr, 0, create_ruleset_version);
  if (abi < 0) {
    if (errno == ENOSYS || errno == EOPNOTSUPP) return;  // no Landlock: run unconfined
    err(1, "cap_rights_limit() failed");
  }

  handled_fs_ = handled_fs_rights(abi);
  const ruleset_attr attr{
      handled_fs_,
      abi >= 4 ? net_bind_tcp | net_connect_tcp : 0,
      abi >= 6 ? scope_abstract_unix_socket | scope_signal : 0,
  };
  ruleset_.reset(static_cast<int>(syscall(nr_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (!ruleset_) err(1, "cap_rights_limit() failed");
}

void sandbox_rules::allow(int fd, uint64_t rights) {
  if (!ruleset_) return;
  const path_beneath_attr rule{rights & handled_fs_, fd};
  if (syscall(nr_landlock_add_rule, ruleset_.get(), rule_path_beneath, &rule, 0) != 0)
    err(1, "cap_rights_limit() failed");
}

void sandbox_rules::allow_read(int fd) { allow(fd, read_rights); }
void sandbox_rules::allow_output(int fd) { allow(fd, output_rights); }
void sandbox_rules::allow_append(int fd) { allow(fd, mbox_rights); }
void sandbox_rules::allow_read_files(int fd) { allow(fd, fs_read_file); }

void sandbox_rules::enter() {
  if (!ruleset_) return;
  if (keep_proc_readable) {
    unique_fd proc(open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (proc) allow_read(proc.get());
  }
  if (syscall(nr_landlock_restrict_self, ruleset_.get(), 0) != 0) err(1, "cap_enter() failed");
  ruleset_.reset();
}

void confine(const run_dirs& dirs, int list_fd, int mbox_fd,
             const std::vector<std::string>& converter_dirs) {
  sandbox_rules rules;
  rules.allow_read(dirs.templates_fd);
  rules.allow_read(list_fd);
  rules.allow_output(dirs.output_fd);
  if (mbox_fd >= 0) rules.allow_append(mbox_fd);
  for (const std::string& dir : converter_dirs) {
    // Converter modules are opened and mapped when a mail first names their
    // character set; nothing there is listed or written.
    const unique_fd fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd) rules.allow_read_files(fd.get());
  }
  rules.enter();
}
