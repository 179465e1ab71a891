/*
 * Checks the exact URIs that reply_mailto and mid_uri give, and which list addresses give no link
 * at all. The expected strings are spelt out in full, so they also fix the order of the fields and
 * which characters are escaped. The tests share no state.
 */
#include "pages/mail_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ReplyMailto, OnlyForAPlainAddress) {
  struct {
    const char* address;
    bool link;
  } cases[] = {
      {"list@example.org", true},
      {"  dev+announce@lists.example.org\r", true},
      {"3GPP_TSG_SA_WG4_EVS@LIST.ETSI.ORG", true},
      {"unknown ml", false},
      {"", false},
      {"@example.org", false},
      {"list@", false},
      {"a b@example.org", false},
      {"List <list@example.org>", false},
      {"list@example.org?cc=x@y", false},
      {"list@exa/mple.org", false},
      {"a..b@example.org", false},
  };
  for (const auto& c : cases) {
    // Names the address in a failure's message, since every row fails at the same line.
    SCOPED_TRACE(c.address);
    EXPECT_EQ(reply_mailto(c.address, "id@x", "s").has_value(), c.link);
  }
}

TEST(ReplyMailto, FieldsArePercentEncoded) {
  EXPECT_EQ(
      reply_mailto("list@example.org", "abc@host.example", "Hello world"),
      "mailto:list@example.org?In-Reply-To=%3Cabc@host.example%3E&References=%3Cabc@host.example%3E"
      "&subject=Re%3A%20Hello%20world");
  // An answer to an answer keeps its one "Re:".
  EXPECT_EQ(reply_mailto("l@x", std::nullopt, "RE: again"), "mailto:l@x?subject=RE%3A%20again");
  // Every byte that could end a field, a value or the URI is escaped; a
  // line end cannot start a header field of its own.
  EXPECT_EQ(reply_mailto("a+b@x", "<&=?#%\"@y>", "caf\xc3\xa9 & <b>\r\nBcc: e@vil"),
            "mailto:a%2Bb@x?In-Reply-To=%3C%3C%26%3D%3F%23%25%22@y%3E%3E"
            "&References=%3C%3C%26%3D%3F%23%25%22@y%3E%3E&subject=Re%3A%20caf%C3%A9%20%26%20%3Cb%"
            "3E%20%20Bcc%3A%20e%40vil");
}

TEST(ReplyMailto, ReplyToAllCarriesCcAndReferences) {
  reply_all all;
  // Three of these reach cc: the list's own address and the second "ANN@X" are matched without
  // regard to case, one has spaces, and "e@vil&bcc=x@y" has an "@" in its local part.
  all.addresses = {"ann@x",          "List@Example.org", "bob@y", "ANN@X",
                   "not an address", "e@vil&bcc=x@y",    "carl@z"};
  all.references = {"root@x", "mid&dle@y"};
  EXPECT_EQ(reply_mailto("list@example.org", "me@x", "Patch", all),
            "mailto:list@example.org?In-Reply-To=%3Cme@x%3E"
            "&References=%3Croot@x%3E%20%3Cmid%26dle@y%3E%20%3Cme@x%3E"
            "&cc=ann@x%2C%20bob@y%2C%20carl@z&subject=Re%3A%20Patch");
  // Only the list: no cc at all.
  all.addresses = {"list@example.org"};
  all.references = {};
  // With no ids and no cc left, the subject follows the "?" directly.
  EXPECT_EQ(reply_mailto("list@example.org", std::nullopt, "s", all),
            "mailto:list@example.org?subject=Re%3A%20s");
}

TEST(MidUri, EscapesTheId) {
  EXPECT_EQ(mid_uri("abc@host.example"), "mid:abc@host.example");
  // The "@" stays, while the slash, space, percent sign and quote are escaped.
  EXPECT_EQ(mid_uri("a/b %c\"@x"), "mid:a%2Fb%20%25c%22@x");
}

}  // namespace
