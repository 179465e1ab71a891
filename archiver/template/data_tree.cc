/*
 * Finds values in a data_tree by dotted path and reads them as text, integers or element counts.
 * split_path turns the path into components once, and follow_path can then walk any tree with
 * them. The node it reaches goes to the reading functions, which accept every type and answer null
 * or 0 where a type has no such form.
 */
#include "template/data_tree.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

// Empty parts are skipped, so ".a..b" equals "a.b". An empty path gives no components, for which
// follow_path returns the top node itself.
std::vector<path_component> split_path(std::string_view path) {
  std::vector<path_component> components;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '.') {
      ++i;
      continue;
    }
    size_t j = path.find('.', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view key = path.substr(i, j - i);
    i = j;
    size_t index = 0;
    const char* last = key.data() + key.size();
    auto [stop, ec] = std::from_chars(key.data(), last, index);
    // Only a key that is a number from end to end gets an index: "12" gives 12, while "12a", "-1"
    // and a number too large for size_t remain plain keys.
    if (ec != std::errc() || stop != last) index = path_component::not_an_index;
    components.push_back({key, index});
  }
  return components;
}

// The node, not the path, decides how a component is read: "0" is a position in an array and a key
// in an object.
const data_tree* follow_path(const data_tree& top, std::span<const path_component> components) {
  const data_tree* node = &top;
  for (const path_component& c : components) {
    if (node->is_array()) {
      // not_an_index is never below a size.
      if (c.index >= node->size()) return nullptr;
      node = &(*node)[c.index];
    } else if (node->is_object()) {
      auto it = node->find(c.key);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else {
      return nullptr;
    }
  }
  return node;
}

// Scalars need the check, since size() gives 1 for a string or a number.
size_t element_count(const data_tree& node) {
  return node.is_object() || node.is_array() ? node.size() : 0;
}

// The result may point into the node or into `room`, so both must outlive it. Arrays and objects
// give null.
const char* text_form(const data_tree& node, number_text& room) {
  char* const first = room.buf;
  // Keeps one byte free for the closing zero.
  char* const last = room.buf + sizeof room.buf - 1;
  char* stop = first;
  switch (node.type()) {
    case data_tree::value_t::string:
      return node.get_ref<const std::string&>().c_str();
    case data_tree::value_t::boolean:
      return node.get<bool>() ? "true" : "false";
    case data_tree::value_t::null:
      return "null";
    case data_tree::value_t::number_integer:
      stop = std::to_chars(first, last, node.get<int64_t>()).ptr;
      break;
    case data_tree::value_t::number_unsigned:
      stop = std::to_chars(first, last, node.get<uint64_t>()).ptr;
      break;
    case data_tree::value_t::number_float: {
      // The two bytes held back make room for ".0", so 3.0 reads "3.0" and not "3".
      stop = std::to_chars(first, last - 2, node.get<double>()).ptr;
      // "nan" and "inf" hold an 'n'; every other form without '.' or an
      // exponent reads as an integer.
      if (std::memchr(first, '.', static_cast<size_t>(stop - first)) == nullptr &&
          std::memchr(first, 'e', static_cast<size_t>(stop - first)) == nullptr &&
          std::memchr(first, 'n', static_cast<size_t>(stop - first)) == nullptr) {
        *stop++ = '.';
        *stop++ = '0';
      }
      break;
    }
    default:
      return nullptr;
  }
  *stop = '\0';
  return first;
}

int64_t integer_value(const data_tree& node) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  switch (node.type()) {
    case data_tree::value_t::number_integer:
      return node.get<int64_t>();
    case data_tree::value_t::number_unsigned: {
      const uint64_t u = node.get<uint64_t>();
      return u > static_cast<uint64_t>(max) ? max : static_cast<int64_t>(u);
    }
    case data_tree::value_t::number_float: {
      const double d = node.get<double>();
      // NaN fails both comparisons below and would reach the cast, which is undefined for it.
      if (std::isnan(d)) return 0;
      // 2^63 is exactly representable; anything at or beyond it saturates.
      if (d >= 9223372036854775808.0) return max;
      if (d <= -9223372036854775808.0) return min;
      // Within range by now, the value is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int64_t>(d);
    }
    case data_tree::value_t::boolean:
      return node.get<bool>() ? 1 : 0;
    // Strings are not parsed: "12" gives 0.
    default:
      return 0;
  }
}
