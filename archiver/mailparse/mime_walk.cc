// The MIME structure of a mail: every leaf part, which one the page shows
// as the mail's text, and the others, its attachments. The walk keeps its
// own stack of open multiparts, so no mail can exhaust the program's stack.

#include <algorithm>
#include <array>

#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::istarts_with;

namespace {

void handle_type(std::string_view value, mime_entity_headers& h) {
  if (!h.content_type) h.content_type = std::string(value);
}
void handle_disposition(std::string_view value, mime_entity_headers& h) {
  if (!h.disposition) h.disposition = std::string(value);
}
void handle_encoding(std::string_view value, mime_entity_headers& h) {
  if (!h.transfer_encoding) h.transfer_encoding = std::string(value);
}

constexpr std::array<header_handler<mime_entity_headers>, 3> entity_header_rows{{
    {"Content-Type:", handle_type},
    {"Content-Disposition:", handle_disposition},
    {"Content-Transfer-Encoding:", handle_encoding},
}};
constexpr header_table<mime_entity_headers> entity_header_table{entity_header_rows};

/// Same bound as the body decoder's: deeper multiparts are not entered.
constexpr int max_depth = 64;

/// One entity's parsed header data and its content.
struct entity {
  std::string type;  // lower case; empty when untyped
  std::string content_type;
  std::optional<std::string> disposition;
  bool base64 = false;
  bool quoted_printable = false;
  std::string_view content;
};

/// The entity whose header block is `text[0 .. header_end)` (npos: none)
/// and whose content starts at `content`.
entity read_entity(std::string_view text, size_t header_end, size_t content) {
  entity e;
  mime_entity_headers h;
  if (header_end != std::string_view::npos)
    read_header_block(text, header_end, entity_header_table, h, nullptr);
  if (h.content_type) {
    e.type = mime_value_token(*h.content_type);
    e.content_type = std::move(*h.content_type);
  }
  e.disposition = std::move(h.disposition);
  if (h.transfer_encoding) {
    const std::string encoding = mime_value_token(*h.transfer_encoding);
    e.base64 = encoding == "base64";
    e.quoted_printable = encoding == "quoted-printable";
  }
  e.content = text.substr(std::min(content, text.size()));
  return e;
}

/// The entity that starts at `text[0]`, the line after its delimiter. One
/// that starts with an empty line has no headers.
entity read_entity(std::string_view text) {
  if (text.starts_with("\n") || text.starts_with("\r\n"))
    return read_entity(text, std::string_view::npos, text.find('\n') + 1);
  const std::optional<header_bounds> bounds = find_header_bounds(text);
  if (!bounds) return read_entity(text, std::string_view::npos, 0);
  return read_entity(text, bounds->header_end, bounds->body_start);
}

/// The leaf data of an entity.
mime_leaf make_leaf(entity e) {
  mime_leaf part;
  part.typed = !e.type.empty();
  part.type = part.typed ? std::move(e.type) : "text/plain";
  part.base64 = e.base64;
  part.quoted_printable = e.quoted_printable;
  part.content = e.content;
  if (part.typed) part.charset = mime_param(e.content_type, "charset");
  if (e.disposition) part.filename = mime_param(*e.disposition, "filename");
  if (!part.filename && part.typed) part.filename = mime_param(e.content_type, "name");
  return part;
}

/// The first occurrence of `delimiter` at the start of a line of `body`,
/// at or after `from`; npos when there is none.
size_t find_delimiter(std::string_view body, std::string_view delimiter, size_t from) {
  for (size_t at = body.find(delimiter, from); at != std::string_view::npos;
       at = body.find(delimiter, at + 1))
    if (at == 0 || body[at - 1] == '\n') return at;
  return std::string_view::npos;
}

/// Whose text a part may be: the mail's own (`mail_text`), an attached
/// mail's (its index in mime_structure::forwarded), or nobody's (inside an
/// attached mail past max_forwarded_mails).
constexpr int mail_text = -1;
constexpr int no_text = -2;

/// An open multipart: its body, its delimiter, where the next part's
/// delimiter stands, the mail (the mail itself or an attached one) whose
/// parts it holds, and whether that mail's text may come from it (only
/// multiparts reached through multiparts from that mail).
struct open_multipart {
  std::string_view body;
  std::string delimiter;
  size_t next;
  int depth;
  int owner;
  bool text_path;
};

class walker {
 public:
  explicit walker(mime_structure& out) : out_(out) {}

  /// Visits the entity `e` at `depth`, a part of `owner`'s: a multipart is
  /// opened, an attached message entered, anything else is a leaf.
  void visit(entity e, int depth, int owner, bool text_path) {
    // An attached message is an entity of its own; entering it is a loop,
    // not a recursion. Its parts are its own text's candidates.
    while (e.type == "message/rfc822" && !e.base64 && !e.quoted_printable && depth < max_depth) {
      const std::string_view inner = e.content;
      e = read_entity(inner);
      ++depth;
      text_path = true;
      if (owner == no_text || out_.forwarded.size() == max_forwarded_mails) {
        owner = no_text;
        continue;
      }
      forwarded_mail mail;
      mail.level = owner == mail_text ? 1 : out_.forwarded[static_cast<size_t>(owner)].level + 1;
      mail.mail = inner;
      out_.forwarded.push_back(mail);
      settled_.push_back(false);
      owner = static_cast<int>(out_.forwarded.size() - 1);
    }
    if (e.type.starts_with("multipart/")) {
      open(e, depth, owner, text_path);
      return;
    }
    leaf(std::move(e), owner, text_path);
  }

