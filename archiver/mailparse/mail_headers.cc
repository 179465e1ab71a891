// The handlers of a mail's header block and their table.

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::for_each_token;
using mailparse_text::iequals;
using mailparse_text::is_space;
using mailparse_text::skip_space;

std::string header_value_param(std::string_view param) {
  if (!param.empty() && param.front() == '"') param.remove_prefix(1);
  size_t last = param.size();
  while (last > 0 && is_space(param[last - 1])) --last;
  if (last > 0 && param[last - 1] == '"') param = param.substr(0, last - 1);
  return std::string(param);
}

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

/// One piece of an address list: "Name <address>", or an address with
/// comments around it.
std::optional<mail_address> read_list_address(std::string_view piece) {
  mail_address out;
  const size_t open = piece.rfind('<');
  const size_t close = open == std::string_view::npos ? open : piece.find('>', open);
  if (close != std::string_view::npos) {
    out.email = std::string(trim_blanks(piece.substr(open + 1, close - open - 1)));
    std::string_view name = trim_blanks(piece.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    if (!name.empty()) out.name = decode_encoded_words(name);
  } else {
    std::string bare;
    int comment = 0;
    for (const char c : piece) {
      if (c == '(') ++comment;
      if (comment == 0 && !is_space(c)) bare += c;
      if (c == ')' && comment > 0) --comment;
    }
    out.email = std::move(bare);
  }
  if (out.email.find('@') == std::string::npos) return std::nullopt;
  return out;
}

/// A display name token: a leading double quote dropped, and a closing one
/// (with the white space after it) cut off; otherwise trailing white space
/// stays.
std::string_view unquote_name(std::string_view token) {
  if (token.front() == '"') token.remove_prefix(1);
  size_t last = token.size();
  while (last > 0 && is_space(token[last - 1])) --last;
  if (last > 0 && token[last - 1] == '"') return token.substr(0, last - 1);
  return token;
}

// From: the display name, then the address. A value with one token (a bare
// address) gives only the address. A repeated From: fills only what is
// still missing.
void handle_from(std::string_view value, parsed_mail& mail) {
  for_each_token(skip_space(value), "<>", [&](std::string_view token) {
    if (!mail.name) {
      mail.name = decode_encoded_words(unquote_name(token));
      return true;
    }
    if (!mail.email) mail.email = std::string(token);
    return false;
  });
  if (!mail.email && mail.name) {
    mail.email = std::move(mail.name);
    mail.name.reset();
  }
}

// Message-id: the last id in angle brackets, as the last word of a header
// that holds several ids; a value without one gives its last token. Taking
// the last token of "<a> (comment)" would store the comment, and unrelated
// mails would then collide on the unique column.
void handle_message_id(std::string_view value, parsed_mail& mail) {
  size_t open = std::string_view::npos;
  std::string_view bracketed;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '<') {
      open = i;
    } else if (value[i] == '>' && open != std::string_view::npos) {
      if (i > open + 1) bracketed = value.substr(open + 1, i - open - 1);
      open = std::string_view::npos;
    }
  }
  if (!bracketed.empty()) {
    mail.msgid = std::string(bracketed);
    return;
  }
  std::string_view last;
  for_each_token(value, " <>", [&](std::string_view token) {
    last = token;
    return true;
  });
  if (!last.empty()) mail.msgid = std::string(last);
}

void handle_subject(std::string_view value, parsed_mail& mail) {
  mail.subject = decode_encoded_words(skip_space(value));
}

void handle_list_id(std::string_view value, parsed_mail& mail) {
  mail.listid = std::string(skip_space(value));
}

void handle_no_archive(std::string_view value, parsed_mail& mail) {
  mail.archive = false;
  if (iequals(skip_space(value), "spam")) mail.spam = true;
}

void handle_content_type(std::string_view value, parsed_mail& mail) {
  mailparse_text::read_content_type(value, mail.multipart, mail.charset, mail.boundary, nullptr);
}

void handle_transfer_encoding(std::string_view value, parsed_mail& mail) {
  mailparse_text::read_transfer_encoding(value, mail.base64, mail.quoted_printable);
}

// References: every token is an id; a tab is no separator, so an id and a
// tab-joined neighbour make one entry.
void handle_references(std::string_view value, parsed_mail& mail) {
  for_each_token(value, " <>", [&](std::string_view token) {
    mail.references.emplace_back(token);
    return true;
  });
}

void handle_in_reply_to(std::string_view value, parsed_mail& mail) {
  for_each_token(value, " <>", [&](std::string_view token) {
    mail.in_reply_to = std::string(token);
    return false;
  });
  if (const size_t open = value.find('<'); open != std::string_view::npos) {
    const size_t close = value.find('>', open + 1);
    if (close != std::string_view::npos && close > open + 1)
      mail.in_reply_to_bracketed = std::string(value.substr(open + 1, close - open - 1));
  }
}

