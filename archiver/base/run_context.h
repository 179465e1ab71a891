#pragma once
// What the run sequence knows of the list, and what the command line and
// the templates directory switch on for one run: handed to the import and
// the page writers, both read-only once the import begins.

#include <cstddef>
#include <optional>
#include <string>

/// The list's facts, read from the list directory.
struct list_context {
  std::optional<std::string> description;   ///< first line of "desc"
  std::optional<std::string> list_address;  ///< first line of "control/listaddress"
};

/// The run's switches.
struct run_switches {
  int mbox_fd = -1;            ///< mbox open for appending, or -1
  bool verbose = false;        ///< -v
  bool lookup_parents = true;  ///< cleared by -X
  bool thread_pages = false;   ///< "thread.tpl" exists: thread pages are written
  /// A month of more than this many mails gets its index pages cut into
  /// pages of this many (the theme's month_page_mails); 0: whole months.
  size_t month_page_mails = 0;
};
