#pragma once
// Building the page writers' data trees.

#include <cstddef>

#include "template/template.h"

/// An empty object with room for `keys` members. The members of a tree's
/// object are kept in one vector whose entries cannot be moved (their keys
/// are const), so each growth of it copies every member already in it,
/// subtrees and all; an object given its room at once never grows.
inline data_tree object_with_room(size_t keys) {
  data_tree object = data_tree::object();
  object.get_ref<data_tree::object_t&>().reserve(keys);
  return object;
}
