// The MIME walk: which leaves are attachments, which one is the page's
// text, the limits that hostile mails meet, and the decoded bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailparse/mailparse.h"

namespace {

// The returned structure holds views into `mail`, so the string must live for as long as the
// result is read. A temporary will do only when the whole check is one expression.
mime_structure walk(const std::string& mail) {
  const std::optional<header_bounds> bounds = find_header_bounds(mail);
  // EXPECT_TRUE does not end the test, so the next line must still avoid dereferencing an empty
  // optional.
  EXPECT_TRUE(bounds);
  return bounds ? walk_mime_parts(mail, *bounds) : mime_structure{};
}

std::string decoded(const mime_leaf& part) {
  std::string out;
  // The sink returns true to ask for more, and a sink that returns false makes decode_part return
  // false. With this sink a false result is therefore a failure.
  EXPECT_TRUE(decode_part(part, [&](std::string_view piece) {
    out.append(piece);
    return true;
  }));
  return out;
}

struct leaf_summary {
  std::string type;
  std::optional<std::string> filename;
  std::string bytes;
  // EXPECT_EQ on vectors of summaries compares element by element and needs this operator.
  bool operator==(const leaf_summary&) const = default;
};
// GoogleTest prints a mismatch through this operator. It shows "(none)" for a missing file name,
// which would otherwise look the same as an empty one.
std::ostream& operator<<(std::ostream& os, const leaf_summary& l) {
  return os << l.type << " " << l.filename.value_or("(none)") << " [" << l.bytes << "]";
}

// Covers the attachments only, in mail order. The part chosen as the page's text is left out, so a
// test sees that choice as a missing entry.
std::vector<leaf_summary> summary(const mime_structure& s) {
  std::vector<leaf_summary> out;
  for (const mime_leaf& part : s.attachments)
    out.push_back({part.type, part.filename, decoded(part)});
  return out;
}

// A signed mail whose signed content holds the text, its HTML alternative,
// a patch and a PNG.
const std::string nested =
    "From: a@example.org\n"
    "Content-Type: multipart/signed; boundary=\"sig\"; protocol=\"application/pgp-signature\"\n"
    "\n"
    "--sig\n"
    "Content-Type: multipart/mixed; boundary=mix\n"
    "\n"
    "--mix\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "See the patch.\n"
    "--alt\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>See the patch.</p>\n"
    "--alt--\n"
    "\n"
    "--mix\n"
    "Content-Type: text/x-diff; name=\"fix.diff\"\n"
    "Content-Disposition: attachment; filename=\"fix.diff\"\n"
    "\n"
    "--- a\n"
    "+++ b\n"
    "--mix\n"
    "Content-Type: image/png\n"
    "Content-Transfer-Encoding: BASE64\n"
    "Content-Disposition: inline; filename*=UTF-8''dot%C3%A9.png\n"
    "\n"
    "iVBORw0K\n"
    "Ggo=\n"
    "--mix--\n"
    "--sig\n"
    "Content-Type: application/pgp-signature; name=signature.asc\n"
    "\n"
    "-----BEGIN PGP SIGNATURE-----\n"
    "--sig--\n"
    "epilogue\n";

TEST(MimeWalk, NestedMailListsEveryLeafButTheText) {
  // The multiparts open as a stack: sig, then mix, then alt. When alt closes, the walk goes on in
  // mix with the patch and the image, and then in sig with the signature. The line break before
  // each delimiter is cut off, which is why the expected patch ends in "+++ b" without a newline.
  const mime_structure s = walk(nested);
  // The HTML part was noted as a candidate during the walk, but settle() drops it because a
  // text/plain part was found. The part itself stays listed as an attachment.
  EXPECT_FALSE(s.html_text);
  EXPECT_FALSE(s.truncated);
  const std::vector<leaf_summary> want{
      {"text/html", std::nullopt, "<p>See the patch.</p>"},
      {"text/x-diff", "fix.diff", "--- a\n+++ b"},
      {"image/png", "dot\u00e9.png", "\x89PNG\r\n\x1a\n"},
      {"application/pgp-signature", "signature.asc", "-----BEGIN PGP SIGNATURE-----"},
  };
  EXPECT_EQ(summary(s), want);
  ASSERT_EQ(s.attachments.size(), 4u);
  EXPECT_EQ(s.attachments[0].number, 2u);  // the text was leaf 1
  // Numbers count every leaf, the page's text included, so four attachments end at number 5.
  EXPECT_EQ(s.attachments[3].number, 5u);
}

TEST(MimeWalk, HtmlOnlyMailShowsItsHtmlPart) {
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=b\n\n"
      "preamble\n--b\nContent-Type: text/html; charset=iso-8859-1\n"
      "Content-Transfer-Encoding: quoted-printable\n\n<b>caf=E9</b>\n"
      "--b\nContent-Type: text/html\n\n<i>second</i>\n--b--\n";
  // Both HTML parts are first listed as attachments. As no text/plain part turns up, settle()
  // removes the first one, at index 0, and only the second stays. The preamble belongs to no part,
  // since the walk starts at the first delimiter.
  const mime_structure s = walk(mail);
  ASSERT_TRUE(s.html_text);
  // The part is in ISO-8859-1, so the converters are opened before its text is decoded.
  open_charset_converters();
  EXPECT_EQ(decode_part_text(*s.html_text), "<b>caf\u00e9</b>");
  EXPECT_EQ(summary(s), (std::vector<leaf_summary>{{"text/html", std::nullopt, "<i>second</i>"}}));

  const std::string html = "Content-Type: Text/HTML\n\n<p>x</p>\n";
  // A mail that is not a multipart never reaches the walker. Its content is everything behind the
  // header block, so the final newline is kept, unlike that of a part in front of a delimiter.
  const mime_structure single = walk(html);  // views into `html`
  ASSERT_TRUE(single.html_text);
  EXPECT_EQ(decoded(*single.html_text), "<p>x</p>\n");
  EXPECT_TRUE(single.attachments.empty());
  const std::string plain = "Content-Type: text/plain\n\n<p>x</p>\n";
  EXPECT_FALSE(walk(plain).html_text);
}

TEST(MimeWalk, DelimitersLineBreaksAndOddParts) {
  using namespace std::string_literals;
  // The `s` suffix carries the literal's length. Without it the string would end at the \x00 byte
  // and the rest of the mail would be lost.
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody text --b not a delimiter\r\n"
      "--b\r\n\r\nno headers: plain text by default\r\n"
      "--b \r\nContent-Type: application/octet-stream\r\n\r\n\x00\x01\n\r\n"
      "--b--\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nafter the end\r\n"s;
  // The "--b" in the middle of a line is text, while "--b " with a trailing blank still delimits,
  // because the walk skips to the end of that line. The binary part is followed by "\n\r\n" and
  // loses only the last "\r\n", so its own "\n" survives. Nothing behind "--b--" is visited.
  const mime_structure s = walk(mail);
  // The first text/plain is the page's; the untyped part is an attachment.
  const std::vector<leaf_summary> want{
      {"text/plain", std::nullopt, "no headers: plain text by default"},
      {"application/octet-stream", std::nullopt, std::string("\x00\x01\n", 3)},
  };
  EXPECT_EQ(summary(s), want);
}

TEST(MimeWalk, AttachedMessageIsEnteredButNeverTheText) {
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=o\n\n"
      "--o\nContent-Type: message/rfc822\n\n"
      "Subject: inner\nContent-Type: multipart/mixed; boundary=i\n\n"
      "--i\nContent-Type: text/plain\n\ninner text\n"
      "--i\nContent-Type: application/zip; name=a.zip\n\nZIP\n--i--\n"
      "--o--\n";
  // The message/rfc822 part is replaced by the entity inside it and gives no leaf of its own. Its
  // inner text belongs to the attached mail, so it cannot become the page's text and is listed
  // instead.
  const mime_structure s = walk(mail);
  const std::vector<leaf_summary> want{{"text/plain", std::nullopt, "inner text"},
                                       {"application/zip", "a.zip", "ZIP"}};
  EXPECT_EQ(summary(s), want);
  EXPECT_FALSE(s.html_text);
}

// Each attached mail in mail order with its level, its head's first line
// and its text part's type and bytes.
struct forwarded_summary {
  // 1 for a mail attached to the outer one, and one more for each attached mail around it.
  uint32_t level;
  std::string first_line;
  std::string text_type;
  std::string text;
  bool operator==(const forwarded_summary&) const = default;
};
std::ostream& operator<<(std::ostream& os, const forwarded_summary& f) {
  return os << f.level << " [" << f.first_line << "] " << f.text_type << " [" << f.text << "]";
}

// An attached mail without a text part gives two empty strings here.
std::vector<forwarded_summary> forwarded(const mime_structure& s) {
  std::vector<forwarded_summary> out;
  for (const forwarded_mail& f : s.forwarded)
    out.push_back({f.level, std::string(f.mail.substr(0, f.mail.find('\n'))),
                   f.text ? f.text->type : "", f.text ? decoded(*f.text) : ""});
  return out;
}

TEST(MimeWalk, AttachedMailsKeepTheirHeadAndText) {
  // An untyped single part is an attached mail's text; a text/plain part
  // wins over an earlier HTML one; a mail inside an attached one is one
  // level deeper; an encoded attached mail stays a plain attachment.
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=o\n\n"
      "--o\nContent-Type: text/plain\n\nouter text\n"
      "--o\nContent-Type: message/rfc822\n\n"
      "From: b@example.org\n\nplain inner\n"
      "--o\nContent-Type: message/rfc822\n\n"
      "Subject: two\nContent-Type: multipart/mixed; boundary=i\n\n"
      "--i\nContent-Type: text/html\n\n<p>html</p>\n"
      "--i\nContent-Type: text/plain\n\nsecond text\n"
      "--i\nContent-Type: message/rfc822\n\n"
      "Subject: three\nContent-Type: text/html\n\n<b>only html</b>\n"
      "--i--\n"
      "--o\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\nAAAA\n"
      "--o\nContent-Type: message/rfc822\n\n\nno head\n"
      "--o--\n";
  const mime_structure s = walk(mail);
  const std::vector<forwarded_summary> want{
      {1, "From: b@example.org", "text/plain", "plain inner"},
      {1, "Subject: two", "text/plain", "second text"},
      {2, "Subject: three", "text/html", "<b>only html</b>"},
      {1, "", "text/plain", "no head"},
  };
  // Mails are recorded when they are entered, so "two" comes before "three", which lies inside it
  // and gets level 1 + 1 = 2. In "two" the HTML part is held as the text until the text/plain part
  // replaces it. The last mail starts with an empty line, so it has no headers and its first line
  // is empty.
  EXPECT_EQ(forwarded(s), want);
  // The parts of attached mails stay attachments, as before.
  const std::vector<leaf_summary> leaves{{"text/plain", std::nullopt, "plain inner"},
                                         {"text/html", std::nullopt, "<p>html</p>"},
                                         {"text/plain", std::nullopt, "second text"},
                                         {"text/html", std::nullopt, "<b>only html</b>"},
                                         {"message/rfc822", std::nullopt, std::string(3, '\0')},
                                         {"text/plain", std::nullopt, "no head"}};
  // The base64 message is not entered. It stays a message/rfc822 leaf, and "AAAA" decodes to three
  // zero bytes.
  EXPECT_EQ(summary(s), leaves);
}

TEST(MimeWalk, AttachedMailsNestBoundedWithoutRecursion) {
  // A thousand mails each attached inside the one before: the walk is a
  // loop, the levels stop at the nesting bound, and the listing at its cap.
  std::string deep = "Content-Type: multipart/mixed; boundary=o\n\n--o\n";
  for (int i = 0; i < 1000; ++i) deep += "Content-Type: message/rfc822\n\n";
  deep += "Subject: bottom\n\nbottom text\n--o--\n";
  // The outer part is visited at depth 1 and each message entered adds one, so the loop ends at
  // depth 64 after at most 63 mails. The message reached there becomes a plain leaf.
  const mime_structure s = walk(deep);
  ASSERT_FALSE(s.forwarded.empty());
  EXPECT_LT(s.forwarded.size(), 100u);
  // Each mail lies directly inside the one recorded before it, so the level follows from the
  // index.
  for (size_t i = 0; i < s.forwarded.size(); ++i) EXPECT_EQ(s.forwarded[i].level, i + 1);

  std::string many = "Content-Type: multipart/mixed; boundary=o\n\n";
  for (uint32_t i = 0; i < 2 * max_forwarded_mails; ++i)
    many += "--o\nContent-Type: message/rfc822\n\nSubject: n\n\nt\n";
  many += "--o--\n";
  const mime_structure m = walk(many);
  EXPECT_EQ(m.forwarded.size(), max_forwarded_mails);
  // Mails past the cap are still entered and their parts still listed, only without an owner to
  // take their text. This count needs 2 * max_forwarded_mails to stay within max_mime_leaves.
  EXPECT_EQ(m.attachments.size(), 2 * max_forwarded_mails);
}

TEST(MimeWalk, MultipartWithoutBoundarySettlesTheText) {
  // The page shows "Malformed multipart email" for the inner part, so the
  // text/plain part after it is an attachment.
  const std::string mail =
      "Content-Type: multipart/mixed; boundary=o\n\n"
      "--o\nContent-Type: multipart/alternative\n\nlost\n"
      "--o\nContent-Type: text/plain\n\nlater\n--o--\n";
  // The inner multipart names no boundary, so it is never opened and "lost" appears nowhere, not
  // even as an attachment.
  EXPECT_EQ(summary(walk(mail)),
            (std::vector<leaf_summary>{{"text/plain", std::nullopt, "later"}}));
  EXPECT_TRUE(walk("Content-Type: multipart/mixed\n\n--x\n\nx\n").attachments.empty());
}

TEST(MimeWalk, DeepNestingAndManyPartsAreBounded) {
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\n\n";
  for (int i = 0; i < 200; ++i)
    deep += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i + 1) + "\n\n";
  deep += "--b200\nContent-Type: text/plain\n\ntoo deep\n";
  EXPECT_TRUE(walk(deep).attachments.empty());

