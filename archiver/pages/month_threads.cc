#include "pages/month_threads.h"

#include <err.h>

#include <algorithm>
#include <unordered_set>

#include "base/stored_time.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"
#include "pages/thread_order.h"

month_threads_builder::month_threads_builder(sqlite3* db, const run_switches& run)
    : db_(db), thread_pages_(run.thread_pages), reader_(db) {
  prepare_or_die(members_, db, month_members_sql);
  prepare_or_die(row_, db, shown_mail_sql);
}

const month_threads_builder::ordered& month_threads_builder::order(int64_t root) {
  auto it = orders_.find(root);
  if (it != orders_.end()) {
    it->second.month = month_;
    return it->second;
  }
  const std::vector<thread_mail> mails = reader_.read(root);
  ordered o;
  // Mails without a parent after the first are listed as its replies.
  for (const thread_place& p : order_thread(mails)) {
    o.parent.push_back(p.parent == static_cast<size_t>(-1) && !o.idx.empty() ? 0 : p.parent);
    o.idx.push_back(mails[p.mail].idx);
  }
  o.month = month_;
  return orders_.emplace(root, std::move(o)).first->second;
}

bool month_threads_builder::shown(int64_t idx, const month_mails& month, shown_mail& out) {
  if (const month_mail* mail = month.find(idx)) {
    out.subject = mail->shown_subject;
    out.name = mail->name.value_or("");
    out.seconds = mail->seconds;
    return true;
  }
  row_.bind_int64(1, idx);
  const bool found = row_.step() == SQLITE_ROW;
  if (found) {
    out.subject = row_.column_text_or_empty(0);
    out.name = row_.column_text_or_empty(1);
    out.seconds = row_.column_int64(2);
  }
  row_.reset();
  return found;
}

const std::string& month_threads_builder::topic(const ordered& o, size_t place,
                                                const month_mails& month,
                                                std::vector<std::string>& topics,
                                                std::vector<bool>& known) {
  if (!known[place]) {
    shown_mail mail;
    if (shown(o.idx[place], month, mail)) topics[place] = std::string(subject_topic(mail.subject));
    known[place] = true;
  }
  return topics[place];
}

void month_threads_builder::start_month(const std::string& pattern, const month_mails& month) {
  ++month_;
  std::erase_if(orders_, [&](const auto& entry) { return entry.second.month + 1 < month_; });
  mails_ = &month;
  // The month's mails, grouped by thread in the order of each thread's
  // first mail in the month.
  std::vector<int64_t> roots;
  here_.clear();
  members_.bind_text(1, pattern);
  int rc;
  while ((rc = members_.step()) == SQLITE_ROW) {
    const int64_t idx = members_.column_int64(0), root = members_.column_int64(1);
    auto [it, fresh] = here_.try_emplace(root);
    if (fresh) roots.push_back(root);
    it->second.insert(idx);
  }
  members_.reset();
  if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db_));
  // A thread whose root has no row (a damaged table) has nothing to hang
  // it on and is left out.
  roots_.clear();
  shown_mail row;
  for (const int64_t root : roots) {
    const ordered& o = order(root);
    if (!o.idx.empty() && shown(o.idx[0], month, row)) roots_.push_back(root);
  }
}

void month_threads_builder::row(size_t place, data_tree& out) {
  const month_mails& month = *mails_;
  const int64_t root = roots_[place];
  const ordered& o = order(root);
  const std::unordered_set<int64_t>& members = here_[root];
  data_tree thread = object_with_room(5);
  data_tree mails = data_tree::array();
  topics_.assign(o.idx.size(), std::string());
  known_.assign(o.idx.size(), false);
  anchor_.assign(o.idx.size(), 0);
  for (size_t i = 0; i < o.idx.size(); ++i) {
    const bool is_root = i == 0;
    const bool listed = members.count(o.idx[i]) != 0;
    if (!is_root) anchor_[i] = anchor_[o.parent[i]];
    if (!is_root && !listed) continue;
    shown_mail row;
    if (!shown(o.idx[i], month, row)) continue;
    topics_[i] = std::string(subject_topic(row.subject));
    known_[i] = true;
    data_tree mail = object_with_room(7);
    mail["id"] = page_stem(o.idx[i]);
    mail["folder"] = month_folder(row.seconds);
    mail["subject"] = std::move(row.subject);
    mail["name"] = std::move(row.name);
    mail["date"] = format_stored_time(row.seconds, "%a, %d %b %Y %H:%M:%S UTC");
    if (is_root) {
      mail["month"] = format_stored_time(row.seconds, "%B %Y");
      mail["here"] = listed;
      thread["root"] = std::move(mail);
      continue;
    }
    // Levels count the mails listed: a reply whose parent lies in
    // another month sits right under its nearest listed ancestor.
    anchor_[i] = anchor_[o.parent[i]] + 1;
    mail["level"] = anchor_[i];
    mail["subject_changed"] = topics_[i] != topic(o, o.parent[i], month, topics_, known_);
    mails.push_back(std::move(mail));
  }
  if (thread_pages_) thread["thread_page"] = "threads/" + page_stem(root) + ".html";
  thread["count_month"] = static_cast<int64_t>(members.size());
  thread["count_all"] = static_cast<int64_t>(o.idx.size());
  thread["mails"] = std::move(mails);
  out = std::move(thread);
}
