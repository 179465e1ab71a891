#include "template/close_index.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::string_view else_tail = "else}}";

/// The first `c` at or after `from` in [from, end), or `end`, remembered in
/// `cache`: the scan asks with ever later starts, so each byte is searched
/// once.
const char* next_of(const char*& cache, char c, const char* from, const char* end) {
  if (cache == nullptr || cache < from) {
    const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
    cache = hit != nullptr ? static_cast<const char*>(hit) : end;
  }
  return cache;
}

}  // namespace

void close_index::reset(const char* begin, const char* end) {
  begin_ = begin;
  end_ = end;
  scanned_ = false;
  names_.clear();
}

bool close_index::answers(std::string_view name, const char* from, const char* end,
                          bool want_else) const {
  return begin_ != nullptr && begin_ <= from && from <= end && end <= end_ &&
         name.find_first_of("}:") == std::string_view::npos && (!want_else || name == "if");
}

// The same walk as find_close's, over the whole text. Since a section's
// body begins right behind a "}", a walk from the text's start steps on
// exactly the braces that a walk from the body's start steps on.
void close_index::scan() {
  scanned_ = true;
  const char* next_brace = nullptr;
  const char* next_colon = nullptr;
  const char* p = begin_;
  while (p < end_) {
    const char* brace =
        static_cast<const char*>(std::memchr(p, '{', static_cast<size_t>(end_ - p)));
    if (brace == nullptr || end_ - brace < 3) return;
    if (brace[1] != '{') {
      p = brace + 1;
      continue;
    }
    const char c = brace[2];
    const char* const tail = brace + 3;
    if (c == '#' || c == '^') {
      if (c == '#' && static_cast<size_t>(end_ - tail) >= else_tail.size() &&
          std::memcmp(tail, else_tail.data(), else_tail.size()) == 0)
        names_["if"].marks.push_back({brace, tag::marker});
      const char* stop =
          std::min(next_of(next_brace, '}', tail, end_), next_of(next_colon, ':', tail, end_));
      if (stop < end_)
        names_[std::string_view(tail, static_cast<size_t>(stop - tail))].marks.push_back(
            {brace, tag::open});
      p = tail;
    } else if (c == '/') {
      const char* stop = next_of(next_brace, '}', tail, end_);
      if (end_ - stop >= 2 && stop[1] == '}')
        names_[std::string_view(tail, static_cast<size_t>(stop - tail))].marks.push_back(
            {brace, tag::close});
      p = tail;
    } else {
      p = brace + (c == '{' ? 3 : 2);
    }
  }
}

void close_index::level(name_marks& n) {
  n.leveled = true;
  n.level.resize(n.marks.size());
  int32_t depth = 0;
  for (uint32_t i = 0; i < n.marks.size(); ++i) {
    n.level[i] = depth;
    switch (n.marks[i].kind) {
      case tag::open:
        ++depth;
        break;
      case tag::close:
        n.closes[depth--].push_back(i);
        break;
      case tag::marker:
        n.markers[depth].push_back(i);
        break;
    }
  }
}

const char* close_index::find(std::string_view name, const char* from, const char* end,
                              const char** else_pos) {
  if (else_pos != nullptr) *else_pos = nullptr;
  if (!scanned_) scan();
  const auto it = names_.find(name);
  if (it == names_.end()) return nullptr;
  name_marks& n = it->second;
  if (!n.leveled) level(n);

  // The first mark behind `from`, and the level the body begins at.
  const auto first = std::lower_bound(n.marks.begin(), n.marks.end(), from,
                                      [](const mark& m, const char* p) { return m.pos < p; });
  if (first == n.marks.end()) return nullptr;
  const uint32_t i = static_cast<uint32_t>(first - n.marks.begin());
  const int32_t depth = n.level[i];

  // The body ends at the first close tag met at that level, if it fits.
  const auto at =
      [&](const std::unordered_map<int32_t, std::vector<uint32_t>>& by_level) -> const uint32_t* {
    const auto found = by_level.find(depth);
    if (found == by_level.end()) return nullptr;
    const auto k = std::lower_bound(found->second.begin(), found->second.end(), i);
    return k == found->second.end() ? nullptr : &*k;
  };
  const uint32_t* close = at(n.closes);
  if (close == nullptr) return nullptr;
  const char* pos = n.marks[*close].pos;
  if (pos >= end || static_cast<size_t>(end - pos) < name.size() + 5) return nullptr;
  if (else_pos != nullptr) {
    const uint32_t* marker = at(n.markers);
    if (marker != nullptr && *marker < *close) *else_pos = n.marks[*marker].pos;
  }
  return pos;
}
