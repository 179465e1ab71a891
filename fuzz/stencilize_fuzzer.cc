// A template of the other syntax through stencilize's converter, its output
// kept in memory to check what it copies, its warnings dropped.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::exact_copy input({reinterpret_cast<const char*>(data), size});
  char* buffer = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) std::abort();
  const char* fatal = convert_template(input.view(), out, fuzz::null_stream());
  FUZZ_CHECK(std::fflush(out) == 0 && std::ferror(out) == 0);
  const std::string_view output(buffer, length);

  if (fatal != nullptr)
    FUZZ_CHECK(std::strcmp(fatal, "each nesting too deep") == 0 ||
               std::strcmp(fatal, "section nesting too deep") == 0);
  // Text without a tag, NUL bytes included, is copied unchanged.
  if (input.view().find("<?cs") == std::string_view::npos) FUZZ_CHECK(output == input.view());
  std::fclose(out);
  std::free(buffer);
  return 0;
}
