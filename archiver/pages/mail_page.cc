#include "pages/mail_page.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/stored_time.h"
#include "base/utf8.h"
#include "mailparse/mailparse.h"
#include "pages/attachments.h"
#include "pages/content_html.h"
#include "pages/mail_links.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"

namespace {

// What the page shows of a raw mail: its text, decoded to UTF-8 (nullopt
// for a file that holds no header block), and its other parts.
struct mail_content {
  std::optional<std::string> text;
  mime_structure parts;
};

// Whether a Date header's zone is UTC's, so that the time shown in UTC is
// the time as sent: its last word (a comment after it left out).
bool sent_in_utc(std::string_view date) {
  if (const size_t comment = date.find('('); comment != std::string_view::npos)
    date = date.substr(0, comment);
  while (!date.empty() && date.back() == ' ') date.remove_suffix(1);
  const size_t space = date.rfind(' ');
  const std::string_view zone = space == std::string_view::npos ? date : date.substr(space + 1);
  for (const std::string_view utc : {"+0000", "-0000", "GMT", "UT", "UTC", "Z"})
    if (zone == utc) return true;
  return false;
}

// An address from a mail, valid UTF-8, spelt "_at_" as the sender's is.
std::string spelt_address(std::string_view address) {
  std::string email = valid_utf8(address);
  for (size_t at = email.find('@'); at != std::string::npos; at = email.find('@', at + 4))
    email.replace(at, 1, "_at_");
  return email;
}

// The "to" and "cc" entries: "name" (when there is one) and "email".
data_tree address_tree(const std::vector<mail_address>& addresses) {
  data_tree out = data_tree::array();
  for (const mail_address& a : addresses) {
    data_tree entry = object_with_room(2);
    if (a.name) entry["name"] = valid_utf8(*a.name);
    entry["email"] = spelt_address(a.email);
    out.push_back(std::move(entry));
  }
  return out;
}

// The "forwarded" entries, one per attached mail in mail order: "level",
// its head as sent ("name", "email", "to", "cc", "subject", "date", each
// when it has one) and its text ("content", "content_html"; empty when
// it has none).
data_tree forwarded_tree(const std::vector<forwarded_mail>& mails) {
  data_tree out = data_tree::array();
  for (const forwarded_mail& mail : mails) {
    const sent_head head = read_sent_head(mail.mail);
    data_tree entry = object_with_room(9);
    entry["level"] = static_cast<int64_t>(mail.level);
    if (!head.from.empty()) {
      if (head.from.front().name) entry["name"] = valid_utf8(*head.from.front().name);
      entry["email"] = spelt_address(head.from.front().email);
    }
    if (!head.to.empty()) entry["to"] = address_tree(head.to);
    if (!head.cc.empty()) entry["cc"] = address_tree(head.cc);
    if (head.chain.subject) entry["subject"] = valid_utf8(*head.chain.subject);
    if (head.date) entry["date"] = *head.date;
    std::string text = forwarded_text(mail);
    entry["content_html"] = content_html(text);
    entry["content"] = std::move(text);
    out.push_back(std::move(entry));
  }
  return out;
}

// Marks with "forwarded_text" the attachments that are an attached mail's
// shown text, so that a theme need not show that text twice. `listed` is
// the "attachments" array, made from `parts.attachments` in their order.
void mark_forwarded_texts(data_tree& listed, const mime_structure& parts) {
  for (size_t i = 0; i < parts.attachments.size() && i < listed.size(); ++i)
    for (const forwarded_mail& mail : parts.forwarded)
      if (mail.text && mail.text->number == parts.attachments[i].number) {
        listed[i]["forwarded_text"] = true;
        break;
      }
}

mail_content page_content(std::string_view mail) {
  mail_content content;
  const std::optional<header_bounds> bounds = find_header_bounds(mail);
  if (!bounds) return content;
  content.parts = walk_mime_parts(mail, *bounds);
  content.text = mail_page_text(mail, *bounds, content.parts);
  return content;
}

// The most keys a mail page's data has: thirteen from its row, its parent
// and replies, five of its head as sent, nine that lead to its month and
// neighbours, four of its thread (its mbox and its tree), its attachments,
// its plain-text copy and the mails attached to it.
constexpr size_t page_keys = 34;

// "ref" and each reply: the other mail's name (else its e-mail), subject,
// folder and page stem, from a parent or replies row.
data_tree other_mail(const sqlite_stmt& row) {
  data_tree mail = object_with_room(4);
  const std::optional<std::string_view> name = row.column_text(0);
  mail["name"] = std::string(name ? *name : row.column_text_or_empty(1));
  mail["subject"] = std::string(row.column_text_or_empty(2));
  mail["folder"] = month_folder(row.column_int64(4));
  mail["id"] = page_stem(row.column_int64(3));
  return mail;
}

}  // namespace

