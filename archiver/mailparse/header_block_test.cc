// The header block: where it ends, how lines are unfolded, stray
// continuations, NUL bytes and huge lines.

#include <gtest/gtest.h>

#include <string>

#include "mailparse/mailparse.h"

namespace {

using namespace std::string_literals;

parsed_mail read_mail(std::string_view mail, const char* stray_warning = nullptr) {
  parsed_mail record;
  const size_t end = find_header_end(mail);
  EXPECT_NE(end, std::string_view::npos);
  read_header_block(mail, end, mail_header_table, record, stray_warning);
  return record;
}

TEST(FindHeaderEnd, Cases) {
  struct {
    std::string mail;
    size_t end;
  } cases[] = {
      {"Subject: x\n\nbody\n", 10},
      {"A: 1\nB: 2\n\n\n\nbody", 9},
      {"\n\nbody", 0},
      {"Subject: x\nno blank line\n", std::string_view::npos},
      {"", std::string_view::npos},
      {"Subject: x\r\n\r\nbody", std::string_view::npos},
      // The search stops at a NUL byte, even with a pair after it.
      {"Subject: x\0y\n\nbody"s, std::string_view::npos},
      {"Subject: x\n\nbody\0more"s, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(find_header_end(c.mail), c.end) << c.mail;
}

TEST(ReadHeaderBlock, UnfoldsKeepingTheContinuationsWhiteSpace) {
  EXPECT_EQ(read_mail("Subject: part one\n two\n\n").subject, "part one two");
  EXPECT_EQ(read_mail("Subject: part one\n\ttwo\n  three\n\n").subject, "part one\ttwo  three");
  // A carriage return before the line feed stays in the value.
  EXPECT_EQ(read_mail("Subject: a\r\n b\r\n\n").subject, "a\r b\r");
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
  // A caller may hand a header end beyond a NUL byte (find_header_end never
  // does); the NUL still ends the logical line, continuation included.
  const std::string mail = "Subject: ab\0cd\n more\nFrom: x@y\n\n"s;
  parsed_mail m;
  read_header_block(mail, mail.size() - 2, mail_header_table, m, nullptr);
  EXPECT_EQ(m.subject, "ab");
  EXPECT_EQ(m.email, "x@y");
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
