// Attachment names, files and page entries.

#include "pages/attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/testing.h"

namespace {

// Builds one leaf of a mail as the tests need it. The default number of 1 is why a part without a
// usable name comes out as "part-1" in the table of AttachmentNames.Cleaned.
mime_leaf part(std::optional<std::string> filename, std::string type = "application/octet-stream",
               uint32_t number = 1) {
  mime_leaf p;
  p.filename = std::move(filename);
  p.type = std::move(type);
  p.typed = true;
  p.number = number;
  return p;
}

TEST(AttachmentNames, Cleaned) {
  // 10006 bytes in all. The limit of 100 with the six bytes of ".patch" kept leaves 94 for the
  // stem, hence the 94 letters expected in the last row.
  const std::string long_name = std::string(10000, 'a') + ".patch";
  struct {
    std::optional<std::string> given;
    std::string type;
    std::string want;
    bool renamed;
  } cases[] = {
      {"fix.diff", "text/x-diff", "fix.diff", false},
      {"../../x.html", "text/html", "x.html.txt", true},
      {"C:\\Users\\ann\\report.pdf", "application/pdf", "report.pdf", false},
      {".htaccess", "text/plain", "htaccess", false},
      {"...", "text/plain", "part-1.txt", false},
      {" \x01\x7f ", "image/png", "part-1.png", false},
      {std::nullopt, "application/pgp-signature", "part-1.asc", false},
      {std::nullopt, "text/html", "part-1.html.txt", true},
      {std::nullopt, "image/svg+xml", "part-1.svg.txt", true},
      {std::nullopt, "application/x-whatever", "part-1.bin", false},
      {"photo\xe2\x80\xae"
       "gnp.exe",
       "application/octet-stream", "photognp.exe", false},
      {"caf\xe9.txt", "text/plain", "caf_.txt", false},
      {"r\xc3\xa9sum\xc3\xa9.ODT", "application/octet-stream", "r\xc3\xa9sum\xc3\xa9.ODT", false},
      {"evil.SVG", "image/svg+xml", "evil.SVG.txt", true},
      {"page.xhtml", "application/xhtml+xml", "page.xhtml.txt", true},
      {"run.php", "text/plain", "run.php.txt", true},
      {"script.mjs ", "text/javascript", "script.mjs.txt", true},
      {"notes.html.txt", "text/plain", "notes.html.txt", false},
      {"archive.tar.gz", "application/gzip", "archive.tar.gz", false},
      {long_name, "text/plain", std::string(94, 'a') + ".patch", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Each part is alone in its mail, so no "-2" for a taken name can blur what the cleaning
    // itself gives.
    const std::vector<attachment_name> names = attachment_names({part(c.given, c.type)});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].name, c.want);
    EXPECT_EQ(names[0].renamed, c.renamed);
    // 104 is the limit of 100 bytes plus the four of ".txt", which may be appended to a name that
    // already has its full length.
    EXPECT_LE(names[0].name.size(), 104u);
  }
}

// The name has 60 * 2 + 4 = 124 bytes. With ".txt" kept, 96 of the 100 bytes are left for the
// stem, which is 48 whole two-byte characters.
TEST(AttachmentNames, LongNamesCutAtACharacter) {
  std::string name;
  for (int i = 0; i < 60; ++i) name += "\xc3\xa9";  // two bytes each
  name += ".txt";
  const std::string cut = attachment_names({part(name)})[0].name;
  EXPECT_EQ(cut, std::string(name.substr(0, 96)) + ".txt");
}