std::optional<std::string> mail_text(std::string_view mail) { return page_content(mail).text; }

searched_texts mail_searched_texts(std::string_view mail) {
  mail_content content = page_content(mail);
  return {std::move(content.text), searched_attachments(content.parts.attachments)};
}

void shown_texts::keep(int64_t idx, const std::string& content, const std::string& content_html) {
  const size_t size = content.size() + content_html.size();
  if (size > max_bytes) return;
  while (bytes_ + size > max_bytes) {
    const auto lowest = texts_.begin();
    bytes_ -= lowest->second.content.size() + lowest->second.content_html.size();
    texts_.erase(lowest);
  }
  auto [it, added] = texts_.try_emplace(idx, shown_text{content, content_html});
  if (!added) {
    bytes_ -= it->second.content.size() + it->second.content_html.size();
    it->second = shown_text{content, content_html};
  }
  bytes_ += size;
}

std::optional<shown_text> shown_texts::take(int64_t idx) {
  const auto it = texts_.find(idx);
  if (it == texts_.end()) return std::nullopt;
  std::optional<shown_text> text = std::move(it->second);
  bytes_ -= text->content.size() + text->content_html.size();
  texts_.erase(it);
  return text;
}

mail_page_writer::mail_page_writer(const list_context& list, const run_switches& run, sqlite3* db,
                                   thread_cache& threads, month_pages& months, int archive_fd,
                                   page_renderer& pages, page_scope scope, search_index* search)
    : list_(list),
      run_(run),
      months_(months),
      archive_fd_(archive_fd),
      rebuild_(scope == page_scope::all),
      pages_(pages),
      permalinks_(pages),
      navigator_(db, threads),
      search_(search) {
  prepare_or_die(row_, db, mail_row_sql, "Invalid sql: %s");
  prepare_or_die(parent_, db, mail_parent_sql, "Invalid sql: %s");
  prepare_or_die(replies_, db, mail_replies_sql, "Invalid sql: %s");
  prepare_or_die(other_, db, mail_by_number_sql, "Invalid sql: %s");
  if (run.mbox_fd >= 0) mbox_.emplace(run.mbox_fd);
  if (run.thread_pages) trees_.emplace(threads);
}

void mail_page_writer::make_folder(const std::string& folder) {
  if (folder == last_folder_) return;
  if (make_month_folder(pages_.dirs().output_fd, folder)) made_folders_.insert(folder);
  last_folder_ = folder;
}

void mail_page_writer::write(int64_t n, page_copies copies, raw_mail* ahead) {
  const bool skip_raw = copies == page_copies::none;
  const bool mbox_entry = copies == page_copies::copy_and_mbox;
  row_.bind_int64(1, n);
  if (row_.step() != SQLITE_ROW) {
    row_.reset();
    return;
  }
  const bool spam = row_.column_int64(6) != 0;
  const bool deleted = row_.column_text_or_empty(1) == "deleted";
  const int64_t seconds = row_.column_int64(4);
  // The raw mail is read once, for the page and for its copies; the page
  // of a spam or deleted mail shows a notice instead.
  const bool shown = !spam && !deleted;
  raw_mail* mail = ahead;
  if (shown && mail == nullptr) {
    read_raw_mail(archive_fd_, n, read_);
    mail = &read_;
  }
  const file_map none;
  const file_map& raw = shown ? mail->file : none;
  const std::string stem = page_stem(n);
  const std::string folder = month_folder(seconds);
  make_folder(folder);
  const std::string path = folder + "/" + stem;
  mail_content content;
  if (!raw.view().empty()) content = page_content(raw.view());
  const bool has_text = content.text.has_value();
  data_tree page = page_data(stem, spam, deleted, std::move(content.text), raw.view());
  if (texts_ != nullptr && !spam && !deleted && page.contains("content"))
    texts_->keep(n, page["content"].get_ref<const std::string&>(),
                 page["content_html"].get_ref<const std::string&>());
  add_navigation(page, n);
  // A spam mail is in no index and has no page by Message-ID.
  std::optional<std::string> msgid;
  if (const auto column = row_.column_text(2); column && !spam && permalinks_.enabled()) {
    if (const stored_message_id id = read_stored_message_id(*column); id.holds)
      msgid.emplace(id.id);
  }
  const std::string subject(msgid ? row_.column_text_or_empty(3) : "");
  row_.reset();
  // Attachments are written with the mail's first page and by a rebuild;
  // a reply that rewrites the page leaves them alone. The first page of a
  // mail in a month folder this run made has no attachment folder yet.
  const bool dir_absent = !skip_raw && made_folders_.contains(folder);
  std::vector<listed_attachment> listed = publish_attachments(
      content.parts.attachments, pages_, path, !skip_raw || rebuild_, dir_absent);
  if (search_ != nullptr) {
    // The text as the page holds it (unchanged from the mail's) and the
    // attachments' texts as the page decoded them.
    const std::string_view text =
        has_text ? std::string_view(page["content"].get_ref<const std::string&>()) : "";
    search_->take_body(n, has_text ? &text : nullptr, content.parts.attachments, listed);
  }
  page["attachments"] = attachments_tree(std::move(listed), stem);
  if (!content.parts.forwarded.empty()) {
    page["forwarded"] = forwarded_tree(content.parts.forwarded);
    mark_forwarded_texts(page["attachments"], content.parts);
  }
  pages_.render(std::move(page), template_file(page_kind::mail), (path + ".html").c_str());
  if (msgid) permalinks_.write(*msgid, folder, stem, subject);
  if (skip_raw) return;
  if (spam || deleted)
    pages_.remove(path + ".txt");
  else
    write_copies(path + ".txt", seconds, raw, mbox_entry);
}

