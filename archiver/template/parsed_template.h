#pragma once
// A template text read once into the form that renders it: every tag
// opening ("{{") with what its body says (kind, name split into a path,
// expressions compiled, loop variable), and the close tags of its sections,
// found on first use. A run renders one template thousands of times; the
// renderer then only follows this form instead of scanning and parsing the
// text again for every page.
//
// Everything here depends on the text alone, except that a tag is read
// against the end of the text around it (a section's body ends at its close
// tag): a tag holds only when its closing braces lie before that end, and
// the close tag of a section is searched up to it. The first is one
// comparison; the second is remembered for the last end asked (a tag is
// nearly always met inside the same body).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "template/close_index.h"
#include "template/data_tree.h"

/// A name as a tag or expression writes it, split once.
struct name_path {
  /// The components, in parsed_template::components().
  uint32_t first = 0;
  uint32_t count = 0;
  /// The binding slot of the first component (see parsed_template::binding).
  int32_t local = -1;
  /// The name is "." (which may stand for the scope item).
  bool dot = false;
  /// The name is empty and resolves to nothing.
  bool empty = false;
};

/// One step of a compiled expression, which runs on a stack of integers.
struct expr_op {
  enum code_t : uint8_t { literal, lookup, negate, add, sub, eq, ne, le, ge, lt, gt, both, either };
  code_t code;
  uint32_t name;   // for `lookup`: index of the name (parsed_template::name)
  int64_t number;  // for `literal`
};

/// A compiled expression: ops [first, first + count) of
/// parsed_template::ops(). Not `valid` when the text is no expression.
struct expr_code {
  uint32_t first = 0;
  uint32_t count = 0;
  uint32_t stack = 0;  // the most values on the stack at once
  bool valid = false;
};

/// The close tag of a section as searched up to one end (offsets into the
/// text; npos when none), with where rendering goes on behind it.
struct section_close {
  static constexpr size_t npos = SIZE_MAX;
  size_t end = npos;           // the end searched up to
  size_t close = npos;         // the close tag's first brace
  size_t else_at = npos;       // the else marker's first brace (if sections)
  uint32_t next_tag = 0;       // first tag at or behind the close tag's end
  uint32_t else_next_tag = 0;  // first tag at or behind the else marker's end
};

/// What a tag opening is, as far as its text says.
struct template_tag {
  enum kind_t : uint8_t {
    verbatim,  // written out as text: its "{{", then the text behind it
    skip,      // a comment or a stray close tag: nothing
    set,       // {{:name=value}}
    cond,      // {{#if:expr}}
    each,      // {{#each:var=path}}
    range,     // {{#range:var=from,to}}
    section,   // {{#name}} or {{^name}}
    value,     // {{name}} or {{{name}}}
  };
  size_t pos = 0;    // of its "{{"
  size_t after = 0;  // behind its closing braces; the tag holds when the end is not before it
  kind_t kind = verbatim;
  bool triple = false;          // three braces: the value is written raw
  bool inverted = false;        // a {{^name}} section
  uint32_t next_verbatim = 0;   // first tag at or behind pos + 2
  uint32_t next_after = 0;      // first tag at or behind `after`
  uint32_t name = 0;            // section and value name, each path, set value (names())
  int32_t binding = -1;         // the loop variable or set name (binding slot)
  uint32_t expr[2] = {0, 0};    // cond; range bounds; set value as an expression
  std::string_view close_name;  // the name its close tag carries
  section_close memo;           // the close tag for the end last asked
};

/// A template text read once. Borrows the text, which must outlive it and
/// not change. Rendering fills the memos of section closes (see
/// section_end), so one form serves one render at a time.
class parsed_template {
 public:
  explicit parsed_template(std::string_view text);
  parsed_template(const parsed_template&) = delete;
  parsed_template& operator=(const parsed_template&) = delete;

  std::string_view text() const { return text_; }
  const std::vector<template_tag>& tags() const { return tags_; }
  const name_path& name(uint32_t i) const { return names_[i]; }
  std::span<const path_component> components(const name_path& n) const {
    return {components_.data() + n.first, n.count};
  }
  const expr_code& expr(uint32_t i) const { return exprs_[i]; }
  std::span<const expr_op> ops(const expr_code& e) const {
    return {ops_.data() + e.first, e.count};
  }

  /// The number of binding slots: every distinct loop variable, set name
  /// and first component of a name has one, so that a name finds its
  /// binding by slot instead of by its text.
  size_t binding_count() const { return bindings_.size(); }
  /// The slot of `name`, or -1 when the template has none of that name.
  int32_t binding(std::string_view name) const;

  /// The close tag of the section that tag `t` opens, searched from its
  /// `after` up to `end` as find_section_close does (with its else marker
  /// when the tag is a conditional).
  const section_close& section_end(uint32_t t, size_t end);

  /// The first tag at or behind `pos`.
  uint32_t tag_at(size_t pos) const;

  // Used while the form is built (by the expression compiler too).
  uint32_t add_name(std::string_view text);
  uint32_t add_expr(std::string_view text);
  int32_t add_binding(std::string_view name);
  std::vector<expr_op>& op_list() { return ops_; }

 private:
  std::string_view text_;
  close_index closes_;
  std::vector<template_tag> tags_;
  std::vector<path_component> components_;
  std::vector<name_path> names_;
  std::vector<expr_code> exprs_;
  std::vector<expr_op> ops_;
  std::unordered_map<std::string_view, int32_t> bindings_;
};
