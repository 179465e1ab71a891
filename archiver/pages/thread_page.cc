#include "pages/thread_page.h"

#include <dirent.h>
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/stored_time.h"
#include "pages/attachments.h"
#include "pages/content_html.h"
#include "pages/mail_page.h"
#include "pages/mbox_writer.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"
#include "pages/pages.h"
#include "pages/thread_order.h"

namespace {

constexpr char folder[] = "threads";

std::string thread_path(int64_t root, const char* suffix) {
  return std::string(folder) + "/" + page_stem(root) + suffix;
}

}  // namespace

thread_page_writer::thread_page_writer(const list_context& list, sqlite3* db, int archive_fd,
                                       page_renderer& pages)
    : list_(list), archive_fd_(archive_fd), pages_(pages), reader_(db) {
  prepare_or_die(row_, db, thread_page_row_sql);
}

void thread_page_writer::write(int64_t root) {
  const std::vector<thread_mail> mails = reader_.read(root);
  const std::vector<thread_place> places = order_thread(mails);
  if (places.empty()) return;
  if (!made_folder_) {
    mkdirat(pages_.dirs().output_fd, folder, 0755);  // usually exists already
    made_folder_ = true;
  }

  // The thread's mbox is gathered here and written beside its page; once
  // it would pass handed_over_at_most it goes to its file on this thread
  // instead (after what the threads hold for the folder), so that a huge
  // mail is not held in memory once more.
  mbox_writer mbox;
  const std::string mbox_path = thread_path(root, ".mbox");
  std::optional<rewrite_file> mbox_file;

  data_tree page = object_with_room(8);
  if (list_.list_address) page["mailinglist"] = *list_.list_address;
  if (list_.description) page["description"] = *list_.description;
  data_tree entries = data_tree::array();
  std::vector<std::string> topics(places.size());
  std::vector<bool> under_missing(places.size());  // hangs under a placeholder
  std::string_view group;                          // the placeholder of the last top
  for (size_t i = 0; i < places.size(); ++i) {
    const int64_t idx = mails[places[i].mail].idx;
    row_.bind_int64(1, idx);
    if (row_.step() != SQLITE_ROW) {
      row_.reset();
      continue;
    }
    const std::string email(row_.column_text_or_empty(1));
    const bool spam = row_.column_int64(6) != 0;
    const bool deleted = email == "deleted";
    const int64_t seconds = row_.column_int64(4);
    const std::string subject(row_.column_text_or_empty(3));
    topics[i] = std::string(subject_topic(subject));

    data_tree entry = object_with_room(13);
    entry["id"] = page_stem(idx);
    entry["folder"] = month_folder(seconds);
    entry["level"] = places[i].level;
    const std::optional<std::string_view> name = row_.column_text(0);
    if (name) entry["name"] = std::string(*name);
    entry["email"] = email;
    entry["author"] = name ? std::string(*name) : email;
    entry["date"] = format_stored_time(seconds, "%a, %d %b %Y %H:%M:%S UTC");
    entry["subject"] = subject;
    const size_t parent = places[i].parent;
    const bool top = parent == static_cast<size_t>(-1);
    under_missing[i] = top ? !places[i].missing.empty() : under_missing[parent];
    entry["depth"] = places[i].level + (under_missing[i] ? 1 : 0);
    if (top) {
      if (!places[i].missing.empty() && places[i].missing != group)
        entry["missing"] = std::string(places[i].missing);
      group = places[i].missing;
    }
    entry["subject_changed"] = top || topics[parent] != topics[i];
    if (parent != static_cast<size_t>(-1))
      entry["parent"] = page_stem(mails[places[parent].mail].idx);
    if (const auto msgid = row_.column_text(2)) entry["message_id"] = std::string(*msgid);
    row_.reset();

    if (i == 0) {
      page["id"] = page_stem(idx);
      page["folder"] = month_folder(seconds);
      page["subject"] = subject;
    }
    if (spam || deleted) {
      const char* notice = spam ? spam_text : deleted_text;
      entry["content_html"] = content_html(notice);
      entry["content"] = notice;
    } else {
      // The mbox holds what the plain-text copies hold; a mail whose raw
      // file is gone is left out of it, as its page leaves out its text.
      read_raw_mail(archive_fd_, idx, read_);
      const file_map& raw = read_.file;
      if (raw.failed == file_map::none) {
        if (std::optional<shown_text> kept = texts_ ? texts_->take(idx) : std::nullopt) {
          entry["content_html"] = std::move(kept->content_html);
          entry["content"] = std::move(kept->content);
        } else if (std::optional<std::string> content = mail_text(raw.view())) {
          entry["content_html"] = content_html(*content);
          entry["content"] = std::move(*content);
        }
        if (!mbox_file && mbox.gathered() + raw.view().size() > handed_over_at_most) {
          pages_.finish();
          mbox_file.emplace(pages_.dirs().output_fd, mbox_path.c_str(), 0644);
          if (!mbox_file->ok()) err(1, "failed to create '%s'", mbox_path.c_str());
          if (!mbox.write_to(mbox_file->fd())) err(1, "failed to write '%s'", mbox_path.c_str());
        }
        if (!mbox.append(mbox_from_line(seconds), raw.view()))
          err(1, "failed to write '%s'", mbox_path.c_str());
      }
    }
    entries.push_back(std::move(entry));
  }
  page["count"] = static_cast<int64_t>(entries.size());
  page["mbox"] = page_stem(root) + ".mbox";
  page["mails"] = std::move(entries);

  if (mbox_file) {
    const off_t length = lseek(mbox_file->fd(), 0, SEEK_CUR);
    if (length < 0 || !mbox_file->finish(length)) err(1, "failed to write '%s'", mbox_path.c_str());
  } else {
    pages_.write_file(mbox_path, mbox.take());
  }
  pages_.render(std::move(page), template_file(page_kind::thread),
                thread_path(root, ".html").c_str());
}

void thread_page_writer::remove(int64_t root) {
  // Neither may exist; each goes in line with its writes.
  for (const char* suffix : {".html", ".mbox"}) pages_.remove(thread_path(root, suffix));
}

void thread_page_writer::remove_others(const std::vector<thread_end>& ends) {
  std::unordered_set<std::string> kept;
  for (const thread_end& end : ends)
    for (const char* suffix : {".html", ".mbox"}) kept.insert(page_stem(end.root) + suffix);
  const int fd = openat(pages_.dirs().output_fd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // no thread page yet
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Only the names thread pages have: NNNNNN.html and NNNNNN.mbox.
    const size_t dot = name.find('.');
    const bool thread_file =
        dot != std::string_view::npos && dot > 0 &&
        name.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos &&
        (name.substr(dot) == ".html" || name.substr(dot) == ".mbox");
    if (thread_file && !kept.contains(std::string(name))) stale.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : stale) pages_.remove(std::string(folder) + "/" + name);
}

std::vector<thread_end> all_thread_ends(sqlite3* db) {
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, thread_ends_sql);
  std::vector<thread_end> ends;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW)
    ends.push_back({stmt.column_int64(0), stmt.column_int64(1)});
  if (rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db));
  return ends;
}
