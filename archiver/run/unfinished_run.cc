#include "run/unfinished_run.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <string>
#include <string_view>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/mapped_file.h"
#include "base/unique_fd.h"

namespace {

constexpr const char* record_name = ".unfinished-run";
constexpr const char* temporary_name = ".unfinished-run.new";

// A record is one line: the first mail whose page is due (0: none), 1 when
// every month index is due, the mbox's length, then the owed mbox entries as
// ranges "first-last". Records of the older form hold only the first mail
// and the mbox's length.

/// A record that asks for everything again.
unfinished_run everything() { return {1, true, 0, {mail_range{}}}; }

/// Takes a decimal number of at least `min` from the front of `text`.
bool take_number(std::string_view& text, int64_t min, int64_t* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (ec != std::errc() || end == text.data() || *value < min) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

std::optional<unfinished_run> parse_record(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  unfinished_run run;
  int64_t first = 0, second = 0;
  if (!take_number(text, 0, &first) || !take_char(text, ' ') || !take_number(text, 0, &second))
    return std::nullopt;
  if (text.empty()) {  // the older form: every mbox entry from the first mail on
    if (first < 1) return std::nullopt;
    return unfinished_run{first, false, second, {{first, INT64_MAX}}};
  }
  if (second > 1) return std::nullopt;
  run.first_mail = first;
  run.all_months = second == 1;
  if (!take_char(text, ' ') || !take_number(text, 0, &run.mbox_size)) return std::nullopt;
  while (!text.empty()) {
    mail_range r;
    if (!take_char(text, ' ') || !take_number(text, 1, &r.first) || !take_char(text, '-') ||
        !take_number(text, r.first, &r.last))
      return std::nullopt;
    if (!run.mbox_owed.empty() && r.first <= run.mbox_owed.back().last) return std::nullopt;
    run.mbox_owed.push_back(r);
  }
  return run;
}

/// `ranges` with `more` added, sorted, overlapping and adjacent ranges
/// joined.
std::vector<mail_range> joined(std::vector<mail_range> ranges, std::optional<mail_range> more) {
  if (more) ranges.push_back(*more);
  std::sort(ranges.begin(), ranges.end(),
            [](const mail_range& a, const mail_range& b) { return a.first < b.first; });
  std::vector<mail_range> out;
  for (const mail_range& r : ranges) {
    if (!out.empty() && (out.back().last == INT64_MAX || r.first <= out.back().last + 1))
      out.back().last = std::max(out.back().last, r.last);
    else
      out.push_back(r);
  }
  return out;
}

// The record's first mail due after `last_published`: none (0) when no
// number is left above it.
int64_t first_due(int64_t last_published) {
  return last_published == INT64_MAX ? 0 : last_published + 1;
}

}  // namespace

std::optional<unfinished_run> read_unfinished_run(int dir_fd) {
  const file_map record = map_file_at(dir_fd, record_name, empty_file::empty_text);
  if (record.failed == file_map::open_failed && record.error == ENOENT) return std::nullopt;
  if (record.failed != file_map::none) return everything();
  return parse_record(record.view()).value_or(everything());
}

void mark_run_unfinished(int dir_fd, const unfinished_run& run) {
  // A leftover of a run that stopped is removed, not opened: whatever was
  // planted there (a FIFO would hold the run, a link would be followed) goes,
  // and a directory ends the run.
  if (unlinkat(dir_fd, temporary_name, 0) != 0 && errno != ENOENT)
    err(1, "failed to create '%s'", temporary_name);
  unique_fd fd(
      openat(dir_fd, temporary_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) err(1, "failed to create '%s'", temporary_name);
  std::string text = alloc_format("%" PRId64 " %d %" PRId64, run.first_mail, run.all_months ? 1 : 0,
                                  run.mbox_size);
  for (const mail_range& r : run.mbox_owed)
    text += alloc_format(" %" PRId64 "-%" PRId64, r.first, r.last);
  text += '\n';
  if (!write_all(fd.get(), text) || fsync(fd.get()) != 0)
    err(1, "failed to write '%s'", temporary_name);
  if (renameat(dir_fd, temporary_name, dir_fd, record_name) != 0)
    err(1, "failed to create '%s'", record_name);
  if (fsync(dir_fd) != 0) err(1, "failed to write '%s'", record_name);
}

void mark_run_finished(int dir_fd, int mbox_fd, const std::optional<unfinished_run>& left) {
  // The record may go only once what the run wrote would survive a crash:
  // pages written over their old bytes are otherwise torn by a power loss.
  // One syncfs costs far less than an fsync of every page.
  if (mbox_fd >= 0 && fdatasync(mbox_fd) != 0) err(1, "Error appending to mbox");
  if (syncfs(dir_fd) != 0) err(1, "failed to write the site to disk");
  if (left) {
    mark_run_unfinished(dir_fd, *left);
    return;
  }
  if (unlinkat(dir_fd, record_name, 0) != 0 && errno != ENOENT)
    err(1, "failed to remove '%s'", record_name);
}

run_plan plan_run(const std::optional<unfinished_run>& found, const run_facts& facts) {
  run_plan plan;
  if (facts.pages_only) {
    // Every page and month index is due again; what the record owed stays
    // owed, since this run writes no raw copy and no mbox entry.
    plan.all_months = true;
    if (facts.has_mbox && facts.last_stored == 0) plan.cut_mbox_to = 0;  // an empty database
    plan.record = found.value_or(unfinished_run{1, true, 0, {}});
    plan.record.first_mail = 1;
    plan.record.all_months = true;
    plan.left = found;
    return plan;
  }

  plan.last_published = facts.threads_remade ? 0 : facts.last_stored;
  if (found && found->first_mail > 0)
    plan.last_published = std::min(plan.last_published, found->first_mail - 1);
  plan.all_months = facts.all_months || facts.threads_remade || (found && found->all_months);
  const std::optional<mail_range> new_mails =
      facts.last_stored < facts.last_number
          ? std::optional<mail_range>(mail_range{facts.last_stored + 1, facts.last_number})
          : std::nullopt;

  if (!facts.has_mbox) {
    // The mbox entries owed stay owed, for the next run with the mbox. The
    // mails of this run get none: a run without the mbox appends nothing.
    plan.record = {first_due(plan.last_published), plan.all_months, found ? found->mbox_size : 0,
                   found ? found->mbox_owed : std::vector<mail_range>()};
    if (found && !found->mbox_owed.empty())
      plan.left = unfinished_run{0, false, found->mbox_size, found->mbox_owed};
    return plan;
  }

  int64_t base = facts.mbox_length;
  std::vector<mail_range> owed;
  if (facts.last_stored == 0) {
    // Every mail is archived anew: the mbox starts empty.
    plan.cut_mbox_to = 0;
    base = 0;
  } else if (found && !found->mbox_owed.empty()) {
    // Cut what the interrupted run appended, unless the mbox was replaced
    // by a shorter one meanwhile.
    if (found->mbox_size <= facts.mbox_length) {
      plan.cut_mbox_to = found->mbox_size;
      base = found->mbox_size;
    }
    owed = found->mbox_owed;
    plan.last_published = std::min(plan.last_published, owed.front().first - 1);
  }
  plan.mbox = {facts.last_stored, owed};
  plan.record = {first_due(plan.last_published), plan.all_months, base, joined(owed, new_mails)};
  return plan;
}