// The first part to claim a name keeps it, so the order of the list matters. "Patch" goes straight
// to "-3" because "Patch-2" equals the taken "patch-2" when case is ignored. "x.html" has become
// "x.html.txt" before the next part asks for that name, and the made-up "part-8.txt" blocks a
// later part really called so.
TEST(AttachmentNames, UniqueWithinTheMail) {
  const std::vector<attachment_name> names = attachment_names({
      part("patch"),
      part("patch"),
      part("Patch"),
      part("a.diff"),
      part("a.diff"),
      part("x.html"),
      part("x.html.txt"),
      part(std::nullopt, "text/plain", 8),
      part("part-8.txt"),
  });
  std::vector<std::string> got;
  for (const attachment_name& n : names) got.push_back(n.name);
  EXPECT_EQ(got,
            (std::vector<std::string>{"patch", "patch-2", "Patch-3", "a.diff", "a-2.diff",
                                      "x.html.txt", "x.html-2.txt", "part-8.txt", "part-8-2.txt"}));
}

// Run with the files written on the caller's thread and on threads beside it.
class PublishAttachments : public ::testing::TestWithParam<unsigned> {
 protected:
  // Publishes with a renderer of its own, so that calls in one test share nothing but the folder.
  // The finish() must come before the return: small files of a rewrite may still be waiting in the
  // renderer, and the tests read the folder right after.
  std::vector<listed_attachment> publish(const std::vector<mime_leaf>& parts, bool rewrite) {
    page_renderer pages(run_dirs{-1, out_.fd()}, GetParam());
    std::vector<listed_attachment> listed =
        publish_attachments(parts, pages, "2024-May/000007", rewrite);
    pages.finish();
    return listed;
  }

  // publish_attachments makes the mail's folder but expects the month folder to exist.
  void SetUp() override { mkdir((root_ / "2024-May").c_str(), 0755); }

  // An absent folder and an empty one both give the empty set, so a test that cares about the
  // difference must ask for the folder itself. Hidden names are listed too, which lets a temporary
  // file left behind show up in a comparison.
  std::set<std::string> files() const {
    std::set<std::string> names;
    if (!std::filesystem::exists(root_ / "2024-May/000007")) return names;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "2024-May/000007"))
      names.insert(e.path().filename());
    return names;
  }
  // A file that cannot be opened reads as an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(root_ / "2024-May/000007" / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Must stay declared before root_, which refers to the path held in here.
  temp_dir out_;
  const std::filesystem::path& root_ = out_.path();
};