constexpr std::array<header_handler<parsed_mail>, 11> mail_headers{{
    {"From:", handle_from},
    {"Message-id:", handle_message_id},
    {"Subject:", handle_subject},
    {"Date:", parse_date},
    {"List-Id:", handle_list_id},
    {"X-No-Archive:", handle_no_archive},
    {"Content-Type:", handle_content_type},
    {"Content-Transfer-Encoding:", handle_transfer_encoding},
    {"References:", handle_references},
    {"In-Reply-To:", handle_in_reply_to},
    {"Received:", parse_received},
}};

/// The rows of mail_headers from the one named `first` to the one named
/// `last`, both included; a name that no row has, or a `last` before
/// `first`, does not compile. A row added or moved thus never shifts a slice.
template <size_t first, size_t last>
constexpr header_table<parsed_mail> rows() {
  static_assert(first <= last && last < mail_headers.size());
  return header_table<parsed_mail>(mail_headers).subspan(first, last - first + 1);
}

consteval size_t row(std::string_view name) {
  size_t i = 0;
  while (mail_headers.at(i).name != name) ++i;  // past the end: no constant, no build
  return i;
}

constexpr std::array<header_handler<parsed_mail>, 3> resent_headers{{
    {"From:", handle_from},
    {"Subject:", handle_subject},
    {"Date:", parse_date_quietly},
}};

}  // namespace

const header_table<parsed_mail> mail_header_table{mail_headers};
const header_table<parsed_mail> body_header_table =
    rows<row("Content-Type:"), row("Content-Transfer-Encoding:")>();
const header_table<parsed_mail> message_id_header_table =
    rows<row("Message-id:"), row("Message-id:")>();
const header_table<parsed_mail> resent_header_table{resent_headers};

std::vector<mail_address> parse_address_list(std::string_view value) {
  std::vector<mail_address> out;
  bool quoted = false, angle = false;
  int comment = 0;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ',';
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      if (i < value.size()) continue;
    } else if (comment > 0) {
      if (c == '(') ++comment;
      if (c == ')') --comment;
      if (i < value.size()) continue;
    } else if (c == '"') {
      quoted = true;
      continue;
    } else if (c == '(') {
      comment = 1;
      continue;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    }
    if ((c != ',' || angle) && i < value.size()) continue;
    // A group's "name:" ends at its colon, and its ";" closes it.
    std::string_view piece = value.substr(start, std::min(i, value.size()) - start);
    start = i + 1;
    if (const size_t colon = piece.find(':');
        colon != std::string_view::npos && piece.find('<') > colon && piece.find('"') > colon)
      piece.remove_prefix(colon + 1);
    while (!piece.empty() && (piece.back() == ';' || is_space(piece.back())))
      piece.remove_suffix(1);
    if (std::optional<mail_address> address = read_list_address(piece))
      out.push_back(std::move(*address));
  }
  return out;
}

namespace {

void read_to(std::string_view value, sent_head& head) {
  for (mail_address& a : parse_address_list(value)) head.to.push_back(std::move(a));
}
void read_cc(std::string_view value, sent_head& head) {
  for (mail_address& a : parse_address_list(value)) head.cc.push_back(std::move(a));
}
// The first Date header, on one line, white space at its ends cut.
void read_sent_date(std::string_view value, sent_head& head) {
  if (head.date) return;
  std::string line;
  for (const char c : value) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return;
  head.date =
      valid_utf8(std::string_view(line).substr(first, line.find_last_not_of(' ') - first + 1));
}
void read_chain_row(std::string_view value, sent_head& head, std::string_view name) {
  for (const header_handler<parsed_mail>& row : mail_header_table)
    if (row.name == name) row.handle(value, head.chain);
}
void read_sent_from(std::string_view value, sent_head& head) {
  if (head.from.empty()) head.from = parse_address_list(value);
}
void read_sent_subject(std::string_view value, sent_head& head) {
  if (!head.chain.subject) read_chain_row(value, head, "Subject:");
}
void read_references(std::string_view value, sent_head& head) {
  read_chain_row(value, head, "References:");
}
void read_in_reply_to(std::string_view value, sent_head& head) {
  read_chain_row(value, head, "In-Reply-To:");
}
constexpr header_handler<sent_head> sent_head_rows[] = {
    {"To:", read_to},
    {"Cc:", read_cc},
    {"Date:", read_sent_date},
    {"References:", read_references},
    {"In-Reply-To:", read_in_reply_to},
    {"From:", read_sent_from},
    {"Subject:", read_sent_subject},
};

}  // namespace

sent_head read_sent_head(std::string_view mail) {
  sent_head head;
  if (const std::optional<header_bounds> bounds = find_header_bounds(mail))
    read_header_block(mail, bounds->header_end, header_table<sent_head>(sent_head_rows), head,
                      nullptr);
  return head;
}
