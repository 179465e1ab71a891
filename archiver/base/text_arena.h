#pragma once
// Many short texts kept in few blocks: a store for the strings of many rows
// (a month's subjects, names, message ids) that costs their bytes and a
// view each, not an allocation and a string object each.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

/// Copies texts into blocks of its own and hands out views of the copies.
/// A view stays valid until clear() or the arena's end: blocks are never
/// moved or grown, only added. Not copyable (views point into it).
class text_arena {
 public:
  text_arena() = default;
  text_arena(const text_arena&) = delete;
  text_arena& operator=(const text_arena&) = delete;

  /// A view of a copy of `text`; "" costs nothing.
  std::string_view keep(std::string_view text);
  /// Drops every copy; the first block stays for the next texts.
  void clear();

 private:
  struct block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  std::vector<block> blocks_;
  size_t used_ = 0;  // bytes used in blocks_.back()
};
