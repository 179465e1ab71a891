#pragma once
// How the renderer reads the data tree of a page (see template/template.h).
//
// The renderer reads the tree only through the functions below, which give
// it one set of rules for paths, counts, text forms and integer values.
// Iterating a node with a range-for visits the elements of an array in
// order and the values of an object in insertion order.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template/template.h"

/// Follows `path` from `top`: components are separated by "."; leading dots
/// are skipped and a run of dots counts as one separator, so a path of dots
/// only yields `top` itself. A component applied to an array is a decimal
/// index (digits only); one applied to an object is a key, matched exactly.
/// Returns the node found, borrowed from `top`'s tree, or nullptr when a
/// component is missing, when a component meets a scalar, and for the empty
/// path.
const data_tree* lookup_path(const data_tree& top, std::string_view path);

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
