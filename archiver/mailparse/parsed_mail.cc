/*
 * Finds a mail's parent id and lists the ids it refers to, the last reference outranking
 * in_reply_to.
 */
#include <algorithm>

#include "mailparse/mailparse.h"

// The pointer aims into this record's own fields; null means neither is set.
const std::string* parsed_mail::parent_id() const {
  if (!references.empty()) return &references.back();
  return in_reply_to ? &*in_reply_to : nullptr;
}

// The returned views borrow the arguments' text, which must outlive them.
std::vector<std::string_view> chain_ids(std::optional<std::string_view> refs,
                                        std::optional<std::string_view> in_reply_to) {
  std::vector<std::string_view> ids;
  if (refs) {
    std::string_view rest = *refs;
    while (!rest.empty()) {
      const size_t space = rest.find(' ');
      const std::string_view id = rest.substr(0, space);
      if (!id.empty()) ids.push_back(id);
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
  }
  // Goes just before the last reference, which stays last: "a b" with "c" gives a, c, b.
  if (in_reply_to && !in_reply_to->empty() &&
      std::find(ids.begin(), ids.end(), *in_reply_to) == ids.end())
    ids.insert(ids.empty() ? ids.end() : ids.end() - 1, *in_reply_to);
  return ids;
}
