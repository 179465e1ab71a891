#pragma once
// Files of the search folder: written whole, replaced in place, removed
// with everything below them.

#include <optional>
#include <string>
#include <string_view>

#include "base/keyed_workers.h"
#include "template/template.h"

/// Replaces the file `name` below `dir_fd` with `data`; ends the run with a
/// message when it cannot.
void write_whole_file(int dir_fd, const char* name, std::string_view data);

/// `value` as compact JSON; bytes that are not UTF-8 are replaced.
std::string json_text(const data_tree& value);

/// Removes `name` below `dir_fd` with everything in it; a missing one is
/// nothing to do. Returns why it could not.
std::optional<job_failure> remove_tree(int dir_fd, const char* name);
