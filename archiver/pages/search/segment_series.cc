#include "pages/search/segment_series.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "base/keyed_workers.h"

namespace {

segment_form form_of(bool listed) { return listed ? segment_form::shards : segment_form::scratch; }

}  // namespace

void segment_series::take(const mail_words& mail) {
  while (mail.doc >= block_first + block_mails) flush(block_first + block_mails - 1);
  if (builder.bytes() > builder_limit_bytes) write_part(mail.doc - 1);
  builder.count_mail();
  builder.add(mail.doc, subject_field, mail.subject);
  builder.add(mail.doc, sender_field, mail.sender);
  if (mail.body) builder.add(mail.doc, body_field, *mail.body);
  for (const std::string& text : mail.attachments) builder.add(mail.doc, attachment_field, text);
}

void segment_series::complete(int64_t last) {
  while (block_first + block_mails - 1 <= last) flush(block_first + block_mails - 1);
  if (block_first <= last) flush(last);
  for (const segment_info& seg : final_layout) made.push_back(make(seg));
}

// Whether the index lists `seg` at the end of the run; any other segment the
// run writes is merged into a larger one and removed.
bool segment_series::listed(const segment_info& seg) const {
  return std::any_of(final_layout.begin(), final_layout.end(), [&](const segment_info& s) {
    return s.first == seg.first && s.last == seg.last;
  });
}

// Writes the words gathered, of the mails up to `last`, as the next scratch
// part of the block.
void segment_series::write_part(int64_t last) {
  const std::string name =
      segment_info{block_first, last, 0}.name() + "-" + std::to_string(parts_.size());
  parts_mails_ += builder.mails();
  builder.write(search_fd, name, segment_form::scratch);
  parts_.push_back(name);
}

// Writes the words gathered as the segment of the numbers from block_first
// up to `last` (a block of no mail is a segment of no word), with those of
// the last run's newest mails when they start it.
void segment_series::flush(int64_t last) {
  segment_info seg{block_first, last, builder.mails()};
  if (tail || !parts_.empty()) {
    // The same words and postings as one segment gathered at once: a merge
    // joins each word's mails in order and encodes them anew.
    write_part(last);
    std::vector<std::string> merged = parts_;
    seg.mails = parts_mails_;
    if (tail) {
      merged.insert(merged.begin(), tail->name());
      seg.mails += tail->mails;
      tail.reset();
    }
    merge_segments(search_fd, seg.name(), merged, form_of(listed(seg)));
    for (const std::string& part : parts_)
      if (unlinkat(search_fd, part.c_str(), 0) != 0 && errno != ENOENT)
        job_err("search: cannot remove '%s'", part.c_str());
    parts_.clear();
    parts_mails_ = 0;
  } else {
    builder.write(search_fd, seg.name(), form_of(listed(seg)));
  }
  present[seg.name()] = seg;
  block_first = last + 1;
  merge_completed(last);
}

// Makes now each segment of the final layout, or part of one, that the block
// ending at `last` completes, rather than all of them once the last mail is
// in: the merges run while the run's thread still makes pages, and
// complete() is left with the newest blocks. The same parts make the same
// segment either way.
void segment_series::merge_completed(int64_t last) {
  for (int64_t size = block_mails * merge_factor; last % size == 0; size *= merge_factor) {
    const int64_t first = last - size + 1;
    const bool needed = std::any_of(final_layout.begin(), final_layout.end(), [&](const segment_info& s) {
      return s.last - s.first + 1 >= size && s.first <= first && last <= s.last;
    });
    if (!needed) return;
    make({first, last, 0});
  }
}

// Makes the segment `seg` of the layout from the four blocks of the size
// below, made first when missing.
const segment_info& segment_series::make(segment_info seg) {
  if (const auto it = present.find(seg.name()); it != present.end()) return it->second;
  const int64_t size = seg.last - seg.first + 1;
  if (size <= block_mails) job_errx("search: the segment %s was not written", seg.name().c_str());
  std::vector<std::string> parts;
  for (int64_t start = seg.first; start <= seg.last; start += size / merge_factor) {
    const segment_info& part = make({start, start + size / merge_factor - 1, 0});
    parts.push_back(part.name());
    seg.mails += part.mails;
  }
  merge_segments(search_fd, seg.name(), parts, form_of(listed(seg)));
  return present[seg.name()] = seg;
}
