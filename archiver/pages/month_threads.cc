#include "pages/month_threads.h"

#include <err.h>

#include <algorithm>
#include <climits>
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
  ordered o;
  // Mails without a parent after the first are listed as its replies.
  for (const ordered_mail& m : reader_.order(root)) {
    o.parent.push_back(m.parent == static_cast<size_t>(-1) && !o.idx.empty() ? 0 : m.parent);
    o.idx.push_back(m.idx);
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

void month_threads_builder::start_month(const std::string& pattern, const month_mails& month,
                                        month_pages* pages) {
  ++month_;
  std::erase_if(orders_, [&](const auto& entry) { return entry.second.month + 1 < month_; });
  mails_ = &month;
  pattern_ = pattern;
  pages_ = pages;
  // The month's mails, grouped by thread in the order of each thread's
  // first mail in the month.
  std::vector<int64_t> roots;
  std::unordered_set<int64_t> seen;
  here_.clear();
  // The numbers of a page lie between its lowest and highest one, and every
  // mail of the month between them is on the page.
  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  for (const month_mail& mail : month.mails()) {
    lowest = std::min(lowest, mail.idx);
    highest = std::max(highest, mail.idx);
  }
  members_.bind_text(1, pattern);
  members_.bind_int64(2, lowest);
  members_.bind_int64(3, highest);
  int rc;
  while ((rc = members_.step()) == SQLITE_ROW) {
    const int64_t idx = members_.column_int64(0), root = members_.column_int64(1);
    if (seen.insert(root).second) roots.push_back(root);
    here_.emplace_back(root, idx);
  }
  members_.reset();
  if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db_));
  std::sort(here_.begin(), here_.end());
  // A mail listed twice counts once.
  here_.erase(std::unique(here_.begin(), here_.end()), here_.end());
  // A thread whose root has no row (a damaged table) has nothing to hang
  // it on and is left out.
  roots_.clear();
  shown_mail row;
  for (const int64_t root : roots) {
    const ordered& o = order(root);
    if (!o.idx.empty() && shown(o.idx[0], month, row)) roots_.push_back(root);
  }
}

std::span<const std::pair<int64_t, int64_t>> month_threads_builder::here(int64_t root) const {
  const auto first =
      std::lower_bound(here_.begin(), here_.end(), std::pair<int64_t, int64_t>(root, INT64_MIN));
  auto last = first;
  while (last != here_.end() && last->first == root) ++last;
  return {first, last};
}

// The mails of one thread of the month but its root, in thread order, a
// row at a time: their places and levels are found once, their rows made
// as the page reaches them.
class month_threads_builder::thread_mails final : public row_source {
 public:
  thread_mails(month_threads_builder& builder, const ordered& o,
               std::span<const std::pair<int64_t, int64_t>> members, int64_t root)
      : builder_(builder), o_(o) {
    const auto listed = [&members, root](int64_t idx) {
      return std::binary_search(members.begin(), members.end(),
                                std::pair<int64_t, int64_t>(root, idx));
    };
    // Levels count the mails listed: a reply whose parent lies in another
    // month sits right under its nearest listed ancestor.
    std::vector<int64_t> anchor(o.idx.size(), 0);  // level of the nearest listed ancestor-or-self
    shown_mail row;
    for (size_t i = 1; i < o.idx.size(); ++i) {
      anchor[i] = anchor[o.parent[i]];
      if (!listed(o.idx[i]) || !builder_.shown(o.idx[i], *builder_.mails_, row)) continue;
      anchor[i] = anchor[o.parent[i]] + 1;
      listed_.push_back({i, anchor[i]});
    }
  }
  size_t size() const override { return listed_.size(); }
  void row(size_t j, data_tree& out) override {
    const auto [place, level] = listed_[j];
    shown_mail row;
    builder_.shown(o_.idx[place], *builder_.mails_, row);
    const bool changed = subject_topic(row.subject) != topic(o_.parent[place]);
    data_tree mail = object_with_room(7);
    mail["id"] = page_stem(o_.idx[place]);
    mail["folder"] = month_folder(row.seconds);
    mail["subject"] = std::move(row.subject);
    mail["name"] = std::move(row.name);
    mail["date"] = stored_date_text(row.seconds);
    mail["level"] = level;
    mail["subject_changed"] = changed;
    out = std::move(mail);
  }

 private:
  struct listed_mail {
    size_t place;
    int64_t level;
  };
  // The topic of the mail at `place`, "" when it has no row. A parent in
  // another month is read once.
  std::string topic(size_t place) {
    const int64_t idx = o_.idx[place];
    if (const month_mail* mail = builder_.mails_->find(idx))
      return std::string(subject_topic(mail->shown_subject));
    auto it = outside_.find(idx);
    if (it == outside_.end()) {
      shown_mail row;
      const bool found = builder_.shown(idx, *builder_.mails_, row);
      it = outside_.emplace(idx, found ? std::string(subject_topic(row.subject)) : "").first;
    }
    return it->second;
  }

  month_threads_builder& builder_;
  const ordered& o_;
  std::vector<listed_mail> listed_;
  std::unordered_map<int64_t, std::string> outside_;  // topics of parents outside the month
};

void month_threads_builder::row(size_t place, data_tree& out) {
  const month_mails& month = *mails_;
  const int64_t root = roots_[place];
  const ordered& o = order(root);
  const std::span<const std::pair<int64_t, int64_t>> members = here(root);
  data_tree thread = object_with_room(5);
  shown_mail row;
  if (shown(o.idx[0], month, row)) {
    data_tree mail = object_with_room(7);
    mail["id"] = page_stem(o.idx[0]);
    mail["folder"] = month_folder(row.seconds);
    mail["subject"] = std::move(row.subject);
    mail["name"] = std::move(row.name);
    mail["date"] = stored_date_text(row.seconds);
    mail["month"] = format_stored_time(row.seconds, "%B %Y");
    const bool here = std::binary_search(members.begin(), members.end(),
                                         std::pair<int64_t, int64_t>(root, o.idx[0]));
    mail["here"] = here;
    if (pages_ && !here) {
      if (const std::optional<size_t> page = pages_->listed_page(pattern_, o.idx[0]))
        mail["part"] = static_cast<int64_t>(*page + 1);
    }
    thread["root"] = std::move(mail);
  }
  if (thread_pages_) thread["thread_page"] = "threads/" + page_stem(root) + ".html";
  thread["count_month"] = static_cast<int64_t>(members.size());
  thread["count_all"] = static_cast<int64_t>(o.idx.size());
  thread["mails"] = nullptr;  // nested: made by nested()
  out = std::move(thread);
}

std::span<const std::string_view> month_threads_builder::nested_keys() const {
  static constexpr std::string_view keys[] = {"mails"};
  return keys;
}

std::unique_ptr<row_source> month_threads_builder::nested(size_t place, std::string_view) {
  const int64_t root = roots_[place];
  return std::make_unique<thread_mails>(*this, order(root), here(root), root);
}
