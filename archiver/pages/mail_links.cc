/*
 * Builds the mailto: and mid: URIs of a mail by appending fixed separators and percent-encoded
 * data to a string. reply_mailto trims the list's address and gives up unless plain_address
 * accepts it, then adds the header fields in a fixed order with the subject last. The same two
 * checks pick the cc addresses, but a bad one there is only dropped. No state is kept between
 * calls.
 */
#include "pages/mail_links.h"

#include <algorithm>
#include <cstdint>

#include "base/percent_encode.h"

namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// An address's local part: atoms of RFC 5322's atext joined by dots; its
// domain: labels of letters, digits, hyphens and bytes of 0x80 and above
// (an internationalised name in UTF-8).
bool local_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::string_view("-._~!#$%&'*+/=?^`{|}").find(static_cast<char>(c)) !=
                        std::string_view::npos);
}
bool domain_char(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.';
}

bool plain_address(std::string_view address) {
  // Split at the last "@": in "x@y@z" the local part is "x@y", whose "@" local_char then refuses.
  const size_t at = address.rfind('@');
  // Neither part may be empty, which front() and back() below rely on.
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos ||
      domain.front() == '.' || domain.front() == '-' || domain.find("..") != std::string_view::npos)
    return false;
  for (const char c : local)
    if (!local_char(static_cast<unsigned char>(c))) return false;
  for (const char c : domain)
    if (!domain_char(static_cast<unsigned char>(c))) return false;
  return true;
}

bool starts_with_re(std::string_view subject) {
  subject = trim(subject);
  // Setting bit 0x20 turns "R" (0x52) into "r" (0x72), so either case matches. The size is tested
  // first to keep the indexes in range.
  return subject.size() >= 3 && (subject[0] | 0x20) == 'r' && (subject[1] | 0x20) == 'e' &&
         subject[2] == ':';
}

}  // namespace

std::optional<std::string> reply_mailto(std::string_view list_address,
                                        std::optional<std::string_view> message_id,
                                        std::string_view subject, const reply_all& all) {
  const std::string_view address = trim(list_address);
  if (!plain_address(address)) return std::nullopt;
  std::string uri = "mailto:";
  percent_encode(uri, address, "@");
  if (message_id) {
    uri += "?In-Reply-To=%3C";
    percent_encode(uri, *message_id, "@");
    // The "&" can be written already here because a subject field always follows.
    uri += "%3E&";
  } else {
    uri += "?";
  }
  // Ids and addresses are percent-encoded whole: no byte of theirs can end
  // the field or start another.
  std::vector<std::string_view> ids = all.references;
  // The ids run oldest first, so the mail being answered goes last.
  if (message_id) ids.push_back(*message_id);
  if (!ids.empty()) {
    uri += "References=";
    for (size_t i = 0; i < ids.size(); ++i) {
      uri += i == 0 ? "%3C" : "%20%3C";
      percent_encode(uri, ids[i], "@");
      uri += "%3E";
    }
    uri += "&";
  }
  std::vector<std::string_view> cc;
  // Folds ASCII letters only, so "ANN@X" equals "ann@x"; other bytes must match exactly.
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return (x | (x >= 'A' && x <= 'Z' ? 0x20 : 0)) ==
                    (y | (y >= 'A' && y <= 'Z' ? 0x20 : 0));
           });
  };
  for (std::string_view other : all.addresses) {
    other = trim(other);
    if (!plain_address(other) || same(other, address)) continue;
    // Of addresses that differ only in case, the first spelling met stays.
    if (std::none_of(cc.begin(), cc.end(), [&](std::string_view c) { return same(c, other); }))
      cc.push_back(other);
  }
  if (!cc.empty()) {
    uri += "cc=";
    for (size_t i = 0; i < cc.size(); ++i) {
      if (i > 0) uri += "%2C%20";
      percent_encode(uri, cc[i], "@");
    }
    uri += "&";
  }
  uri += "subject=";
  // A header field holds one line: a line end in the subject must not
  // start another field in the reader's mail program.
  std::string line;
  if (!starts_with_re(subject)) line = "Re: ";
  // Trimming first drops line ends around the subject; inside it each control byte becomes one
  // space, so CR LF gives two.
  for (const char c : trim(subject))
    line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  // Unlike the calls above, this one lets no "@" through: it becomes %40.
  percent_encode(uri, line);
  return uri;
}

std::string mid_uri(std::string_view message_id) {
  std::string uri = "mid:";
  percent_encode(uri, message_id, "@");
  return uri;
}
