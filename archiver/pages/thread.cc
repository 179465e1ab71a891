/*
 * Builds a month's reply forest one mail at a time, then flattens it for the templates.
 * month_thread::add stores each mail in a deque, links it under a node already entered by message
 * id or makes it a root, and only then enters its own id. thread_rows walks the finished links in
 * pre-order, and thread_entry turns each resulting row into a template object.
 */
#include "pages/thread.h"

#include <utility>

#include "base/stored_time.h"
#include "pages/page_names.h"
#include "pages/page_tree.h"

month_thread::month_thread(size_t capacity) { by_msgid_.reserve(capacity); }

thread_node* month_thread::keep(thread_node&& node) {
  return &nodes_.emplace_back(std::move(node));
}

void month_thread::enter(thread_node* node) {
  // try_emplace leaves an id that is already there alone, so later replies go to the first node
  // that held it.
  if (node->msgid) by_msgid_.try_emplace(*node->msgid, node);
}

namespace {

void link_reply(thread_node* parent, thread_node* reply) {
  if (parent->last_reply != nullptr)
    parent->last_reply->next_reply = reply;
  else
    parent->first_reply = reply;
  parent->last_reply = reply;
}

}  // namespace

void month_thread::add(thread_node mail, const parent_lookup& lookup) {
  thread_node* node = keep(std::move(mail));
  // The mail's own id is not entered yet, so a mail that answers itself cannot be linked under
  // itself and close a loop.
  if (node->reference) {
    if (auto it = by_msgid_.find(*node->reference); it != by_msgid_.end()) {
      link_reply(it->second, node);
      enter(node);
      return;
    }
    if (lookup) {
      if (std::optional<thread_node> found = lookup(*node->reference)) {
        // The found mail may carry a reference and links from elsewhere; cleared, it is a plain
        // root whose only reply is this mail.
        found->reference.reset();
        found->first_reply = found->last_reply = found->next_reply = nullptr;
        thread_node* parent = keep(std::move(*found));
        link_reply(parent, node);
        roots_.push_back(parent);
        // Entered so that later replies naming this id find the node in the table and do not make
        // a second parent.
        enter(parent);
        enter(node);
        return;
      }
    }
  }
  roots_.push_back(node);
  enter(node);
}

std::vector<thread_row> thread_rows(const thread_list& list, int64_t level) {
  std::vector<thread_row> rows;
  // The next node of each generation above the one being listed: a root
  // of `list` by its place, a reply by its link.
  struct frame {
    const thread_node* next;
    int64_t level;
  };
  std::vector<frame> stack;
  for (const thread_node* root : list) {
    stack.push_back({root, level});
    while (!stack.empty()) {
      frame& top = stack.back();
      if (top.next == nullptr) {
        stack.pop_back();
        continue;
      }
      const thread_node& node = *top.next;
      // Copied because the push below may move the stack's frames and leave top dangling.
      const int64_t node_level = top.level;
      // The bottom frame holds a root, whose siblings come from the outer loop. For root A with
      // replies B and C, and D under B, the rows are A, B, D, C at levels 0, 1, 2, 1 when level is
      // 0.
      top.next = stack.size() == 1 ? nullptr : node.next_reply;
      rows.push_back({&node, node_level});
      if (node.first_reply != nullptr) stack.push_back({node.first_reply, node_level + 1});
    }
  }
  return rows;
}

data_tree thread_entry(const thread_row& row) {
  const thread_node& node = *row.node;
  data_tree entry = object_with_room(6);
  if (node.subject) entry["subject"] = *node.subject;
  entry["name"] = node.name;
  entry["id"] = page_stem(node.idx);
  entry["date"] = stored_date_text(node.date);
  entry["level"] = row.level;
  entry["folder"] = month_folder(node.date);
  return entry;
}
