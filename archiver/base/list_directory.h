#pragma once
// The names in a directory, read once.

#include <functional>
#include <string_view>

/// How a listing ended; on a failure errno tells why.
enum class listing { done, open_failed, read_failed };

/// Calls `entry` with the name of each entry of the directory open on
/// `dir_fd` ("." and ".." left out), in the order the file system gives
/// them. The names are read through a descriptor of the listing's own, so
/// the offset of `dir_fd` stays as it was; a name is valid during its call
/// only. `entry` must not change the directory (gather the names first).
listing list_directory(int dir_fd, const std::function<void(std::string_view name)>& entry);
