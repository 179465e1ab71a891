#include "pages/thread_order.h"

#include <err.h>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "base/sqlite.h"
#include "pages/page_sql.h"

std::vector<thread_place> order_thread(const std::vector<thread_mail>& mails, int64_t root) {
  constexpr size_t none = static_cast<size_t>(-1);
  const size_t n = mails.size();
  size_t root_at = none;
  std::unordered_map<std::string_view, size_t> by_msgid;
  by_msgid.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (mails[i].idx == root) root_at = i;
    if (!mails[i].msgid) continue;
    auto [it, fresh] = by_msgid.try_emplace(*mails[i].msgid, i);
    if (!fresh && mails[i].idx < mails[it->second].idx) it->second = i;
  }
  if (root_at == none) return {};

  // Replies of each mail, as index lists sorted by date, then number.
  std::vector<size_t> parent(n, none);
  for (size_t i = 0; i < n; ++i) {
    if (i == root_at || !mails[i].reference) continue;
    if (auto it = by_msgid.find(*mails[i].reference); it != by_msgid.end() && it->second != i)
      parent[i] = it->second;
  }
  std::vector<size_t> by_date(n);
  std::iota(by_date.begin(), by_date.end(), size_t{0});
  std::sort(by_date.begin(), by_date.end(), [&mails](size_t a, size_t b) {
    if (mails[a].date != mails[b].date) return mails[a].date < mails[b].date;
    return mails[a].idx < mails[b].idx;
  });
  std::vector<std::vector<size_t>> replies(n);
  for (const size_t i : by_date)
    if (parent[i] != none) replies[parent[i]].push_back(i);

  std::vector<thread_place> order;
  order.reserve(n);
  std::vector<bool> placed(n, false);
  struct frame {
    size_t place;  // the place of the mail whose replies are walked
    size_t next;   // the next of its replies to visit
  };
  std::vector<frame> stack;
  auto visit = [&](size_t mail, int64_t level, size_t parent_place) {
    placed[mail] = true;
    order.push_back({mail, level, parent_place});
    stack.push_back({order.size() - 1, 0});
  };
  visit(root_at, 0, none);
  auto unplaced = by_date.begin();
  for (;;) {
    while (!stack.empty()) {
      frame& top = stack.back();
      const thread_place& here = order[top.place];
      const std::vector<size_t>& list = replies[here.mail];
      // A mail already placed is skipped: parent links inside one thread
      // form a tree, but a damaged table must not loop.
      while (top.next < list.size() && placed[list[top.next]]) ++top.next;
      if (top.next == list.size()) {
        stack.pop_back();
        continue;
      }
      const size_t child = list[top.next++];
      visit(child, here.level + 1, top.place);
    }
    // Whatever the walk did not reach hangs under the root, by date.
    unplaced = std::find_if(unplaced, by_date.end(), [&placed](size_t i) { return !placed[i]; });
    if (unplaced == by_date.end()) break;
    visit(*unplaced, 1, 0);
  }
  return order;
}

thread_reader::thread_reader(sqlite3* db) : db_(db) { prepare_or_die(stmt_, db, thread_mails_sql); }

std::vector<thread_mail> thread_reader::read(int64_t root) {
  stmt_.bind_int64(1, root);
  std::vector<thread_mail> mails;
  int rc;
  while ((rc = stmt_.step()) == SQLITE_ROW) {
    thread_mail mail;
    mail.idx = stmt_.column_int64(0);
    mail.date = stmt_.column_int64(1);
    mail.msgid = stmt_.column_string(2);
    mail.reference = stmt_.column_string(3);
    mails.push_back(std::move(mail));
  }
  stmt_.reset();
  if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db_));
  return mails;
}

std::string_view subject_topic(std::string_view subject) {
  auto skip_blanks = [&subject] {
    while (!subject.empty() && (subject.front() == ' ' || subject.front() == '\t' ||
                                subject.front() == '\r' || subject.front() == '\n'))
      subject.remove_prefix(1);
  };
  auto starts_with_nocase = [&subject](std::string_view word) {
    if (subject.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = subject[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  for (;;) {
    skip_blanks();
    bool cut = false;
    for (const std::string_view prefix : {"re:", "fwd:", "fw:"}) {
      if (starts_with_nocase(prefix)) {
        subject.remove_prefix(prefix.size());
        cut = true;
        break;
      }
    }
    if (!cut && subject.starts_with('[')) {
      const size_t close = subject.find(']');
      if (close != std::string_view::npos) {
        subject.remove_prefix(close + 1);
        cut = true;
      }
    }
    if (!cut) break;
  }
  while (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t' ||
                              subject.back() == '\r' || subject.back() == '\n'))
    subject.remove_suffix(1);
  return subject;
}