TEST_P(PublishAttachments, WritesEachFileWholeAndRemovesOthers) {
  // One byte past the limit and exactly at it (262145 and 262144 bytes), to pin down on which side
  // the text is still shown.
  const std::string big_text(max_inline_text + 1, 'x');
  const std::string limit_text(max_inline_text, 'y');
  std::vector<mime_leaf> parts{part("a.bin"), part("big.log", "text/plain"),
                               part("limit.log", "text/plain"), part("page.html", "text/html")};
  parts[0].base64 = true;
  // Decodes to the bytes 00 01 02 ff; the line feed in the middle belongs to the encoding and must
  // not end up in the file.
  parts[0].content = "AAEC\n/w==";
  parts[1].content = big_text;
  parts[2].content = limit_text;
  parts[3].content = "<p>x</p>";

  mkdir((root_ / "2024-May/000007").c_str(), 0755);
  std::ofstream(root_ / "2024-May/000007/stale.txt") << "old";
  // A leading dot marks a leftover that a plain listing would hide; a rewrite has to remove it
  // like any other file the list does not name.
  std::ofstream(root_ / "2024-May/000007/.partial") << "cut short";

  const std::vector<listed_attachment> listed = publish(parts, true);
  EXPECT_EQ(files(), (std::set<std::string>{"a.bin", "big.log", "limit.log", "page.html.txt"}));
  // The length is given because the first byte is NUL, at which a plain literal would end.
  EXPECT_EQ(read("a.bin"), std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(read("big.log"), big_text);
  ASSERT_EQ(listed.size(), 4u);
  // The decoded size, not the nine bytes of base64.
  EXPECT_EQ(listed[0].size, 4u);
  EXPECT_FALSE(listed[0].text);           // not text
  EXPECT_FALSE(listed[1].text);           // too long to show
  EXPECT_EQ(listed[2].text, limit_text);  // just short enough
  EXPECT_FALSE(listed[3].text);           // HTML is not shown as source
  EXPECT_TRUE(listed[3].file.renamed);

  // Without a rewrite a file that is there stays, and its size is listed;
  // a missing one is written.
  std::filesystem::remove(root_ / "2024-May/000007/a.bin");
  // Seven bytes in place of 262145, so the size listed below shows whether it came from the file
  // on disk or from the part.
  std::ofstream(root_ / "2024-May/000007/big.log") << "changed";
  std::ofstream(root_ / "2024-May/000007/stale.txt") << "old";
  const std::vector<listed_attachment> again = publish(parts, false);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(read("a.bin"), std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(read("big.log"), "changed");
  EXPECT_EQ(again[1].size, 7u);
  // Only a rewrite clears the folder of files that are not in the list.
  EXPECT_TRUE(std::filesystem::exists(root_ / "2024-May/000007/stale.txt"));

  // A mail that has none any more: its files go.
  publish({}, true);
  EXPECT_EQ(files(), std::set<std::string>{});
}

// Attachments too large to be handed over in memory are decoded into their
// files at once, after what was handed over for the folder before.
TEST_P(PublishAttachments, LargeAttachmentsFollowTheSmallOnes) {
  std::vector<mime_leaf> small{part("a.bin")};
  small[0].content = "small";
  // 3 MiB, above the 1 MiB of handed_over_at_most, so this one takes the direct path.
  const std::string big_text(3 << 20, 'z');
  std::vector<mime_leaf> large{part("a.bin")};
  large[0].content = big_text;
  page_renderer pages(run_dirs{-1, out_.fd()}, GetParam());
  // Both calls use one renderer and one file name, because the order between a handed-over write
  // and a direct one is what is tested.
  publish_attachments(small, pages, "2024-May/000007", true);
  const std::vector<listed_attachment> listed =
      publish_attachments(large, pages, "2024-May/000007", true);
  EXPECT_EQ(read("a.bin"), big_text);  // at once, not behind the small one
  pages.finish();
  // Read once more after finish(): a small write that was still waiting would by now have replaced
  // the large file.
  EXPECT_EQ(read("a.bin"), big_text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size, big_text.size());
}

TEST_P(PublishAttachments, NoFolderWithoutAttachments) {
  publish({}, true);
  EXPECT_FALSE(std::filesystem::exists(root_ / "2024-May/000007"));
}

INSTANTIATE_TEST_SUITE_P(Threads, PublishAttachments, ::testing::Values(0u, 2u));

TEST(AttachmentsTree, Entries) {
  std::vector<listed_attachment> listed(2);
  // Blank, '#', '?' and '%' would change the meaning of an address, and the accented letter is two
  // bytes, each encoded on its own (%C3%A9). The "name" entry keeps them all as they are.
  listed[0].file = {"a b#?%\xc3\xa9.txt", false};
  listed[0].type = "text/plain";
  listed[0].size = 1536;
  listed[0].text = "hi";
  listed[1].file = {"x.html.txt", true};
  listed[1].type = "text/html";
  // 1572864 bytes, which is 1.5 * 1024 * 1024 and so shown as "1.5 MB". No text is set here, so
  // the entry is not inline and has no "text" key at all.
  listed[1].size = 3 * 1024 * 1024 / 2;
  const data_tree tree = attachments_tree(std::move(listed), "000041");
  EXPECT_EQ(tree.dump(),
            "[{\"name\":\"a b#?%\xc3\xa9.txt\",\"type\":\"text/plain\",\"size\":1536,\"size_text\":"
            "\"1.5 KB\",\"href\":\"000041/a%20b%23%3F%25%C3%A9.txt\",\"renamed\":false,"
            "\"inline\":true,\"text\":\"hi\"},"
            "{\"name\":\"x.html.txt\",\"type\":\"text/html\",\"size\":1572864,\"size_text\":"
            "\"1.5 MB\",\"href\":\"000041/x.html.txt\",\"renamed\":true,\"inline\":false}]");
}

}  // namespace