data_tree mail_page_writer::page_data(const std::string& stem, bool spam, bool deleted,
                                      std::optional<std::string> text, std::string_view raw) {
  data_tree page = object_with_room(page_keys);
  if (const auto name = row_.column_text(0)) page["name"] = std::string(*name);
  page["email"] = std::string(row_.column_text_or_empty(1));
  page["subject"] = std::string(row_.column_text_or_empty(3));
  page["date"] = stored_date_text(row_.column_int64(4));
  if (spam)
    text = spam_text;
  else if (deleted)
    text = deleted_text;
  if (text) {
    page["content_html"] = content_html(*text);
    page["content"] = std::move(*text);
  }

  if (const auto reference = row_.column_text(5)) {
    parent_.bind_text(1, *reference);
    if (parent_.step() == SQLITE_ROW) {
      page["reference"] = std::string(*reference);
      page["ref"] = other_mail(parent_);
    } else {
      page["missing_parent"] = std::string(*reference);
    }
    parent_.reset();
  }
  const sent_head head = raw.empty() ? sent_head() : read_sent_head(raw);
  if (!head.to.empty()) page["to"] = address_tree(head.to);
  if (!head.cc.empty()) page["cc"] = address_tree(head.cc);
  if (head.date) {
    page["date_sent"] = *head.date;
    page["date_shifted"] = !sent_in_utc(*head.date);
  }
  page["id"] = stem;
  // Spam and mails whose author asked for no archiving get no plain-text
  // copy (write() removes it), so their pages have nothing to link.
  if (!spam && !deleted) page["raw"] = stem + ".txt";

  data_tree replies = data_tree::array();
  replies_.bind_text(1, row_.column_text_or_empty(2));
  while (replies_.step() == SQLITE_ROW) replies.push_back(other_mail(replies_));
  replies_.reset();
  page["replies"] = std::move(replies);

  std::optional<std::string_view> msgid;
  if (const auto column = row_.column_text(2)) {
    const stored_message_id id = read_stored_message_id(*column);
    msgid = id.id;
    page["message_id"] = std::string(id.id);
    if (id.holds && !spam && permalinks_.enabled()) page["permalink"] = permalink_path(id.id);
  }
  if (!spam && !deleted && list_.list_address) {
    // Reply to all: the author and everyone addressed, the thread's ids.
    reply_all all;
    all.addresses.push_back(row_.column_text_or_empty(7));
    for (const std::vector<mail_address>* list : {&head.to, &head.cc})
      for (const mail_address& a : *list) all.addresses.push_back(a.email);
    std::vector<std::string> refs;
    for (const std::string& id : head.chain.references) {
      const size_t first = id.find_first_not_of(" \t\r\n");
      if (first != std::string::npos)
        refs.push_back(id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1));
    }
    std::string joined;
    for (const std::string& id : refs) joined += (joined.empty() ? "" : " ") + id;
    const std::optional<std::string>& in_reply_to = head.chain.in_reply_to_bracketed
                                                        ? head.chain.in_reply_to_bracketed
                                                        : head.chain.in_reply_to;
    all.references =
        chain_ids(joined.empty() ? std::nullopt : std::optional<std::string_view>(joined),
                  in_reply_to ? std::optional<std::string_view>(*in_reply_to) : std::nullopt);
    if (msgid) std::erase(all.references, *msgid);
    if (auto mailto = reply_mailto(*list_.list_address, msgid, row_.column_text_or_empty(3), all))
      page["reply_mailto"] = std::move(*mailto);
  }
  return page;
}

