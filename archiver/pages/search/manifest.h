#pragma once
// What the search index holds, in "search/index.json": its segments, the
// last mail number taken in and the number of mails; and the layout of
// segments that an index of mails 1 to N has.
//
// The segments follow from the highest mail number N alone: blocks of
// 1,024 * 4^L consecutive numbers, aligned, largest first, and one segment
// of the newest mails that fill no block. So the index is the same files
// whatever runs built it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char manifest_name[] = "index.json";
inline constexpr char manifest_temporary[] = "index.json.new";
/// The script of search.html, kept below "search" beside the index.
inline constexpr char script_name[] = "search.js";
/// The version of the files below "search"; an index of another is built again.
inline constexpr int index_format = 2;
inline constexpr int64_t chunk_mails = 16;  ///< mails per file of result data
inline constexpr int64_t chunks_per_folder = 1024;
inline constexpr int64_t block_mails = 1024;  ///< the smallest block of the layout
inline constexpr int64_t merge_factor = 4;    ///< blocks of one size that make one of the next

/// One segment: the mails numbered `first` to `last`, of which `mails` are
/// in the index.
struct segment_info {
  int64_t first = 0;
  int64_t last = 0;
  int64_t mails = 0;
  /// The segment's folder below "search".
  std::string name() const { return std::to_string(first) + "-" + std::to_string(last); }
};

struct index_manifest {
  int64_t last = 0;   ///< the highest mail number taken in
  int64_t mails = 0;  ///< the mails the segments hold
  std::vector<segment_info> segments;
};

/// The segments of an index of the mails numbered 1 to `last` (none for 0),
/// with no mail counted.
std::vector<segment_info> segment_layout(int64_t last);

/// The index's description below `search_fd`, or nullopt when there is none
/// or it is not one this program wrote (the index is then built again).
std::optional<index_manifest> read_manifest(int search_fd);

/// Replaces the description by renaming a new file over it; ends the run
/// with a message when it cannot.
void write_manifest(int search_fd, const index_manifest& manifest);

/// What the index set aside for removal is renamed to: its name and this.
inline constexpr std::string_view set_aside_suffix = ".gone";

/// Sets aside what the index does not use, by renaming it to its name and
/// set_aside_suffix: everything but the script when `keep` is null, else
/// the segments it does not list and a half-written description, left by a
/// run that stopped. Returns the names set aside, with those a run before
/// left (each to be removed, which may wait: the index never reads them). An
/// entry that cannot be renamed is removed here. Ends the run on failure.
std::vector<std::string> set_aside_unused(int search_fd, const index_manifest* keep);