  std::string many = "Content-Type: multipart/mixed; boundary=b\n\n";
  // The `<=` writes one part more than the cap. That extra part sets `truncated` and is not
  // listed. As images, none of the parts can be taken as the text, so attachments and leaves are
  // equal in number.
  for (uint32_t i = 0; i <= max_mime_leaves; ++i) many += "--b\nContent-Type: image/gif\n\nG\n";
  many += "--b--\n";
  const mime_structure s = walk(many);
  EXPECT_TRUE(s.truncated);
  // Has to be an ASSERT, because back() on an empty vector is undefined.
  ASSERT_EQ(s.attachments.size(), max_mime_leaves);
  EXPECT_EQ(s.attachments.back().number, max_mime_leaves);
}

TEST(DecodePart, Base64AsMailReadersDecodeIt) {
  struct {
    const char* encoded;
    std::string want;
  } cases[] = {
      {"aGVs\nbG8=\n", "hello"},
      {"aGVsbG8", "hello"},          // no padding
      {"aG!V*s bG8=\r\n", "hello"},  // characters outside the alphabet
      {"aGk=aGk=", "hi"},            // padding ends the data
      {"aGVsb", "hel"},              // the bits of a lone character are dropped
      {"=aGk=", "hi"},               // padding before any data is ignored
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    mime_leaf part;
    part.base64 = true;
    part.content = c.encoded;
    // In "aGVsb" the first four characters give "hel", and the lone "b" holds six bits, too few
    // for a byte. "aGk" holds 18 bits, which make the two bytes of "hi" with two bits left over.
    EXPECT_EQ(decoded(part), c.want);
  }
}

