#include "pages/thread_order.h"

#include <err.h>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "base/sqlite.h"
#include "mailparse/mailparse.h"
#include "pages/page_sql.h"

namespace {

constexpr size_t none = static_cast<size_t>(-1);

/// The mail of a thread that holds each id: of several under one id, the
/// lowest-numbered. Borrows the mails' numbers (by index) and the ids added.
class id_holders {
 public:
  explicit id_holders(const std::vector<int64_t>& numbers) : numbers_(numbers) {
    by_id_.reserve(numbers.size());
  }
  /// Mail `i` holds `id`.
  void add(std::string_view id, size_t i) {
    auto [it, fresh] = by_id_.try_emplace(id, i);
    if (!fresh && numbers_[i] < numbers_[it->second]) it->second = i;
  }
  /// The index of the mail that holds `id`, or none.
  size_t holder(std::string_view id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? none : it->second;
  }
  bool held(std::string_view id) const { return by_id_.contains(id); }

 private:
  const std::vector<int64_t>& numbers_;
  std::unordered_map<std::string_view, size_t> by_id_;
};

/// The first id of a mail's chain that no mail of the thread holds (its
/// own id left out); empty when there is none.
std::string_view first_missing(const std::vector<std::string_view>& chain,
                               std::optional<std::string_view> own, const id_holders& holders) {
  for (const std::string_view id : chain)
    if (id != own && !holders.held(id)) return id;
  return {};
}

/// The place of a mail's parent: the nearest id of its chain that a mail
/// of the thread holds, never mail `self`; none when there is none.
size_t nearest_parent(const std::vector<std::string_view>& chain,
                      std::optional<std::string_view> own, size_t self, const id_holders& holders) {
  for (auto id = chain.rbegin(); id != chain.rend(); ++id) {
    if (*id == own) continue;
    if (const size_t at = holders.holder(*id); at != none && at != self) return at;
  }
  return none;
}

/// The order of mails whose parents are known (see order_thread): dates
/// and numbers by mail, each one's parent (an index, or none) and, for a
/// mail without one, the placeholder it hangs under (views that must live
/// as long as the places).
std::vector<thread_place> order_links(const std::vector<int64_t>& idx,
                                      const std::vector<int64_t>& dates, std::vector<size_t> parent,
                                      const std::vector<std::string_view>& missing);

}  // namespace

std::vector<thread_place> order_thread(const std::vector<thread_mail>& mails) {
  const size_t n = mails.size();
  std::vector<int64_t> idx(n), dates(n);
  for (size_t i = 0; i < n; ++i) {
    idx[i] = mails[i].idx;
    dates[i] = mails[i].date;
  }
  id_holders holders(idx);
  for (size_t i = 0; i < n; ++i)
    if (mails[i].msgid) holders.add(*mails[i].msgid, i);

  // Each mail's parent: the nearest id of its chain that a mail here holds.
  // A mail without one keeps the first id of its chain that none holds.
  std::vector<size_t> parent(n, none);
  std::vector<std::string_view> missing(n);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<std::string_view> chain = chain_ids(mails[i].refs, mails[i].in_reply_to);
    const std::optional<std::string_view> own =
        mails[i].msgid ? std::optional<std::string_view>(*mails[i].msgid) : std::nullopt;
    parent[i] = nearest_parent(chain, own, i, holders);
    if (parent[i] == none) missing[i] = first_missing(chain, own, holders);
  }
  return order_links(idx, dates, std::move(parent), missing);
}

