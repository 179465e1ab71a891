// The ten header handlers, each fed through a real header block.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailparse/mailparse.h"

namespace {

using opt = std::optional<std::string>;

// Runs the handlers as a real mail would: the text is bounded by find_header_bounds, unfolded by
// read_header_block and dispatched through mail_header_table. The record is fresh on each call, so
// a field that no header sets keeps its default.
parsed_mail parse_headers(const std::string& headers) {
  // The first line feed ends the last header and the second makes the empty line that closes the
  // block, so a row's text carries no line end of its own.
  const std::string mail = headers + "\n\nbody\n";
  parsed_mail m;
  // The bounds can be dereferenced unchecked because the appended body means the mail is never
  // empty. The nullptr keeps a stray continuation line from printing a warning.
  read_header_block(mail, find_header_bounds(mail)->header_end, mail_header_table, m, nullptr);
  return m;
}

TEST(SenderHandler, Cases) {
  struct {
    const char* headers;
    opt name, email;
  } cases[] = {
      {"From: John Doe <jd@example.org>", "John Doe ", "jd@example.org"},
      {"From: \"Doe, John\" <jd@example.org>", "Doe, John", "jd@example.org"},
      {"From: \"Doe, John\"  <jd@example.org>", "Doe, John", "jd@example.org"},
      {"From: jd@example.org", std::nullopt, "jd@example.org"},
      {"From: <jd@example.org>", std::nullopt, "jd@example.org"},
      {"From: jd@example.org (John Doe)", std::nullopt, "jd@example.org (John Doe)"},
      {"From:    Ann <a@x> <b@y>", "Ann ", "a@x"},
      {"From: =?ISO-8859-1?Q?Ren=E9?= <r@x>", "René ", "r@x"},
      {"From:", std::nullopt, std::nullopt},
      // A second From: fills only what is missing.
      {"From: a@x\nFrom: Bob <b@y>", "Bob ", "a@x"},
      {"From: Ann <a@x>\nFrom: Bob <b@y>", "Ann ", "a@x"},
      {"From: Ann\n <a@x>", "Ann ", "a@x"},
  };
  for (const auto& c : cases) {
    const parsed_mail m = parse_headers(c.headers);
    EXPECT_EQ(m.name, c.name) << c.headers;
    EXPECT_EQ(m.email, c.email) << c.headers;
  }
}

// A "<" restarts the id and an empty pair does not count, so "<<a@x>>" gives a@x, while "<> b@y"
// falls back to the last token. Each header that yields an id overwrites the earlier one; an empty
// header leaves it alone.
TEST(MessageIdHandler, Cases) {
  struct {
    const char* headers;
    opt msgid;
  } cases[] = {
      {"Message-ID: <a@x>", "a@x"},
      // A bracketed id wins over a trailing comment; of several, the last.
      {"Message-ID: <a@x> (added by relay)", "a@x"},
      {"Message-Id: <a@x> <b@y>", "b@y"},
      {"Message-Id: <a@x> <b@y> (relay)", "b@y"},
      {"message-id:\n <a@x>", "a@x"},
      // Without brackets: the last token.
      {"Message-ID: a@x", "a@x"},
      {"Message-ID: junk a@x", "a@x"},
      {"Message-ID: <>", std::nullopt},
      {"Message-ID: <> b@y", "b@y"},
      {"Message-ID: <<a@x>>", "a@x"},
      {"Message-ID: x> <a@x>", "a@x"},
      {"Message-ID: <<<>>>", std::nullopt},
      {"Message-ID:", std::nullopt},
      {"Message-ID: <a@x>\nMessage-ID: <b@y>", "b@y"},
      {"Message-ID: <a@x>\nMessage-ID: ", "a@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_headers(c.headers).msgid, c.msgid) << c.headers;
}

// Only leading white space is skipped, so "Re: hello " keeps its last blank. The List-Id value
// stays as found, angle brackets included.
TEST(TextHandlers, SubjectAndListId) {
  struct {
    const char* headers;
    opt subject, listid;
  } cases[] = {
      {"Subject:   Re: hello ", "Re: hello ", std::nullopt},
      {"Subject: =?utf-8?Q?caf=C3=A9?= time", "café time", std::nullopt},
      {"Subject: a\nSubject: b", "b", std::nullopt},
      {"Subject:", "", std::nullopt},
      {"List-Id: \t Dev list <dev.example.org>", std::nullopt, "Dev list <dev.example.org>"},
  };
  for (const auto& c : cases) {
    const parsed_mail m = parse_headers(c.headers);
    // Comparing optionals keeps an empty "Subject:", which gives "", apart from a missing one,
    // which gives nullopt.
    EXPECT_EQ(m.subject, c.subject) << c.headers;
    EXPECT_EQ(m.listid, c.listid) << c.headers;
  }
}

// The header's presence alone clears archive, even with the value "no". The spam flag needs the
// whole value to be "spam" in any case, and no later header clears it, as the last row shows.
TEST(NoArchiveHandler, Cases) {
  struct {
    const char* headers;
    bool archive, spam;
  } cases[] = {
      {"Subject: x", true, false},
      {"X-No-Archive: yes", false, false},
      {"X-No-Archive: no", false, false},
      {"X-No-Archive:", false, false},
      {"X-No-Archive: SPAM", false, true},
      {"x-no-archive:spam", false, true},
      {"X-No-Archive: spam please", false, false},
      {"X-No-Archive: spam\nX-No-Archive: yes", false, true},
  };
  for (const auto& c : cases) {
    const parsed_mail m = parse_headers(c.headers);
    EXPECT_EQ(m.archive, c.archive) << c.headers;
    EXPECT_EQ(m.spam, c.spam) << c.headers;
  }
}

TEST(ContentHandlers, TypeAndTransferEncoding) {
  struct {
    const char* headers;
    bool multipart;
    opt boundary, charset;
    // Rows that omit these expect both flags clear, so each Content-Type row also checks that no
    // transfer encoding was set.
    bool base64 = false, qp = false;
  } cases[] = {
      {"content-type: multipart/mixed; boundary=\"=_x\"", true, "=_x", std::nullopt},
      // Types, subtypes and parameter names are matched in any case.
      {"Content-Type: Multipart/Mixed; boundary==_x", true, "=_x", std::nullopt},
      {"Content-Type: MULTIPART/MIXED; BOUNDARY=b; CHARSET=X", true, "b", "X"},
      {"Content-Type: multipart/alternative;\n\tBOUNDARY=\"b1\"", true, "b1", std::nullopt},
      {"Content-Type: text/plain; charset=\"iso-8859-1\"", false, std::nullopt, "iso-8859-1"},
      {"Content-Type: text/plain; charset=utf-8", false, std::nullopt, "utf-8"},
      {"Content-Type: text/plain;charset=KOI8-R;format=flowed", false, std::nullopt, "KOI8-R"},
      {"Content-Type: text/plain; Charset=utf-8", false, std::nullopt, "utf-8"},
      {"Content-Type: multipartx; charsets=a", false, std::nullopt, std::nullopt},
      {"Content-Type: text/plain; charset=a\nContent-Type: text/plain; charset=b", false,
       std::nullopt, "b"},
      {"Content-Transfer-Encoding: base64", false, std::nullopt, std::nullopt, true, false},
      {"Content-Transfer-Encoding:  quoted-printable", false, std::nullopt, std::nullopt, false,
       true},
      {"Content-Transfer-Encoding: BASE64", false, std::nullopt, std::nullopt, true, false},
      {"Content-Transfer-Encoding: Quoted-Printable", false, std::nullopt, std::nullopt, false,
       true},
      {"Content-Transfer-Encoding: base64x", false, std::nullopt, std::nullopt, false, false},
      // The rebuilt headers of one corpus put '=' after the name: not ours.
      {"Content-Type=\"multipart/alternative\"", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const parsed_mail m = parse_headers(c.headers);
    EXPECT_EQ(m.multipart, c.multipart) << c.headers;
    EXPECT_EQ(m.boundary, c.boundary) << c.headers;
    EXPECT_EQ(m.charset, c.charset) << c.headers;
    EXPECT_EQ(m.base64, c.base64) << c.headers;
    EXPECT_EQ(m.quoted_printable, c.qp) << c.headers;
  }
}

TEST(HeaderValueParam, Cases) {
  EXPECT_EQ(header_value_param("\"abc\""), "abc");
  EXPECT_EQ(header_value_param("\"abc\"\t "), "abc");
  // Trailing white space is cut only together with a closing quote; without one it belongs to the
  // value.
  EXPECT_EQ(header_value_param("abc\t"), "abc\t");
  EXPECT_EQ(header_value_param("\"abc"), "abc");
  // The lone quote is taken as the opening one, and nothing is left to search for a closing one.
  EXPECT_EQ(header_value_param("\""), "");
  EXPECT_EQ(header_value_param(""), "");
}

// In-Reply-To gives its first token, so "Your message of ..." yields "Your" while the bracketed
// field still finds c@z. A tab is no separator in References, so an unfolded "<a@x>", tab, "<b@y>"
// gives the tab an entry of its own.
TEST(ThreadHandlers, ReferencesInReplyToAndParent) {
  struct {
    const char* headers;
    std::vector<std::string> references;
    opt in_reply_to, parent;
    // Rows name this only where it differs from in_reply_to. Members are initialised in
    // declaration order, so it must stay declared after in_reply_to.
    opt bracketed = in_reply_to;
  } cases[] = {
      {"References: <a@x> <b@y>\nIn-Reply-To: <c@z>", {"a@x", "b@y"}, "c@z", "b@y"},
      {"In-Reply-To: <c@z>", {}, "c@z", "c@z"},
      {"In-Reply-To: <c@z> (Ann's message of Monday)", {}, "c@z", "c@z"},
      {"Subject: none", {}, std::nullopt, std::nullopt},
      {"References: <a@x>\n\t<b@y>", {"a@x", "\t", "b@y"}, std::nullopt, "b@y"},
      {"References: <a@x>\nReferences: <b@y>", {"a@x", "b@y"}, std::nullopt, "b@y"},
      {"In-Reply-To: <c@z>\nIn-Reply-To: <>", {}, "c@z", "c@z"},
      {"In-Reply-To: Your message of \"Thu, 20 Nov\"\n <c@z>", {}, "Your", "Your", "c@z"},
      {"In-Reply-To: c@z", {}, "c@z", "c@z", std::nullopt},
  };
  for (const auto& c : cases) {
    const parsed_mail m = parse_headers(c.headers);
    EXPECT_EQ(m.references, c.references) << c.headers;
    EXPECT_EQ(m.in_reply_to, c.in_reply_to) << c.headers;
    EXPECT_EQ(m.in_reply_to_bracketed, c.bracketed) << c.headers;
    const std::string* parent = m.parent_id();
    // parent_id returns a pointer into the record, or nullptr for no parent; turning it into an
    // optional lets both outcomes be compared with the row.
    EXPECT_EQ(parent ? opt(*parent) : std::nullopt, c.parent) << c.headers;
  }
}

// With refs "a b", an unnamed "x" goes before the last id and gives a, x, b, so the parent b stays
// last. An id already in refs is not repeated, and doubled or trailing spaces give no empty id.
TEST(ThreadHandlers, ChainIdsPutTheParentLast) {
  struct {
    std::optional<std::string_view> refs, in_reply_to;
    std::vector<std::string_view> ids;
  } cases[] = {
      {std::nullopt, std::nullopt, {}},
      {"a b c", std::nullopt, {"a", "b", "c"}},
      {std::nullopt, "p", {"p"}},
      {"a b", "b", {"a", "b"}},
      {"a b", "a", {"a", "b"}},
      {"a b", "x", {"a", "x", "b"}},
      {"a  b ", std::nullopt, {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(chain_ids(c.refs, c.in_reply_to), c.ids);
}

// A comma inside quotes, a comment or angle brackets does not split, so "<odd,one@x>" is one
// address. For a group, the text up to the colon and the closing ";" are cut from the pieces. An
// unclosed quote runs to the end of the value, and its piece is still read there, with the quote
// left in the name.
TEST(AddressList, NamesAndAddressesInOrder) {
  struct {
    const char* value;
    const char* shown;  // "name|email" entries joined by "; ", "-" for no name
  } cases[] = {
      {" Ann <ann@x>, bob@y", "Ann|ann@x; -|bob@y"},
      {"\"Doe, Jane\" <jane@x>, (team) carl@y (Carl)", "Doe, Jane|jane@x; -|carl@y"},
      {"=?utf-8?q?J=C3=B6rg?= <joerg@x>", "J\xc3\xb6rg|joerg@x"},
      {"undisclosed-recipients:;", ""},
      {"team: ann@x, bob@y;, dan@z", "-|ann@x; -|bob@y; -|dan@z"},
      {"<odd,one@x>, , not-an-address", "-|odd,one@x"},
      {"\"unclosed <u@x>", "\"unclosed|u@x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joining the entries into one string lets a single comparison check their number, their order
    // and which of them lack a name.
    for (const mail_address& a : parse_address_list(c.value))
      shown += (shown.empty() ? "" : "; ") + a.name.value_or("-") + "|" + a.email;
    EXPECT_EQ(shown, c.shown) << c.value;
  }
}

// One block is read through the full table and through its two-row slice, and the encoding fields
// must agree. The date "next tuesday" is there because it fits no layout, so a slice that reached
// the Date row would print a warning.
TEST(BodyHeaderTable, ReadsTheBodyEncodingAndNothingElse) {
  const std::string mail =
      "From: Ann <ann@x>\nDate: next tuesday\nSubject: hi\n"
      "Content-Type: multipart/mixed; charset=koi8-r; boundary=\"=_b\"\n"
      "Content-Transfer-Encoding: quoted-printable\nMessage-id: <m@x>\n\nbody\n";
  parsed_mail all, body;
  // This read has to come before the capture starts, because its own date warning would otherwise
  // be counted against the second read.
  read_header_block(mail, find_header_bounds(mail)->header_end, mail_header_table, all, nullptr);
  ::testing::internal::CaptureStderr();
  read_header_block(mail, find_header_bounds(mail)->header_end, body_header_table, body, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no date warning again
  EXPECT_EQ(body.charset, all.charset);
  EXPECT_EQ(body.boundary, all.boundary);
  EXPECT_EQ(body.multipart, all.multipart);
  EXPECT_EQ(body.quoted_printable, all.quoted_printable);
  EXPECT_EQ(body.base64, all.base64);
  // The comparisons above would also pass if both records were still at their defaults; this shows
  // that the values were really read.
  EXPECT_TRUE(body.multipart && body.quoted_printable);
  EXPECT_FALSE(body.name || body.email || body.subject || body.msgid);
}

}  // namespace
