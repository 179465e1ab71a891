#pragma once
// Threading one month's mails into a forest of replies.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "template/template.h"

struct thread_node;

/// Nodes in the order they were linked; the nodes are owned by the
/// month_thread that made them.
using thread_list = std::vector<thread_node*>;

/// One mail of a month's forest. Its texts are views of the caller's texts
/// (a month's mails as read for its pages), which must outlive the
/// month_thread that holds the node: the node copies none of them.
struct thread_node {
  std::string_view name;                      ///< author: name, else e-mail, else ""
  std::optional<std::string_view> subject;    ///< "No subject" already substituted
  int64_t idx = 0;                            ///< mail number
  int64_t date = 0;                           ///< stored seconds (strftime('%s', date))
  std::optional<std::string_view> msgid;      ///< the mail's message id
  std::optional<std::string_view> reference;  ///< the id it answers; never set on an outside parent
  /// Its replies in the order they were linked, each linked to the next:
  /// no allocation per node.
  thread_node* first_reply = nullptr;
  thread_node* last_reply = nullptr;
  thread_node* next_reply = nullptr;
};

/// Looks a reference up outside the month: the mail with that message id,
/// or nullopt; its texts must live as the month's do. Empty when parents
/// are not looked up (-X).
using parent_lookup = std::function<std::optional<thread_node>(std::string_view reference)>;

/// The reply forest of one month, built from its mails in date order. Owns
/// every node it makes (outside parents included); node addresses stay
/// valid while it lives. Not copyable.
class month_thread {
 public:
  /// `capacity` sizes the message-id table (the month's mail count).
  explicit month_thread(size_t capacity);
  month_thread(const month_thread&) = delete;
  month_thread& operator=(const month_thread&) = delete;

  /// Links `mail`, the next mail in the month's order: under the earlier
  /// node that holds its reference, else under an outside parent that
  /// `lookup` finds (made a root, where this reply stands), else as a root.
  /// A message id entered twice keeps its first node, so the result is
  /// always a forest.
  void add(thread_node mail, const parent_lookup& lookup);

  const thread_list& roots() const { return roots_; }

 private:
  thread_node* keep(thread_node&& node);
  void enter(thread_node* node);

  std::deque<thread_node> nodes_;  // owner, in creation order; stable addresses
  thread_list roots_;
  std::unordered_map<std::string_view, thread_node*> by_msgid_;  // keys view nodes' msgids
};

/// A node of a forest in the order a flattened thread lists it, with its
/// level.
struct thread_row {
  const thread_node* node;
  int64_t level;
};

/// The nodes of `list` and of all their replies, depth-first in pre-order
/// (replies in the order they were linked),
/// `level` for the nodes of `list` and one more per generation. Iterative,
/// so a chain of any length cannot exhaust the stack.
std::vector<thread_row> thread_rows(const thread_list& list, int64_t level);

/// The object of one flattened node: "subject" (when the node has one),
/// "name", "id" (page stem), "date" ("%a, %d %b %Y %H:%M:%S UTC"), "level"
/// and "folder" (the month folder of the mail's page, which for an outside
/// parent is another month's).
data_tree thread_entry(const thread_row& row);
