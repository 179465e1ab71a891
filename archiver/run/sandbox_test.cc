/*
 * Checks the confinement of a run from inside it: what must stay possible, what must be refused,
 * and what happens on kernels that lack Landlock or fail one of its calls. The fixture lays out a
 * run's directories and opens them in the test process. A confinement cannot be lifted again, so
 * it is entered only in child processes, which inherit those descriptors. Most children try a
 * table of operations and send the mismatches back through a pipe as text, after which the parent
 * looks at what is on disk. The kernel-failure tests use gtest's exit assertions and a system call
 * filter instead.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/testing.h"
#include "base/unique_fd.h"
#include "mailparse/mailparse.h"
#include "run/run.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

// With no attributes, size 0 and flag 1 the call creates no rule set but returns the kernel's
// Landlock ABI version. Without Landlock it returns -1, so a test that asks for "at least 4" skips
// there too.
long landlock_abi() { return syscall(444, nullptr, 0, 1u); }

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

unique_fd open_dir(const fs::path& p) {
  return unique_fd(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

/// A run's directories in a fresh temporary directory: templates, a list
/// with one mail, the output directory, an mbox, and a directory outside
/// all of them.
class RunDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    fs::create_directories(root / "templates");
    fs::create_directories(root / "list" / "archive");
    fs::create_directories(root / "out");
    fs::create_directories(root / "outside");
    write_file(root / "templates" / "mail.tpl", "{{subject}}");
    write_file(root / "list" / "archive" / "1", "Subject: hi\n\nbody\n");
    write_file(root / "outside" / "secret", "secret");
    write_file(root / "mbox", "");
    // Opened while still unconfined: confine names each directory by its descriptor, and a forked
    // child inherits all of them.
    templates = open_dir(root / "templates");
    list = open_dir(root / "list");
    out = open_dir(root / "out");
    mbox.reset(open((root / "mbox").c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(templates && list && out && mbox);
  }

  /// Runs `body` in a forked child once it is confined as a run is; the
  /// child writes what went wrong to a pipe. Returns that text ("" when all
  /// went well) and fails the test unless the child exited with status 0.
  std::string run_confined(const std::function<std::string()>& body, bool with_mbox = true,
                           const std::vector<std::string>& converter_dirs = {}) {
    return run_in_child([&] {
      // Passing -1 leaves the mbox without a rule, as in a run without -M.
      confine({templates.get(), out.get()}, list.get(), with_mbox ? mbox.get() : -1,
              converter_dirs);
      return body();
    });
  }

  /// Runs `body` in a forked child, as run_confined does, confined only by
  /// what `body` itself does.
  std::string run_in_child(const std::function<std::string()>& body) {
    int p[2];
    // Any text but "" fails the caller's comparison, so a missing pipe cannot pass for a clean
    // result.
    if (pipe(p) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      const std::string report = body();
      // The pipe was open before the body confined the process, so the report can still be
      // written. _exit skips the destructors and exit handlers, which belong to the parent's copy
      // of the test.
      if (write(p[1], report.data(), report.size()) < 0) _exit(3);
      _exit(0);
    }
    // The parent's own copy of the write end has to go first: while it is open, the read loop
    // below would not see the end of the pipe and would wait forever.
    close(p[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The status counts beside the text: when confine itself fails it ends the child with status 1
    // before anything is reported, and the empty report alone would look like success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return report;
  }

  // Members are destroyed in reverse order, so the descriptors declared below go before the
  // directory they are open in.
  temp_dir dir;
  fs::path root;
  unique_fd templates, list, out, mbox;
};

/// One operation tried inside the confinement: returns 0 on success or
/// the errno of the failure.
struct access_case {
  const char* what;
  std::function<int()> op;
  int expected;  // 0 or an errno
};

// errno is read only after a failure, and at once, so the system call's return value should be
// passed in directly with nothing in between.
int result(long rc) { return rc < 0 ? errno : 0; }

// Tests the open alone and moves no data. The mode 0644 matters only when the flags hold O_CREAT.
int open_result(int dir, const char* path, int flags) {
  const int fd = openat(dir, path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Reads one byte, so that a refusal at either the open or the read shows. An empty file counts as
// readable, since a read at its end returns 0.
int read_result(int dir, const char* path) {
  unique_fd fd(openat(dir, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  char c;
  return result(read(fd.get(), &c, 1));
}

// Runs the cases in order and goes on after a mismatch, so one report names all of them and a case
// may build on what an earlier one left on disk. An unexpected success, 0 where EACCES was wanted,
// is reported as got "Success", want "Permission denied".
std::string check_all(const std::vector<access_case>& cases) {
  std::string report;
  for (const access_case& c : cases) {
    const int got = c.op();
    if (got != c.expected)
      report += std::string(c.what) + ": got \"" + std::strerror(got) + "\", want \"" +
                std::strerror(c.expected) + "\"\n";
  }
  return report;
}

TEST_F(RunDirs, ConfinementGrantsOnlyWhatTheRunNeeds) {
  if (landlock_abi() < 0) GTEST_SKIP() << "no Landlock in this kernel";
  const int t = templates.get(), l = list.get(), o = out.get();
  const std::string outside = (root / "outside" / "secret").string();
  const std::string new_outside = (root / "outside" / "new").string();
  const std::string mbox_path = (root / "mbox").string();
  // Writing and truncating through this descriptor, opened before the confinement, does not depend
  // on the mbox's rule. The cases that open the mbox again by its path are the ones that exercise
  // it.
  const int m = mbox.get();
  // Made by the unconfined parent, so that the removal cases find a folder and a file that the
  // confined process did not create.
  fs::create_directories(root / "out" / "old-month");
  write_file(root / "out" / "old-month" / "000000.txt", "copy");
  // The order matters: the month folder comes before its page, the page before its rewrite and
  // reading, and the copy is removed before its folder, which must be empty. Links and FIFOs are
  // refused even in the output directory, because the rule set handles those rights and
  // output_rights does not grant them. The mbox cannot be read because its rule holds only writing
  // and truncating.
  const std::vector<access_case> cases = {
      {"read a template", [=] { return read_result(t, "mail.tpl"); }, 0},
      {"list the templates", [=] { return open_result(t, ".", O_RDONLY | O_DIRECTORY); }, 0},
      {"read a mail", [=] { return read_result(l, "archive/1"); }, 0},
      {"write a template", [=] { return open_result(t, "mail.tpl", O_WRONLY); }, EACCES},
      {"create in the templates", [=] { return open_result(t, "new", O_WRONLY | O_CREAT); },
       EACCES},
      {"create in the list", [=] { return open_result(l, "archive/2", O_WRONLY | O_CREAT); },
       EACCES},
      {"make a month folder", [=] { return result(mkdirat(o, "2023-May", 0755)); }, 0},
      {"create a page",
       [=] { return open_result(o, "2023-May/000000.html", O_WRONLY | O_CREAT | O_TRUNC); }, 0},
      {"rewrite a page", [=] { return open_result(o, "2023-May/000000.html", O_RDWR | O_TRUNC); },
       0},
      {"read a page back", [=] { return read_result(o, "2023-May/000000.html"); }, 0},
      {"remove a copy", [=] { return result(unlinkat(o, "old-month/000000.txt", 0)); }, 0},
      // The search index removes the folders of segments merged away.
      {"remove an emptied folder", [=] { return result(unlinkat(o, "old-month", AT_REMOVEDIR)); },
       0},
      {"make a symbolic link", [=] { return result(symlinkat("/etc", o, "link")); }, EACCES},
      {"make a fifo", [=] { return result(mkfifoat(o, "fifo", 0644)); }, EACCES},
      {"read outside", [=] { return read_result(AT_FDCWD, outside.c_str()); }, EACCES},
      {"create outside",
       [=] { return open_result(AT_FDCWD, new_outside.c_str(), O_WRONLY | O_CREAT); }, EACCES},
      {"read a system file", [=] { return read_result(AT_FDCWD, "/etc/passwd"); }, EACCES},
      {"append to the mbox", [=] { return result(write(m, "From x\n", 7)); }, 0},
      {"empty the mbox", [=] { return result(ftruncate(m, 0)); }, 0},
      {"reopen the mbox for writing",
       [=] { return open_result(AT_FDCWD, mbox_path.c_str(), O_WRONLY); }, 0},
      {"read the mbox", [=] { return read_result(AT_FDCWD, mbox_path.c_str()); }, EACCES},
  };
  EXPECT_EQ(run_confined([&] { return check_all(cases); }), "");
  // The child's changes are real ones in the shared temporary directory, so the parent can confirm
  // that what was reported as allowed or refused matches the disk.
  EXPECT_TRUE(fs::is_regular_file(root / "out" / "2023-May" / "000000.html"));
  EXPECT_FALSE(fs::exists(root / "out" / "old-month" / "000000.txt"));
  EXPECT_FALSE(fs::exists(root / "outside" / "new"));
}

// Converters of character sets that were not opened before the confinement
// load their modules inside it: the run may read those modules and no
// other file of the system.
TEST_F(RunDirs, ConfinedRunConvertsAnyCharsetAndReadsNoOtherSystemFile) {
  if (landlock_abi() < 0) GTEST_SKIP() << "no Landlock in this kernel";
  // Called before the fork, as a run calls it before confine; the directories it returns become
  // the converter rules.
  const std::vector<std::string> dirs = open_charset_converters();
  ASSERT_FALSE(dirs.empty()) << "no converter modules were loaded";
  const std::string module_dir = dirs.front();
  const std::string module = module_dir + "/ISO8859-7.so";  // loaded by no converter yet
  ASSERT_TRUE(fs::is_regular_file(module));
  // The rule reaches what lies below the module directory, so a file one level up must stay
  // unreadable.
  const std::string beside = fs::path(module_dir).parent_path() / "libc.so.6";
  const std::string created = module_dir + "/archiver-sandbox-test";
  // A conversion has no errno of its own, so a wrong result is reported as EIO. Listing the
  // modules fails although reading one works: allow_read_files grants fs_read_file without
  // fs_read_dir, which opening a directory for reading needs.
  const std::vector<access_case> cases = {
      {"convert windows-1254",
       [] { return convert_to_utf8("\xfe\xfd", "windows-1254") == "\xc5\x9f\xc4\xb1" ? 0 : EIO; },
       0},
      {"convert ISO-8859-7",
       [] { return convert_to_utf8("\xe1", "ISO-8859-7") == "\xce\xb1" ? 0 : EIO; }, 0},
      {"read a module", [=] { return read_result(AT_FDCWD, module.c_str()); }, 0},
      {"list the modules",
       [=] { return open_result(AT_FDCWD, module_dir.c_str(), O_RDONLY | O_DIRECTORY); }, EACCES},
      {"create among the modules",
       [=] { return open_result(AT_FDCWD, created.c_str(), O_WRONLY | O_CREAT); }, EACCES},
      {"read a library beside them", [=] { return read_result(AT_FDCWD, beside.c_str()); }, EACCES},
      {"read a system file", [=] { return read_result(AT_FDCWD, "/etc/passwd"); }, EACCES},
  };
  EXPECT_EQ(run_confined([&] { return check_all(cases); }, true, dirs), "");
  EXPECT_FALSE(fs::exists(created));

  // Without the modules' directory the same kind of conversion cannot load
  // its module: the text is read as UTF-8 instead.
  EXPECT_EQ(run_confined([] {
              // The byte FE cannot occur in UTF-8, so reading it as such gives the replacement
              // character U+FFFD, the bytes EF BF BD. The character set is one the test has not
              // used before, because a converter already loaded in the parent would carry over
              // into the child.
              return convert_to_utf8("\xfe", "ISO-8859-9") == "\xef\xbf\xbd" ? "" : "converted\n";
            }),
            "");
}

// A program over many directories adds each as a rule and closes it at
// once; the rules hold for the paths below them after the descriptors are
// gone, and nothing that was not added is reachable.
TEST_F(RunDirs, RulesOutliveTheirDescriptors) {
  if (landlock_abi() < 0) GTEST_SKIP() << "no Landlock in this kernel";
  // The cases go by full paths from AT_FDCWD, so that none of them leans on the fixture's
  // descriptors, which stay open.
  const std::string list_dir = (root / "list").string();
  const std::string out_dir = (root / "out").string();
  const std::string templates_dir = (root / "templates").string();
  const std::string outside = (root / "outside" / "secret").string();
  const std::vector<access_case> cases = {
      {"read below a closed read rule",
       [=] { return read_result(AT_FDCWD, (list_dir + "/archive/1").c_str()); }, 0},
      {"create below a closed read rule",
       [=] { return open_result(AT_FDCWD, (list_dir + "/new").c_str(), O_WRONLY | O_CREAT); },
       EACCES},
      {"create below a closed output rule",
       [=] { return open_result(AT_FDCWD, (out_dir + "/index.html").c_str(), O_WRONLY | O_CREAT); },
       0},
      {"read a directory never added",
       [=] { return read_result(AT_FDCWD, (templates_dir + "/mail.tpl").c_str()); }, EACCES},
      {"read outside", [=] { return read_result(AT_FDCWD, outside.c_str()); }, EACCES},
  };
  // The body builds its own rules, so it starts unconfined through run_in_child; run_confined
  // would have called confine first.
  EXPECT_EQ(run_in_child([&] {
              sandbox_rules rules;
              for (const std::string* dir : {&list_dir, &out_dir}) {
                // Closed at the end of each pass, before enter is called below.
                unique_fd fd(open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!fd) return std::string("cannot open ") + *dir;
                // Compares addresses, not text: the loop runs over pointers to these two strings.
                if (dir == &list_dir)
                  rules.allow_read(fd.get());
                else
                  rules.allow_output(fd.get());
              }
              rules.enter();
              return check_all(cases);
            }),
            "");
  EXPECT_TRUE(fs::is_regular_file(root / "out" / "index.html"));
  EXPECT_FALSE(fs::exists(root / "list" / "new"));
}

TEST_F(RunDirs, ConfinementDeniesNetworkSocketsAndSignals) {
  const long abi = landlock_abi();
  if (abi < 4) GTEST_SKIP() << "Landlock ABI " << abi << " does not handle TCP";

  // Both listeners belong to the unconfined parent. With a live listener a refused connect can
  // only come from the confinement and not from a port nobody listens on, and the backlog lets an
  // allowed connect finish without an accept.
  unique_fd tcp(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(tcp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(tcp.get(), 1), 0);
  // The bind above asked for port 0, which lets the kernel choose a free one; this fills in the
  // port that the child connects to.
  ASSERT_EQ(getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);

  unique_fd unix_listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un uaddr{};
  uaddr.sun_family = AF_UNIX;
  const std::string name = "archiver-sandbox-test-" + std::to_string(getpid());
  // The first byte of sun_path stays zero, which is what makes the name abstract, with no file
  // behind it.
  std::memcpy(uaddr.sun_path + 1, name.data(), name.size());
  // An abstract name is as long as the address length says, so trailing zeros would become part of
  // it. For process 1234 the name has 26 characters and the length is 2 + 1 + 26 = 29.
  const auto ulen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(bind(unix_listener.get(), reinterpret_cast<sockaddr*>(&uaddr), ulen), 0);
  ASSERT_EQ(listen(unix_listener.get(), 1), 0);

  // The scopes join the rule set from ABI 6 on. With ABI 4 or 5 the same calls must succeed, and
  // where a scope does refuse, the error is EPERM and not EACCES.
  const int scoped = abi >= 6 ? EPERM : 0;
  // Signal 0 delivers nothing and only asks whether a signal would be permitted. The parent is
  // outside the confinement, while the child may still signal itself.
  const std::vector<access_case> cases = {
      {"connect over TCP",
       [=] {
         unique_fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
         return result(connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
       },
       EACCES},
      {"bind a TCP port",
       [] {
         unique_fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_in any{};
         // The port stays 0, so no port in use can make this fail; the refusal has to come from
         // the confinement.
         any.sin_family = AF_INET;
         any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         return result(bind(s.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any));
       },
       EACCES},
      {"connect to an abstract socket outside",
       [=] {
         unique_fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         return result(connect(s.get(), reinterpret_cast<const sockaddr*>(&uaddr), ulen));
       },
       scoped},
      {"signal a process outside", [] { return result(kill(getppid(), 0)); }, scoped},
      {"signal itself", [] { return result(kill(getpid(), 0)); }, 0},
  };
  EXPECT_EQ(run_confined([&] { return check_all(cases); }, false), "");
}

TEST_F(RunDirs, DatabaseWorksConfinedWhateverTheWorkingDirectory) {
  if (landlock_abi() < 0) GTEST_SKIP() << "no Landlock in this kernel";
  const fs::path cwd = root / "outside";
  const std::string report = run_confined(
      [&]() -> std::string {
        // Landlock does not govern chdir, so the child can enter a directory where it may create
        // nothing. A database file looked up relative to the working directory would then fail or
        // show up in the listings below.
        if (chdir(cwd.c_str()) != 0) return "chdir failed\n";
        sqlite_db db = open_mail_database(out.get(), database_start::keep);
        std::string r;
        // VACUUM rebuilds the database through a temporary copy, so it shows whether SQLite needs
        // a place for files that the rules do not grant.
        const char* steps[] = {
            "BEGIN;",
            "insert into mails (idx, date, msgid) values (1, '2023-05-01 10:00:00', 'a@b');",
            "COMMIT;",
            "VACUUM;",
        };
        for (const char* sql : steps)
          if (sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            r += std::string(sql) + " " + sqlite3_errmsg(db.get()) + "\n";
        if (last_stored_number(db.get()) != 1) r += "last stored number is not 1\n";
        return r;
      },
      false);
  EXPECT_EQ(report, "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "out")) names.push_back(e.path().filename());
  // The database is closed when the body returns, before the child exits, so neither a journal nor
  // a temporary file may be left beside it.
  EXPECT_EQ(names, std::vector<std::string>{".db"});
  std::vector<std::string> in_cwd;
  for (const auto& e : fs::directory_iterator(cwd)) in_cwd.push_back(e.path().filename());
  EXPECT_EQ(in_cwd, std::vector<std::string>{"secret"});
}

/// Makes one Landlock system call fail with `error` in this process, as a
/// kernel without it (or one that refuses) would.
void fail_syscall(long nr, int error) {
  // Loads the system call's number and compares it: on a match the next instruction returns the
  // error without running the call, otherwise one instruction is skipped and the call is allowed.
  // With 444 and ENOSYS, creating a rule set fails with ENOSYS while other calls go through. A
  // filter cannot be removed, so this belongs in a child process.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // Without privileges a process may install a filter only after giving up new ones. Status 5 is
  // expected by no test, so a filter that cannot be installed fails the test.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
    _exit(5);
}

TEST_F(RunDirs, KernelWithoutLandlockRunsUnconfinedSilently) {
  const std::string outside = (root / "outside" / "secret").string();
  // The two errors that sandbox_rules takes to mean no Landlock. No skip is needed here, since the
  // filter answers before the kernel's own support matters.
  for (int error : {ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    // Status 0 needs the file outside to be readable, which shows that no confinement took hold,
    // and the pattern ^$ needs standard error to stay empty.
    EXPECT_EXIT(
        {
          fail_syscall(444, error);
          confine({templates.get(), out.get()}, list.get(), mbox.get());
          _exit(read_result(AT_FDCWD, outside.c_str()) == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "^$");
  }
}

TEST_F(RunDirs, ConfinementFailuresEndTheRun) {
  // The failures of 445 and 446 are reached only when the kernel really creates a rule set first.
  if (landlock_abi() < 0) GTEST_SKIP() << "no Landlock in this kernel";
  struct failure {
    long nr;
    int error;
    const char* message;
  };
  // One failure for each of the three calls. 444 already fails at the version query, with an error
  // that does not mean a missing mechanism. Building the rules and entering them have different
  // messages, so the text shows which stage ended the run.
  const failure failures[] = {
      {444, EPERM, "^[^:]+: cap_rights_limit\\(\\) failed: Operation not permitted\n$"},
      {445, EBADF, "^[^:]+: cap_rights_limit\\(\\) failed: Bad file descriptor\n$"},
      {446, EPERM, "^[^:]+: cap_enter\\(\\) failed: Operation not permitted\n$"},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.nr);
    EXPECT_EXIT(
        {
          fail_syscall(f.nr, f.error);
          confine({templates.get(), out.get()}, list.get(), mbox.get());
          _exit(0);
        },
        ::testing::ExitedWithCode(1), f.message);
  }
}

}  // namespace
