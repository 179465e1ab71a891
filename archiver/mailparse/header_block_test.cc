// The header block: where it ends, how lines are unfolded, stray
// continuations, NUL bytes and huge lines.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mailparse/mailparse.h"

namespace {

using namespace std::string_literals;

parsed_mail read_mail(std::string_view mail, const char* stray_warning = nullptr) {
  parsed_mail record;
  const std::optional<header_bounds> bounds = find_header_bounds(mail);
  EXPECT_TRUE(bounds);
  read_header_block(mail, bounds ? bounds->header_end : 0, mail_header_table, record,
                    stray_warning);
  return record;
}

TEST(FindHeaderBounds, Cases) {
  struct {
    std::string mail;
    size_t header_end, body_start;
  } cases[] = {
      {"Subject: x\n\nbody\n", 10, 12},
      {"A: 1\nB: 2\n\n\n\nbody", 9, 11},
      {"\n\nbody", 0, 2},
      // CRLF line ends, and the two kinds mixed.
      {"Subject: x\r\n\r\nbody", 10, 14},
      {"A: 1\r\nB: 2\r\n\r\n", 10, 14},
      {"\r\n\r\nbody", 0, 4},
      {"Subject: x\r\n\nbody", 10, 13},
      {"Subject: x\n\r\nbody", 10, 13},
      // A carriage return not before a line feed is no line end.
      {"Subject: x\r\r\nbody\n", 17, 18},
      // All header: the block is the whole text less its last line end, the
      // body is empty.
      {"Subject: x\nFrom: a@b\n", 20, 21},
      {"Subject: x\r\nFrom: a@b\r\n", 21, 23},
      {"Subject: x", 10, 10},
      {"\n", 0, 1},
      // A lone carriage return at the very end is a line end cut short.
      {"Subject: x\r", 10, 11},
      {"Subject: x\r\n\r", 12, 13},
      // The search stops at a NUL byte, even with an empty line after it.
      {"Subject: x\0y\n\nbody"s, 10, 10},
      {"Subject: x\n\nbody\0more"s, 10, 12},
  };
  for (const auto& c : cases) {
    const std::optional<header_bounds> bounds = find_header_bounds(c.mail);
    ASSERT_TRUE(bounds) << c.mail;
    EXPECT_EQ(bounds->header_end, c.header_end) << c.mail;
    EXPECT_EQ(bounds->body_start, c.body_start) << c.mail;
  }
  // Nothing before the end or a NUL byte: no mail.
  EXPECT_FALSE(find_header_bounds(""));
  EXPECT_FALSE(find_header_bounds("\0Subject: x\n\n"s));
}

TEST(ReadHeaderBlock, UnfoldsKeepingTheContinuationsWhiteSpace) {
  EXPECT_EQ(read_mail("Subject: part one\n two\n\n").subject, "part one two");
  EXPECT_EQ(read_mail("Subject: part one\n\ttwo\n  three\n\n").subject, "part one\ttwo  three");
  // A carriage return before a line feed is part of the line end.
  EXPECT_EQ(read_mail("Subject: a\r\n b\r\n\r\n").subject, "a b");
  EXPECT_EQ(read_mail("Subject: a\r\n b\r\nFrom: c@d\r\n").email, "c@d");
  // Elsewhere it is a byte of the value, and white space.
  EXPECT_EQ(read_mail("Subject: a\rb\r\r\n\n").subject, "a\rb\r");
  EXPECT_EQ(read_mail("Subject: a\r\n\r\r\n\n").subject, "a\r");
}

TEST(ReadHeaderBlock, AMailThatIsAllHeader) {
  for (const char* mail : {"Subject: s\nFrom: a@b", "Subject: s\r\nFrom: a@b\r\n",
                           "Subject: s\r\nFrom: a@b\r", "Subject: s\r\nFrom: a@b\r\n\r"}) {
    const parsed_mail m = read_mail(mail);
    EXPECT_EQ(m.subject, "s") << mail;
    EXPECT_EQ(m.email, "a@b") << mail;
  }
}

TEST(ReadHeaderBlock, ReadsTheLastLineAndEveryHeader) {
  EXPECT_EQ(read_mail("Subject: x\n\n").subject, "x");
  const parsed_mail m = read_mail(
      "Received: from a\n by b\nFrom: Ann <ann@example.org>\nX-Other: 1\nSubject: s\n"
      "Message-ID: <m1@example.org>\n\nbody\n");
  EXPECT_EQ(m.name, "Ann ");
  EXPECT_EQ(m.email, "ann@example.org");
  EXPECT_EQ(m.subject, "s");
  EXPECT_EQ(m.msgid, "m1@example.org");
}

TEST(ReadHeaderBlock, StopsAtAStrayContinuation) {
  testing::internal::CaptureStderr();
  const parsed_mail m = read_mail(" Subject: x\nFrom: a@b\n\n", "Malformed header for mail (7)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mailparse_test: Malformed header for mail (7)\n");
  EXPECT_FALSE(m.subject);
  EXPECT_FALSE(m.email);
  EXPECT_TRUE(m.archive);

  // Without a warning text nothing is printed; a block that starts with an
  // empty line is stray as well.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_mail("\nSubject: x\n\n").subject);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ReadHeaderBlock, NulEndsALinesContent) {
  // A caller may hand a header end beyond a NUL byte (find_header_bounds never
  // does); the NUL still ends the logical line, continuation included.
  const std::string mail = "Subject: ab\0cd\n more\nFrom: x@y\n\n"s;
  parsed_mail m;
  read_header_block(mail, mail.size() - 2, mail_header_table, m, nullptr);
  EXPECT_EQ(m.subject, "ab");
  EXPECT_EQ(m.email, "x@y");
  // A NUL in a continuation ends the content there; later continuations
  // add nothing.
  const std::string folded = "Subject: ab\n c\0d\n e\n\n"s;
  parsed_mail f;
  read_header_block(folded, folded.size() - 2, mail_header_table, f, nullptr);
  EXPECT_EQ(f.subject, "ab c");
}

TEST(ReadHeaderBlock, HugeHeaderLines) {
  const std::string big(1 << 20, 'a');
  parsed_mail m = read_mail("Subject: " + big + "\nFrom: x@y\n\n");
  EXPECT_EQ(m.subject->size(), big.size());
  EXPECT_EQ(m.email, "x@y");
  // Folded a thousand times.
  std::string folded = "Subject: s";
  for (int i = 0; i < 1000; ++i) folded += "\n " + big.substr(0, 1000);
  m = read_mail(folded + "\n\n");
  EXPECT_EQ(m.subject->size(), 1 + 1000 * 1001);
}

TEST(ReadHeaderBlock, HeaderNamesMatchIgnoringCaseWithTheColon) {
  EXPECT_EQ(read_mail("sUbJeCt: x\n\n").subject, "x");
  EXPECT_FALSE(read_mail("Subject : x\n\n").subject);
  EXPECT_FALSE(read_mail("Subjects: x\n\n").subject);
  // The mbox separator line has no colon after the word From.
  EXPECT_FALSE(read_mail("From ann@example.org Mon Jan  1 00:00:00 2024\n\n").email);
}

}  // namespace
