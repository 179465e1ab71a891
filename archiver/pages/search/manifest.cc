/*
 * Works out how mails split into segments and keeps the index folder in line with its JSON
 * description. segment_layout needs only the highest mail number; read_manifest and write_manifest
 * convert between index_manifest and the file, and set_aside_unused compares the folder's entries
 * with a manifest and renames what it does not use. The description is replaced by a rename, so a
 * temporary one still in the folder was never put in place and is cleared like an unlisted
 * segment.
 */
#include "pages/search/manifest.h"

#include <err.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "base/list_directory.h"
#include "base/mapped_file.h"
#include "pages/search/search_folder.h"

std::vector<segment_info> segment_layout(int64_t last) {
  std::vector<segment_info> out;
  int64_t size = block_mails;
  while (size <= last / merge_factor) size *= merge_factor;
  // For 7000 the size found is 4096, giving 1-4096; then 1024 fits twice, giving 4097-5120 and
  // 5121-6144; the rest, 6145-7000, becomes the short last segment.
  int64_t start = 1;
  for (; size >= block_mails; size /= merge_factor)
    for (; last - start + 1 >= size; start += size) out.push_back({start, start + size - 1, 0});
  if (start <= last) out.push_back({start, last, 0});
  return out;
}

std::optional<index_manifest> read_manifest(int search_fd) {
  file_map file = map_file_at(search_fd, manifest_name, empty_file::failure);
  if (file.failed != file_map::none) return std::nullopt;
  const data_tree tree = data_tree::parse(file.view(), nullptr, false);
  if (!tree.is_object() || tree.value("format", 0) != index_format) return std::nullopt;
  index_manifest manifest;
  // A missing field or one of the wrong type throws, and is answered like an absent file.
  try {
    manifest.last = tree.at("last").get<int64_t>();
    manifest.mails = tree.at("mails").get<int64_t>();
    for (const data_tree& s : tree.at("segments"))
      manifest.segments.push_back({s.at("first").get<int64_t>(), s.at("last").get<int64_t>(),
                                   s.at("mails").get<int64_t>()});
  } catch (const data_tree::exception&) {
    return std::nullopt;
  }
  return manifest;
}

void write_manifest(int search_fd, const index_manifest& manifest) {
  data_tree tree = data_tree::object();
  tree["format"] = index_format;
  tree["last"] = manifest.last;
  tree["mails"] = manifest.mails;
  // For the readers of the file; read_manifest does not look at these two.
  tree["chunk"] = chunk_mails;
  tree["folder"] = chunks_per_folder;
  data_tree segments = data_tree::array();
  for (const segment_info& s : manifest.segments)
    segments.push_back(
        {{"name", s.name()}, {"first", s.first}, {"last", s.last}, {"mails", s.mails}});
  tree["segments"] = std::move(segments);
  write_whole_file(search_fd, manifest_temporary, json_text(tree) + "\n");
  if (renameat(search_fd, manifest_temporary, search_fd, manifest_name) != 0)
    err(1, "search: cannot replace '%s'", manifest_name);
}

std::vector<std::string> set_aside_unused(int search_fd, const index_manifest* keep) {
  // Collected before anything is renamed, so the listing does not change underway and taken names
  // can be looked up.
  std::vector<std::string> names;
  if (list_directory(search_fd, [&](std::string_view name) { names.emplace_back(name); }) !=
      listing::done)
    err(1, "search: cannot read the search folder");
  std::vector<std::string> aside;
  for (const std::string& name : names) {
    if (name == script_name) continue;
    if (name.ends_with(set_aside_suffix)) {
      aside.push_back(name);
      continue;
    }
    const bool segment =
        !name.empty() && name.find_first_not_of("0123456789-") == std::string::npos;
    // With a manifest, other names such as "meta" and index.json count as used.
    bool used = keep != nullptr && !segment && name != manifest_temporary;
    if (keep != nullptr && segment)
      used = std::any_of(keep->segments.begin(), keep->segments.end(),
                         [&](const segment_info& s) { return s.name() == name; });
    if (used) continue;
    // Renamed, the name is free at once for what the run writes, and the
    // hundreds of files of a segment can be removed beside the pages.
    std::string to = name + std::string(set_aside_suffix);
    // A name already set aside is not reused: renaming onto a folder with content fails, and onto
    // a file would replace it.
    if (std::find(names.begin(), names.end(), to) == names.end() &&
        renameat(search_fd, name.c_str(), search_fd, to.c_str()) == 0) {
      aside.push_back(std::move(to));
      continue;
    }
    if (const std::optional<job_failure> f = remove_tree(search_fd, name.c_str())) exit_with(*f);
  }
  return aside;
}
