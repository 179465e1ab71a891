#include "pages/permalink.h"

#include <nettle/sha2.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "pages/page_tree.h"
#include "pages/pages.h"

namespace {

constexpr char top_folder[] = "msgid";
constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

std::string permalink_path(std::string_view message_id) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, message_id.size(), reinterpret_cast<const uint8_t*>(message_id.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  std::string path = top_folder;
  path += '/';
  for (int i = 0; i < 16; ++i) {  // 32 digits: the folder's 2 and the name's 30
    path += hex_digits[digest[i] >> 4];
    path += hex_digits[digest[i] & 15];
    if (i == 0) path += '/';
  }
  path += ".html";
  return path;
}

stored_message_id read_stored_message_id(std::string_view column) {
  // Parsed ids never hold a space or '<'; the archive's own form does.
  const size_t own = column.find(" <");
  if (own == std::string_view::npos) return {column, true};
  return {column.substr(0, own), false};
}

permalink_writer::permalink_writer(page_renderer& pages)
    : pages_(pages), enabled_(pages.has_template(template_file(page_kind::permalink))) {}

void permalink_writer::write(std::string_view message_id, const std::string& folder,
                             const std::string& stem, std::string_view subject) {
  if (!enabled_) return;
  const std::string path = permalink_path(message_id);
  // The folders usually exist already; a failure to make one shows when
  // the page cannot be created in it.
  const int output_fd = pages_.dirs().output_fd;
  if (!top_made_) {
    mkdirat(output_fd, top_folder, 0755);
    top_made_ = true;
  }
  const std::string bucket_folder = path.substr(0, sizeof top_folder + 2);  // "msgid/ab"
  const unsigned long bucket = std::strtoul(bucket_folder.c_str() + sizeof top_folder, nullptr, 16);
  if (!folders_made_[bucket]) {
    mkdirat(output_fd, bucket_folder.c_str(), 0755);
    folders_made_[bucket] = true;
  }

  data_tree page = object_with_room(5);
  page["message_id"] = std::string(message_id);
  page["subject"] = std::string(subject);
  page["folder"] = folder;
  page["id"] = stem;
  // The way from the page's folder, two levels down, to the mail's page.
  page["href"] = "../../" + folder + "/" + stem + ".html";
  pages_.render(std::move(page), template_file(page_kind::permalink), path.c_str());
}
