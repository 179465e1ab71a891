#include "base/text_arena.h"

#include <algorithm>
#include <cstring>

namespace {

// Large enough that a month of mails needs few blocks, small enough that a
// month of a few mails wastes little.
constexpr size_t block_size = size_t{64} << 10;

}  // namespace

std::string_view text_arena::keep(std::string_view text) {
  if (text.empty()) return {};
  if (blocks_.empty() || blocks_.back().size - used_ < text.size()) {
    // A text longer than a block gets a block of its own size.
    const size_t size = std::max(block_size, text.size());
    blocks_.push_back({std::make_unique<char[]>(size), size});
    used_ = 0;
  }
  char* at = blocks_.back().bytes.get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

void text_arena::clear() {
  if (blocks_.size() > 1) blocks_.resize(1);
  used_ = 0;
}
