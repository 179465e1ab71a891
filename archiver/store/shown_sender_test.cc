#include <gtest/gtest.h>

#include <string>

#include "store/store.h"

namespace {

// The shown sender of a mail with these header lines, as "name|email",
// "(none)|email" without a name, or "From" when the pages show From.
std::string shown(const std::string& headers) {
  const std::string mail = headers + "\n\nbody\n";
  const size_t header_end = find_header_bounds(mail)->header_end;
  parsed_mail from;
  read_header_block(mail, header_end, mail_header_table, from, nullptr);
  const auto sender = list_rewritten_sender(mail, header_end, from, "dev@lists.example.org");
  if (!sender) return "From";
  return sender->name.value_or("(none)") + "|" + sender->email;
}

TEST(ShownSender, ListRewrittenFrom) {
  const std::pair<const char*, const char*> cases[] = {
      {"From: Jane Doe via Dev <dev@lists.example.org>\nReply-To: Jane Doe <jane@example.com>",
       "Jane Doe |jane@example.com"},
      {"From: Jane Doe via Dev <dev@lists.example.org>\nReply-To: jane@example.com",
       "Jane Doe|jane@example.com"},
      {"From: \"Jane Doe via Dev\" <DEV@Lists.Example.org>\nX-Original-From: =?UTF-8?Q?J=C3=A4ne?= "
       "<jane@example.com>\nReply-To: other@example.com",
       "Jäne |jane@example.com"},
      // X-Original-From with two addresses does not count; Reply-To does.
      {"From: Dev <dev@lists.example.org>\nX-Original-From: a@example.com, b@example.com\n"
       "Reply-To: <c@example.com>",
       "Dev |c@example.com"},
      {"From: dev@lists.example.org\nReply-To: jane@example.com", "(none)|jane@example.com"},
      // A comma inside quotes is part of a name.
      {"From: Dev <dev@lists.example.org>\nReply-To: \"Doe, Jane\" <jane@example.com>",
       "Doe, Jane|jane@example.com"},
      // Not the list's address, several addresses, or the list itself again.
      {"From: Jane <jane@example.com>\nReply-To: dev@lists.example.org", "From"},
      {"From: Dev <dev@lists.example.org>\nReply-To: a@example.com, b@example.com", "From"},
      {"From: Dev <dev@lists.example.org>\nReply-To: dev@lists.example.org", "From"},
      {"From: Dev <dev@lists.example.org>", "From"},
  };
  for (const auto& [headers, expected] : cases) EXPECT_EQ(shown(headers), expected) << headers;
}

}  // namespace