data_tree mail_page_writer::other(int64_t idx, const sqlite_stmt* row) {
  // Pages written in a row share neighbours (the next page's previous mail
  // is this one) and a thread's pages share its root: the ones last used
  // are kept, a bounded number.
  constexpr size_t max_others = 512;
  if (const auto at = others_at_.find(idx); at != others_at_.end()) {
    others_.splice(others_.begin(), others_, at->second);
    return at->second->second;
  }
  data_tree mail;
  if (row != nullptr) {
    mail = other_mail(*row);
  } else {
    other_.bind_int64(1, idx);
    if (other_.step() == SQLITE_ROW) mail = other_mail(other_);
    other_.reset();
  }
  if (others_.size() >= max_others) {
    others_at_.erase(others_.back().first);
    others_.pop_back();
  }
  others_.emplace_front(idx, mail);
  others_at_.emplace(idx, others_.begin());
  return mail;
}

void mail_page_writer::add_navigation(data_tree& page, int64_t n) {
  const int64_t seconds = row_.column_int64(4);
  if (list_.list_address) page["mailinglist"] = *list_.list_address;
  page["folder"] = month_folder(seconds);
  page["month"] = format_stored_time(seconds, "%B %Y");
  // The month's pages in each view that list this mail.
  const size_t part = months_.page_of(n, std::string(row_.column_text_or_empty(8)));
  page["index_page"] = month_page_name(month_view::threads, part);
  page["date_page"] = month_page_name(month_view::by_date, part);
  page["author_page"] = month_page_name(month_view::by_author, part);
  const mail_neighbours near = navigator_.neighbours(n);
  const std::pair<const char*, int64_t> links[] = {
      {"prev_by_date", near.prev_by_date},     {"next_by_date", near.next_by_date},
      {"prev_in_thread", near.prev_in_thread}, {"next_in_thread", near.next_in_thread},
      {"thread_root", near.thread_top},
  };
  for (const auto& [key, idx] : links) {
    if (idx == 0) continue;
    // The walk along the dates holds the next mail's row.
    data_tree mail = other(idx, idx == near.next_by_date ? navigator_.next_by_date_row() : nullptr);
    if (!mail.is_null()) page[key] = std::move(mail);
  }
  if (run_.thread_pages && near.thread_root != 0) {
    page["thread_page"] =
        "threads/" + thread_page_name(near.thread_root, near.thread_place / thread_page_mails);
    page["thread_mbox"] = "threads/" + page_stem(near.thread_root) + ".mbox";
    int64_t count = 0;
    bool cut = false;
    page["thread"] = trees_->tree(near.thread_root, n, count, cut);
    page["thread_count"] = count;
    page["thread_cut"] = cut;
  }
}

void mail_page_writer::write_copies(const std::string& copy_path, int64_t seconds,
                                    const file_map& raw, bool mbox_entry) {
  if (raw.failed == file_map::open_failed) {
    errno = raw.error;
    err(1, "Error(from)");
  }
  const std::string from_line = mbox_from_line(seconds);
  // A mail that could not be read whole: the copy holds what could be
  // had, and the run ends.
  std::optional<job_failure> unread;
  if (raw.failed != file_map::none) unread = job_failure{raw.error, "Error copying original file"};
  if (!unread && raw.view().size() > handed_over_at_most) {
    // Written here from the mapping, after what the threads hold for the
    // folder, rather than copied into memory for a thread.
    pages_.finish();
    rewrite_file file(pages_.dirs().output_fd, copy_path.c_str(), 0644);
    if (!file.ok()) err(1, "Error(to)");
    if (!write_all(file.fd(), from_line) || !write_all(file.fd(), raw.view()) ||
        !file.finish(static_cast<off_t>(from_line.size() + raw.view().size())))
      err(1, "Error copying original file");
  } else {
    write_copy_after(copy_path, from_line, raw, unread);
  }
  if (mbox_ && mbox_entry && !mbox_->append(from_line, raw.view()))
    err(1, "Error appending to mbox");
}

void mail_page_writer::write_copy_after(const std::string& copy_path, const std::string& from_line,
                                        const file_map& raw,
                                        const std::optional<job_failure>& unread) {
  std::string copy;
  copy.reserve(from_line.size() + raw.view().size());
  copy.append(from_line).append(unread ? std::string_view() : raw.view());
  const size_t held = copy.size();
  pages_.write_after(
      copy_path,
      [copy = std::move(copy), path = copy_path, unread](int output_fd) {
        rewrite_file file(output_fd, path.c_str(), 0644);
        if (!file.ok()) return std::optional<job_failure>(job_failure{errno, "Error(to)"});
        if (!write_all(file.fd(), copy) || !file.finish(static_cast<off_t>(copy.size())))
          return std::optional<job_failure>(job_failure{errno, "Error copying original file"});
        return unread;
      },
      held);
  if (unread) pages_.finish();
}