TEST(DecodePart, LargePartsArriveInPiecesWithNothingLost) {
  // Three megabytes of every byte value, base64 in lines of 76 and
  // quoted-printable with soft breaks: pieces must join to the original.
  std::string bytes;
  // 7 is odd, so any 256 consecutive values of `i` produce every byte value once.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) bytes += static_cast<char>((i * 7) & 0xff);
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes form one 24-bit group that is cut into four 6-bit indexes. The casts to unsigned
    // char keep bytes from 0x80 up from being sign-extended over their neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    b64 += alphabet[(v >> 18) & 63];
    b64 += alphabet[(v >> 12) & 63];
    b64 += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    b64 += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    // 57 bytes make 19 groups of four characters, a line of 76. `i` moves in threes, so a
    // remainder of 54 marks the last group of a line.
    if (i % 57 == 54) b64 += '\n';
  }
  std::string qp;
  for (size_t i = 0; i < bytes.size(); ++i) {
    static const char hex[] = "0123456789ABCDEF";
    qp += '=';
    qp += hex[static_cast<unsigned char>(bytes[i]) >> 4];
    qp += hex[bytes[i] & 15];
    // 25 escapes of three characters and the soft break's '=' also make 76.
    if (i % 25 == 24) qp += "=\n";
  }
  mime_leaf part;
  part.base64 = true;
  part.content = b64;
  size_t pieces = 0;
  std::string joined;
  decode_part(part, [&](std::string_view piece) {
    ++pieces;
    joined.append(piece);
    return true;
  });
  // Proves that the decoder hands out a large part in portions and not as one block.
  EXPECT_GT(pieces, 1u);
  // Compared inside EXPECT_TRUE, so a mismatch does not try to print megabytes of binary data.
  EXPECT_TRUE(joined == bytes);
  // The same leaf is used again, so the base64 flag is cleared before the other encoding is set.
  part.base64 = false;
  part.quoted_printable = true;
  part.content = qp;
  EXPECT_TRUE(decoded(part) == bytes);
  // A sink that refuses stops the decoding.
  EXPECT_FALSE(decode_part(part, [](std::string_view) { return false; }));
}

}  // namespace