namespace {

std::vector<thread_place> order_links(const std::vector<int64_t>& idx,
                                      const std::vector<int64_t>& dates, std::vector<size_t> parent,
                                      const std::vector<std::string_view>& missing) {
  const size_t n = idx.size();
  std::vector<size_t> by_date(n);
  std::iota(by_date.begin(), by_date.end(), size_t{0});
  std::sort(by_date.begin(), by_date.end(), [&idx, &dates](size_t a, size_t b) {
    if (dates[a] != dates[b]) return dates[a] < dates[b];
    return idx[a] < idx[b];
  });

  // Parents that close a cycle: walking up from each mail by date, the
  // first mail met twice on one walk loses its parent. Each mail is walked
  // over once.
  {
    std::vector<size_t> walk(n, none);  // the walk that reached each mail
    for (const size_t start : by_date) {
      size_t at = start;
      while (at != none && walk[at] == none) {
        walk[at] = start;
        at = parent[at];
      }
      if (at != none && walk[at] == start) parent[at] = none;
    }
  }

  std::vector<std::vector<size_t>> replies(n);
  std::vector<size_t> tops;
  for (const size_t i : by_date) {
    if (parent[i] != none)
      replies[parent[i]].push_back(i);
    else
      tops.push_back(i);
  }
  // Mails under one placeholder together, where the first of them comes.
  {
    std::unordered_map<std::string_view, size_t> group_at;
    std::vector<size_t> group(tops.size());
    for (size_t t = 0; t < tops.size(); ++t) {
      const std::string_view id = missing[tops[t]];
      group[t] = id.empty() ? t : group_at.try_emplace(id, t).first->second;
    }
    std::vector<size_t> at(tops.size());
    std::iota(at.begin(), at.end(), size_t{0});
    std::stable_sort(at.begin(), at.end(),
                     [&group](size_t a, size_t b) { return group[a] < group[b]; });
    std::vector<size_t> sorted(tops.size());
    for (size_t t = 0; t < tops.size(); ++t) sorted[t] = tops[at[t]];
    tops = std::move(sorted);
  }

  std::vector<thread_place> order;
  order.reserve(n);
  struct frame {
    size_t place;  // the place of the mail whose replies are walked
    size_t next;   // the next of its replies to visit
  };
  std::vector<frame> stack;
  for (const size_t top : tops) {
    order.push_back({top, 0, none, missing[top]});
    stack.push_back({order.size() - 1, 0});
    while (!stack.empty()) {
      frame& here = stack.back();
      const thread_place& place = order[here.place];
      const std::vector<size_t>& list = replies[place.mail];
      if (here.next == list.size()) {
        stack.pop_back();
        continue;
      }
      const size_t child = list[here.next++];
      order.push_back({child, place.level + 1, here.place, {}});
      stack.push_back({order.size() - 1, 0});
    }
  }
  return order;
}

}  // namespace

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
    mail.refs = stmt_.column_string(3);
    mail.in_reply_to = stmt_.column_string(4);
    mails.push_back(std::move(mail));
  }
  stmt_.reset();
  if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db_));
  return mails;
}

std::vector<ordered_mail> thread_reader::order(int64_t root,
                                               const std::function<bool(int64_t)>& take) {
  // The first reading: numbers, dates and ids, the ids in one arena.
  std::vector<int64_t> idx, dates;
  std::vector<std::pair<size_t, size_t>> ids;  // a mail's id in `arena`; size npos for none
  std::string arena;
  const auto step = [this] {
    const int rc = stmt_.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db_));
    return rc == SQLITE_ROW;
  };
  stmt_.bind_int64(1, root);
  while (step()) {
    if (take && !take(stmt_.column_int64(0))) continue;
    idx.push_back(stmt_.column_int64(0));
    dates.push_back(stmt_.column_int64(1));
    if (const std::optional<std::string_view> id = stmt_.column_text(2)) {
      ids.emplace_back(arena.size(), id->size());
      arena.append(*id);
    } else {
      ids.emplace_back(0, none);
    }
  }
  stmt_.reset();
  const size_t n = idx.size();
  const auto own = [&](size_t i) {
    return ids[i].second == none ? std::nullopt
                                 : std::optional<std::string_view>(
                                       std::string_view(arena).substr(ids[i].first, ids[i].second));
  };
  id_holders holders(idx);
  std::unordered_map<int64_t, size_t> at;  // mail number -> index
  at.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    at.emplace(idx[i], i);
    if (const std::optional<std::string_view> id = own(i)) holders.add(*id, i);
  }

  // The second reading: each chain in turn, for its mail's parent or the
  // placeholder it hangs under.
  std::vector<size_t> parent(n, none);
  std::vector<std::string> missing_ids(n);
  chains(root, [&](int64_t number, std::optional<std::string_view>,
                   const std::vector<std::string_view>& chain) {
    const auto it = at.find(number);
    if (it == at.end()) return;
    const size_t i = it->second;
    parent[i] = nearest_parent(chain, own(i), i, holders);
    if (parent[i] == none) missing_ids[i] = std::string(first_missing(chain, own(i), holders));
  });
  std::vector<std::string_view> missing(missing_ids.begin(), missing_ids.end());
  const std::vector<thread_place> places = order_links(idx, dates, std::move(parent), missing);
  std::vector<ordered_mail> out(places.size());
  for (size_t p = 0; p < places.size(); ++p) {
    ordered_mail& m = out[p];
    m.idx = idx[places[p].mail];
    m.date = dates[places[p].mail];
    m.level = places[p].level;
    m.parent = places[p].parent;
    m.missing = std::string(places[p].missing);
  }
  return out;
}

void thread_reader::chains(int64_t root, const chain_visitor& each) {
  stmt_.bind_int64(1, root);
  int rc;
  while ((rc = stmt_.step()) == SQLITE_ROW)
    each(stmt_.column_int64(0), stmt_.column_text(2),
         chain_ids(stmt_.column_text(3), stmt_.column_text(4)));
  stmt_.reset();
  if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db_));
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
