#pragma once
// The close tags of a template's sections, found with one scan of the text.
//
// Every section looks for its close tag from behind its opening tag. A
// section whose close tag is missing is searched to the end of the text, so
// a template of many unclosed openings took time quadratic in its length.
// The index scans the text once, lists the opening, close and else tags of
// each section name in order and, per nesting level, where they stand; each
// search is then two binary searches.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

/// The section tags of one template text. The text is borrowed and must
/// outlive the index (or the next reset). Names are indexed on their first
/// lookup. Not thread-safe.
class close_index {
 public:
  /// Forgets the earlier text and takes [begin, end); nothing is scanned
  /// yet.
  void reset(const char* begin, const char* end);

  /// Whether find() can answer for `name` from `from` up to `end`: the
  /// range lies in the text, `name` holds no "}" or ":" (a tag's name
  /// ends at either) and an else marker is asked for only with "if", the
  /// one section that has them.
  bool answers(std::string_view name, const char* from, const char* end, bool want_else) const;

  /// What find_close (render.h) returns for the same arguments, for a
  /// `from` that directly follows a tag's closing brace (where every
  /// section's body begins) and arguments that answers() accepts. When no
  /// close tag is found, `*else_pos` is null.
  const char* find(std::string_view name, const char* from, const char* end, const char** else_pos);

 private:
  enum class tag : uint8_t { open, close, marker };
  struct mark {
    const char* pos;  // the tag's first brace
    tag kind;
  };
  struct name_marks {
    std::vector<mark> marks;  // in text order
    // Filled on the first lookup: the nesting level in front of each mark
    // (opens minus closes before it), and the marks of each kind by level.
    std::vector<int32_t> level;
    std::unordered_map<int32_t, std::vector<uint32_t>> closes, markers;
    bool leveled = false;
  };
  void scan();
  static void level(name_marks& n);

  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  bool scanned_ = false;
  std::unordered_map<std::string_view, name_marks> names_;
};
