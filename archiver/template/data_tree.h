#pragma once
// How the renderer reads the data tree of a page (see template/template.h).
//
// The renderer reads the tree only through the functions below, which give
// it one set of rules for paths, counts, text forms and integer values.
// Iterating a node with a range-for visits the elements of an array in
// order and the values of an object in insertion order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "template/template.h"

/// One component of a path: a key, and its value as an array index
/// (digits only, leading zeros allowed; not_an_index when it is none or too
/// large for size_t).
struct path_component {
  static constexpr size_t not_an_index = SIZE_MAX;
  std::string_view key;
  size_t index;
};

/// The components of `path`, separated by "."; leading dots are skipped and
/// a run of dots counts as one separator, so a path of dots only has none.
/// The keys are views into `path`.
std::vector<path_component> split_path(std::string_view path);

/// Follows `components` from `top`: a component applied to an array is its
/// index, one applied to an object a key, matched exactly. No components
/// yield `top` itself. Returns the node found, borrowed from `top`'s tree, or
/// nullptr when a component is missing or meets a scalar.
const data_tree* follow_path(const data_tree& top, std::span<const path_component> components);

/// The number of keys of an object or of elements of an array; 0 for any
/// other node.
size_t element_count(const data_tree& node);

/// Room for the text form of a number.
struct number_text {
  char buf[40];
};

/// The text form of a scalar: a string as it is (up to an embedded NUL, if
/// any), an integer in decimal, a boolean "true" or "false", null "null", and
/// a float in its shortest form that reads back to the same value, with ".0"
/// added when that form would read as an integer ("1.5", "2.0", "1e+100").
/// Returns a NUL-terminated text that lives as long as `node` and `room`, or
/// nullptr for an object or array (which have no text form).
const char* text_form(const data_tree& node, number_text& room);

/// The integer value of a node: an integer as it is (an unsigned one above
/// INT64_MAX saturates), a float truncated toward zero (saturating; NaN is
/// 0), a boolean 1 or 0, anything else 0.
int64_t integer_value(const data_tree& node);
