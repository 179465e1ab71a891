// Runs a fuzz target's entry function once on each input file, without the
// fuzzing engine: the regression cases and seed corpora become an ordinary
// test of the normal build. Arguments are files or directories (each file
// in a directory, in name order). A failing input crashes or aborts the
// program; the input's name is printed before it runs.

#include <dirent.h>
#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The whole file in a heap block of exactly its size, as the fuzzer hands
// it over, so that a read past the end is an error under the sanitizers.
std::vector<uint8_t> read_input(const std::string& path) {
  unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) err(1, "%s", path.c_str());
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0) err(1, "read %s", path.c_str());
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

void run_one(const std::string& path, size_t& count) {
  std::fprintf(stderr, "running %s\n", path.c_str());
  const std::vector<uint8_t> bytes = read_input(path);
  // An empty vector has no storage; the entry function gets a valid pointer anyway.
  const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  ++count;
}

void run_path(const std::string& path, size_t& count) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) err(1, "%s", path.c_str());
  if (!S_ISDIR(st.st_mode)) {
    run_one(path, count);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) err(1, "%s", path.c_str());
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) run_path(path + "/" + name, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: replay file-or-directory ...\n", stderr);
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  size_t count = 0;
  for (int i = 1; i < argc; ++i) run_path(argv[i], count);
  std::fprintf(stderr, "%zu inputs ran\n", count);
  return count == 0 ? 1 : 0;
}
