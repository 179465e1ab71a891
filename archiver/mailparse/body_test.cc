// Body decoding: single-part encodings, the MIME walk and its limits.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mailparse/mailparse.h"

namespace {

/// The page text of a whole mail, as the page writer gets it.
std::string shown_body(const std::string& mail, parsed_mail* out = nullptr) {
  parsed_mail record;
  // Each mail passed in must hold a header block: value() throws when find_header_bounds gives
  // nothing, and the test then fails before any decoding.
  const header_bounds bounds = find_header_bounds(mail).value();
  // The header fields have to be read first, because decode_mail_body chooses its branch by the
  // multipart, quoted_printable and base64 flags they set in the record.
  read_header_block(mail, bounds.header_end, mail_header_table, record, nullptr);
  std::string_view body = std::string_view(mail).substr(bounds.body_start);
  // Cuts at a NUL in the raw mail; with none, find gives npos and the body stays whole. A NUL that
  // is still encoded passes here: "ab=00cd" arrives complete and becomes "ab" through the second
  // cut, in decode_mail_body.
  body = body.substr(0, body.find('\0'));
  std::string shown = decode_mail_body(body, record);
  // Handed out after the decoding, since decode_multipart may have replaced the charset by then.
  if (out != nullptr) *out = std::move(record);
  return shown;
}

const std::string alternative =
    "From: Ann <ann@example.org>\n"
    "Content-Type: multipart/alternative; boundary=\"=_alt\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "--=_alt\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>html</p>\n"
    "--=_alt\n"
    "Content-Type: text/plain;\n"
    "\tcharset=\"iso-8859-1\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "caf=E9 au=\n"
    " lait\n"
    "--=_alt--\n";

// None of these mails is multipart, so decode_mail_body picks the encoding from the mail's own
// header. Line ends are converted last: "lait=0D=0A" first decodes to a CRLF pair, which then
// becomes one line feed.
TEST(DecodeMailBody, SinglePart) {
  struct {
    std::string mail, shown;
  } cases[] = {
      {"Subject: plain\n\nbody line\n", "body line\n"},
      {"Content-Type: text/plain; charset=UTF-8\n\ncaf\xc3\xa9\n", "caf\xc3\xa9\n"},
      {"Content-Type: text/plain; charset=ISO-8859-1\n"
       "Content-Transfer-Encoding: quoted-printable\n\ncaf=E9=\n!\n",
       "caf\xc3\xa9!\n"},
      {"Content-Transfer-Encoding: base64\n\nSGVs\nbG8g\nd29y\nbGQh\n", "Hello world!"},
      {"Content-Type: text/plain; charset=koi8-r\n\n\xf0\xd2\xc9\xd7\xc5\xd4\n",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n"},
      // For the whole mail quoted-printable wins over base64.
      {"Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: quoted-printable\n\na=3Db",
       "a=b"},
      // Text that is invalid in its charset shows U+FFFD for what does not
      // convert, so does 8-bit text of a charset iconv does not know; decoded
      // text ends at a NUL byte.
      {"Content-Type: text/plain; charset=shift_jis\n\n\x93\xfa\x96", "\xe6\x97\xa5\xef\xbf\xbd"},
      {"Content-Type: text/plain; charset=x-unknown\n\ncaf\xe9\n", "caf\xef\xbf\xbd\n"},
      {"Content-Type: text/plain; charset=windows-1254\n\n\xfe\xfd\n", "\xc5\x9f\xc4\xb1\n"},
      {"Content-Transfer-Encoding: quoted-printable\n\nab=00cd", "ab"},
      {"Subject: empty\n\n", ""},
      {"Subject: all header\n", ""},
      // Line ends in CRLF show as line feeds; a carriage return alone stays.
      {"Subject: crlf\r\n\r\nline one\r\nline two\r\n", "line one\nline two\n"},
      {"Content-Transfer-Encoding: quoted-printable\r\n\r\nau=\r\n lait=0D=0A", "au lait\n"},
      {"Content-Transfer-Encoding: base64\r\n\r\nSGVs\r\nbG8=\r\n", "Hello"},
      {"Subject: cr\n\na\rb\r", "a\rb\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_body(c.mail), c.shown) << c.mail;
}

TEST(DecodeMailBody, ChoosesTheTextPlainPartWithItsEncodingAndCharset) {
  parsed_mail record;
  // The html part is passed over. In the next one =E9 becomes the byte E9, the soft break joins
  // "au=" and " lait", and the conversion from iso-8859-1 turns E9 into C3 A9.
  EXPECT_EQ(shown_body(alternative, &record), "caf\xc3\xa9 au lait\n");
  // The mail's own header names no charset, so this one was moved in from the chosen part. The
  // html part's utf-8 stays out because the text/plain check comes before the move.
  EXPECT_EQ(record.charset, "iso-8859-1");
}

TEST(DecodeMailBody, Multipart) {
  // "Preamble.\n" is ten bytes long. When a delimiter follows it directly and no part is usable,
  // preamble_end is 10 and exactly this text is shown; without a delimiter it is npos and the
  // whole body is shown.
  const std::string mixed_head = "Content-Type: multipart/mixed; boundary=outer\n\nPreamble.\n";
  struct {
    const char* what;
    std::string mail, shown;
  } cases[] = {
      {"descends into a nested alternative",
       mixed_head +
           "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
           "--inner\nContent-Type: text/html\n\n<b>x</b>\n"
           "--inner\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVsbG8=\n"
           "--inner--\n"
           "--outer\nContent-Type: text/plain\n\nsecond\n--outer--\n",
       "Hello"},
      {"only html: the preamble",
       mixed_head + "--outer\nContent-Type: text/html\n\n<b>x</b>\n--outer--\n", "Preamble.\n"},
      {"only html, no preamble",
       "Content-Type: multipart/mixed; boundary=outer\n\n--outer\nContent-Type: text/html\n\nx\n",
       ""},
      {"no boundary parameter", "Content-Type: multipart/mixed\n\n--x\n\nbody\n",
       "Malformed multipart email"},
      {"a nested multipart without boundary",
       mixed_head + "--outer\nContent-Type: multipart/alternative\n\n--x\n--outer--\n",
       "Malformed multipart email"},
      {"no delimiter in the body", mixed_head + "just text\n", "Preamble.\njust text\n"},
      {"types and parameter names in any case",
       "Content-Type: Multipart/Mixed; Boundary=outer\n\nPreamble.\n"
       "--outer\nContent-Type: TEXT/PLAIN; CHARSET=iso-8859-1\n"
       "Content-Transfer-Encoding: Quoted-Printable\n\ncaf=E9\n--outer--\n",
       "caf\xc3\xa9\n"},
      {"a closing delimiter starts no part",
       mixed_head + "--outer--\nContent-Type: text/plain\n\nepilogue\n", "Preamble.\n"},
      {"a part that is all header has no text",
       mixed_head + "--outer\nContent-Type: text/plain\n--outer\nContent-Type: text/plain\n\nyes\n",
       ""},
      {"a part without headers is skipped",
       mixed_head +
           "--outer\nno headers here\n--outer\nContent-Type: text/plain\n\nyes\n--outer--\n",
       "yes\n"},
      {"the epilogue changes nothing",
       mixed_head + "--outer\nContent-Type: text/plain\n\nyes\n--outer--\n\nepilogue\n", "yes\n"},
      {"for a part base64 wins over quoted-printable",
       mixed_head +
           "--outer\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n"
           "Content-Transfer-Encoding: base64\n\nYT0zRGI=\n--outer--\n",
       "a=3Db"},
      {"the delimiter is found anywhere, not only at a line start",
       mixed_head + "x--outer\nContent-Type: text/plain\n\nyes\n", "yes\n"},
  };
  // An empty text differs from no text: the part that is all header yields an empty string, which
  // ends the search, so neither the later "yes" nor the preamble appears. In the base64 case
  // "YT0zRGI=" decodes to "a=3Db" and stays so, as one part gets one decoding.
  for (const auto& c : cases) EXPECT_EQ(shown_body(c.mail), c.shown) << c.what;
}

TEST(DecodeMailBody, ACrlfMailShowsAsItsLfForm) {
  // Places line ends where a carriage return could do harm: in a folded Content-Type, after the
  // delimiters of both levels and between the lines of base64 text.
  const std::string nested =
      "Content-Type: multipart/mixed; boundary=outer\n\nPreamble.\n"
      "--outer\nContent-Type: multipart/alternative;\n boundary=inner\n\n"
      "--inner\nContent-Type: text/html\n\n<b>x</b>\n"
      "--inner\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVs\nbG8=\n"
      "--inner--\n--outer--\n";
  const std::pair<std::string, std::string> cases[] = {{alternative, "caf\xc3\xa9 au lait\n"},
                                                       {nested, "Hello"}};
  for (const auto& [lf, shown] : cases) {
    std::string crlf;
    // The sources contain no carriage return, so no line end gets two.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    parsed_mail lf_record, crlf_record;
    EXPECT_EQ(shown_body(lf, &lf_record), shown);
    EXPECT_EQ(shown_body(crlf, &crlf_record), shown);
    // "Hello" is plain ASCII, so a differing charset might not show in the text alone.
    EXPECT_EQ(crlf_record.charset, lf_record.charset);
  }
}

/// A multipart mail nested `depth` levels deep with its text at the bottom.
std::string nested_mail(int depth) {
  // Boundaries "b<level>x": none is a part of another.
  // Appended, not "b" + std::string: g++ 12 warns falsely (-Wrestrict) on
  // that operator+ inlined at -O3.
  const auto boundary = [](int level) {
    // Delimiters are found anywhere in the body, so without the final "x" a search for "--b1"
    // would also stop at "--b10"; "--b1x" does not occur in "--b10x".
    return std::string("b").append(std::to_string(level)) + "x";
  };
  // `depth` must be at least 1. With 2, the mail's header names b0x, the loop adds one part under
  // "--b0x" that names b1x, and the text goes under "--b1x".
  std::string mail = "Content-Type: multipart/mixed; boundary=" + boundary(0) + "\n\n";
  for (int i = 1; i < depth; ++i)
    mail += "--" + boundary(i - 1) + "\nContent-Type: multipart/mixed; boundary=" + boundary(i) +
            "\n\n";
  // No closing delimiters are written: split_parts lets a last part run to the end of the body.
  mail += "--" + boundary(depth - 1) + "\nContent-Type: text/plain\n\ndeep\n";
  return mail;
}

TEST(DecodeMailBody, NestingDepthIsBounded) {
  // The outermost multipart is walked at depth 1, so the 64th is walked at depth 64, and its
  // text/plain part does not meet the depth check.
  EXPECT_EQ(shown_body(nested_mail(64)), "deep\n");
  // At depth 64 the part is another multipart and is skipped. The body starts with "--b0x", so
  // preamble_end is 0 and the preamble shown instead is empty.
  EXPECT_EQ(shown_body(nested_mail(65)), "");
  // Deep enough to exhaust the stack if every level were walked.
  EXPECT_EQ(shown_body(nested_mail(100000)), "");
}

}  // namespace
