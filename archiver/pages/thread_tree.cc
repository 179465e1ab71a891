#include "pages/thread_tree.h"

#include <algorithm>
#include <string>

#include "base/stored_time.h"
#include "pages/page_names.h"
#include "pages/page_tree.h"

data_tree thread_tree_maker::tree(int64_t root, int64_t idx, int64_t& count, bool& cut) {
  const std::shared_ptr<const ordered_thread> thread = threads_.thread(root);
  const std::vector<thread_entry>& mails = thread->entries;
  count = static_cast<int64_t>(mails.size());
  // The window is counted in lines: a placeholder is one before the first
  // mail below it.
  std::vector<size_t> line_of(mails.size());  // the line of each place
  size_t lines = 0;
  for (size_t i = 0; i < mails.size(); ++i) {
    if (mails[i].begins.size != 0) ++lines;
    line_of[i] = lines++;
  }
  const size_t here = thread->place(idx);
  const size_t at = here == static_cast<size_t>(-1) ? 0 : line_of[here];
  size_t first = 0, last = lines;
  if (last > thread_tree_window) {
    first = at > thread_tree_window / 2 ? at - thread_tree_window / 2 : 0;
    first = std::min(first, last - thread_tree_window);
    last = first + thread_tree_window;
  }
  cut = last - first < lines;
  data_tree out = data_tree::array();
  // From the first mail whose line is in the window: a placeholder's line
  // comes right before its first mail's.
  for (auto i = static_cast<size_t>(std::lower_bound(line_of.begin(), line_of.end(), first) -
                                    line_of.begin());
       i < mails.size(); ++i) {
    const thread_entry& e = mails[i];
    if (e.begins.size != 0 && line_of[i] - 1 >= first && line_of[i] - 1 < last) {
      data_tree placeholder = object_with_room(2);
      placeholder["level"] = int64_t{0};
      placeholder["missing"] = std::string(thread->view(e.begins));
      out.push_back(std::move(placeholder));
    }
    if (line_of[i] >= last) break;
    data_tree item = object_with_room(7);
    item["level"] = int64_t{e.depth};
    item["id"] = page_stem(e.idx);
    item["folder"] = month_folder(e.seconds);
    item["name"] = std::string(thread->view(e.has_name ? e.name : e.email));
    item["date"] = e.has_row ? stored_date_text(e.seconds) : std::string();  // no row, no date
    if (e.subject_changed && e.subject.size != 0)
      item["subject"] = std::string(thread->view(e.subject));
    item["current"] = e.idx == idx;
    out.push_back(std::move(item));
  }
  return out;
}