  /// Walks every open multipart to its end.
  void run() {
    while (!stack_.empty() && !out_.truncated) {
      open_multipart& top = stack_.back();
      if (top.next == std::string_view::npos) {
        stack_.pop_back();
        continue;
      }
      const size_t after = top.next + top.delimiter.size();
      const size_t line_end = top.body.find('\n', after);
      // The closing delimiter, or a delimiter on the last line: no more parts.
      if (top.body.substr(after).starts_with("--") || line_end == std::string_view::npos) {
        stack_.pop_back();
        continue;
      }
      const size_t start = line_end + 1;
      const size_t next = find_delimiter(top.body, top.delimiter, start);
      size_t end = next == std::string_view::npos ? top.body.size() : next;
      // The line break before a delimiter belongs to the delimiter.
      if (next != std::string_view::npos && end > start && top.body[end - 1] == '\n') --end;
      if (next != std::string_view::npos && end > start && top.body[end - 1] == '\r') --end;
      const std::string_view part = top.body.substr(start, end - start);
      const int depth = top.depth;
      const int owner = top.owner;
      const bool text_path = top.text_path;
      top.next = next;  // `top` may move when visit opens a multipart
      visit(read_entity(part), depth, owner, text_path);
    }
  }

 private:
  void open(const entity& e, int depth, int owner, bool text_path) {
    std::optional<std::string> boundary = mime_param(e.content_type, "boundary");
    if (!boundary || boundary->empty()) {
      // The page shows "Malformed multipart email" for this one; no later
      // part becomes the page's text.
      if (text_path && owner == mail_text) text_settled_ = true;
      return;
    }
    if (depth >= max_depth) return;
    std::string delimiter = "--" + *boundary;
    const size_t first = find_delimiter(e.content, delimiter, 0);
    stack_.push_back({e.content, std::move(delimiter), first, depth + 1, owner, text_path});
  }

  /// An attached mail's text: its first text/plain part, else its first
  /// text/html part. The part stays an attachment, as it always was.
  void forwarded_leaf(const mime_leaf& part, int owner) {
    const auto at = static_cast<size_t>(owner);
    if (settled_[at]) return;
    std::optional<mime_leaf>& text = out_.forwarded[at].text;
    if (part.type == "text/plain") {
      text = part;
      settled_[at] = true;
    } else if (part.type == "text/html" && !text) {
      text = part;
    }
  }

  void leaf(entity e, int owner, bool text_path) {
    if (leaves_ == max_mime_leaves) {
      out_.truncated = true;
      return;
    }
    mime_leaf part = make_leaf(std::move(e));
    part.number = ++leaves_;
    if (owner >= 0) {
      if (text_path) forwarded_leaf(part, owner);
      out_.attachments.push_back(std::move(part));
      return;
    }
    text_path = text_path && owner == mail_text;
    if (text_path && !text_settled_ && part.typed && part.type == "text/plain") {
      text_settled_ = true;  // the page's text, not an attachment
      return;
    }
    if (text_path && !out_.html_text && part.type == "text/html") {
      out_.html_text = part;
      html_index_ = out_.attachments.size();
    }
    out_.attachments.push_back(std::move(part));
  }

 public:
  /// Once the walk is over: when no text/plain part became the page's text,
  /// the first text/html part is the text and no attachment.
  void settle() {
    if (text_settled_ || !out_.html_text) {
      out_.html_text.reset();
      return;
    }
    out_.attachments.erase(out_.attachments.begin() + static_cast<ptrdiff_t>(html_index_));
  }

 private:
  mime_structure& out_;
  std::vector<open_multipart> stack_;
  std::vector<bool> settled_;  // per attached mail: its text/plain part is found
  uint32_t leaves_ = 0;
  bool text_settled_ = false;
  size_t html_index_ = 0;
};

}  // namespace

mime_structure walk_mime_parts(std::string_view mail, const header_bounds& bounds) {
  mime_structure out;
  entity top = read_entity(mail, bounds.header_end, bounds.body_start);
  if (!top.type.starts_with("multipart/")) {
    // A single-part mail is all text; text/html is shown as its text.
    if (top.type == "text/html") {
      top.content = top.content.substr(0, top.content.find('\0'));
      out.html_text = make_leaf(std::move(top));
      out.html_text->number = 1;
    }
    return out;
  }
  walker walk(out);
  walk.visit(std::move(top), 0, mail_text, true);
  walk.run();
  walk.settle();
  return out;
}
