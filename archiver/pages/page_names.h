#pragma once
// Where a mail's page and copy live below the output directory: the month
// folder and the stem of the file names.

#include <cstddef>
#include <cstdint>
#include <string>

/// The month folder of a mail: its stored seconds (as the database gives
/// them back) formatted "%Y-%B" (2023-May).
std::string month_folder(int64_t seconds);

/// The stem of a mail's page and copy names: its number minus one in six
/// zero-padded digits (mail 1 is "000000").
std::string page_stem(int64_t idx);

/// A thread page holds at most this many mails: a larger thread is cut
/// into pages of this many, in thread order, the last one holding the rest.
inline constexpr size_t thread_page_mails = 1000;

/// The name of page `part` (from 0) of the thread keyed `root` in the
/// folder threads/: "NNNNNN.html" for the first page (NNNNNN: the root's
/// page stem), so that a link to a thread leads to its first page, and
/// "NNNNNN-2.html", "NNNNNN-3.html", ... for the pages after it.
std::string thread_page_name(int64_t root, size_t part);

/// The views of a month's mails, each its own index page (the threaded
/// one also copied to "subject.html").
enum class month_view { threads, by_date, by_author };

/// The name of page `part` (from 0) of a month's `view` in its folder:
/// "index.html", "date.html" or "author.html" for the first page, the
/// month's page of old, so that every link to the month leads to its
/// beginning, and "index-2.html", "date-2.html", ... for the pages after
/// it, names no other file of the folder has.
std::string month_page_name(month_view view, size_t part);

/// Makes the month folder `folder` below `output_fd`. It usually exists
/// already, so every failure is left for the page written into it to
/// report. Returns true when this call made it: it held nothing before.
bool make_month_folder(int output_fd, const std::string& folder);
