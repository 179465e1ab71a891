#include "template/render_template.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/testing.h"
#include "base/unique_fd.h"
#include "template/render_testing.h"
#include "template/template.h"

namespace fs = std::filesystem;

namespace {

// A templates directory and an output directory under a fresh temporary
// directory, and a renderer over them that writes its pages on the caller's
// thread (0) or on threads beside it.
class RenderTemplate : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    // A death test's child runs the test from its start, with threads of
    // its own: a forked copy would have none of the renderer's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    root_ = dir_.path();
    fs::create_directory(root_ / "templates");
    fs::create_directory(root_ / "out");
    templates_.reset(open((root_ / "templates").c_str(), O_RDONLY | O_DIRECTORY));
    out_.reset(open((root_ / "out").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(templates_);
    ASSERT_TRUE(out_);
    renderer_.emplace(run_dirs{templates_.get(), out_.get()}, GetParam());
  }
  // Renders and waits for the page, as a run does before it ends.
  void render_template(data_tree tree, const char* template_name, const char* output_path) {
    renderer_->render(std::move(tree), template_name, output_path);
    renderer_->finish();
  }
  void write_template(const char* name, std::string_view text) {
    std::ofstream(root_ / "templates" / name, std::ios::binary) << text;
  }
  std::string page(const char* path) {
    std::ifstream in(root_ / "out" / path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  temp_dir dir_;
  fs::path root_;
  unique_fd templates_, out_;
  std::optional<page_renderer> renderer_;
};

TEST_P(RenderTemplate, WritesThePageWithEscapingAndMode0644) {
  write_template("mail.tpl", "<h1>{{subject}}</h1>{{{body}}}\n");
  const mode_t old = umask(022);
  render_template(json(R"({"subject":"a<b","body":"<p>x</p>"})"), "mail.tpl", "page.html");
  umask(old);
  EXPECT_EQ(page("page.html"), "<h1>a&lt;b</h1><p>x</p>\n");
  EXPECT_EQ(fs::status(root_ / "out" / "page.html").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_P(RenderTemplate, SecondRenderTruncatesAndTheTemplateIsReadAnew) {
  fs::create_directory(root_ / "out" / "2023-May");
  write_template("t.tpl", "a long first page {{v}}");
  render_template(json(R"({"v":1})"), "t.tpl", "2023-May/index.html");
  write_template("t.tpl", "{{v}}");
  render_template(json(R"({"v":2})"), "t.tpl", "2023-May/index.html");
  EXPECT_EQ(page("2023-May/index.html"), "2");
}

// One renderer makes page after page in the same memory: the size limit
// holds for each page, not for all pages of a run together, and each page
// holds only its own bytes.
TEST_P(RenderTemplate, TheSizeLimitIsPerPage) {
  write_template("big.tpl", "{{#items}}{{{v}}}{{/items}}");
  data_tree big = data_tree::object();
  big["items"] = data_tree::array();
  for (int i = 0; i < 8; ++i) big["items"].push_back({{"v", std::string(size_t{1} << 20, 'x')}});
  const size_t pages = max_page_size / (size_t{8} << 20) + 2;
  for (size_t i = 0; i < pages; ++i) render_template(big, "big.tpl", "big.html");
  EXPECT_EQ(fs::file_size(root_ / "out" / "big.html"), size_t{8} << 20);
  render_template(json(R"({"items":[{"v":"small"}]})"), "big.tpl", "big.html");
  EXPECT_EQ(page("big.html"), "small");
}

TEST_P(RenderTemplate, EmptyTemplateGivesAnEmptyPage) {
  std::ofstream(root_ / "out" / "p.html") << "old content";
  write_template("empty.tpl", "");
  render_template(json("{}"), "empty.tpl", "p.html");
  EXPECT_TRUE(fs::exists(root_ / "out" / "p.html"));
  EXPECT_EQ(page("p.html"), "");
}

TEST_P(RenderTemplate, MissingTemplateEndsTheRunBeforeTouchingTheOutput) {
  EXPECT_EXIT(render_template(json("{}"), "nope.tpl", "p.html"), ::testing::ExitedWithCode(1),
              "Impossible to open template 'nope.tpl': No such file or directory");
  EXPECT_FALSE(fs::exists(root_ / "out" / "p.html"));
}

TEST_P(RenderTemplate, TemplateThatIsNoFileEndsTheRunBeforeTouchingThePage) {
  // A FIFO, a directory or a device holds no template: the page it would
  // give is not written empty over the one there.
  ASSERT_EQ(mkfifo((root_ / "templates" / "fifo.tpl").c_str(), 0644), 0);
  fs::create_directory(root_ / "templates" / "dir.tpl");
  fs::create_symlink("/dev/zero", root_ / "templates" / "zero.tpl");
  for (const char* name : {"fifo.tpl", "dir.tpl", "zero.tpl"}) {
    SCOPED_TRACE(name);
    std::ofstream(root_ / "out" / "p.html") << "old content";
    EXPECT_EXIT(render_template(json("{}"), name, "p.html"), ::testing::ExitedWithCode(1),
                std::string("Impossible to open template '") + name + "': not a regular file");
    EXPECT_EQ(page("p.html"), "old content");
  }
}

TEST_P(RenderTemplate, CheckTemplateAsksForRequiredAndOptionalTemplatesAlike) {
  write_template("page.tpl", "x");
  ASSERT_EQ(mkfifo((root_ / "templates" / "fifo.tpl").c_str(), 0644), 0);
  fs::create_directory(root_ / "templates" / "dir.tpl");
  const int t = templates_.get();
  for (const template_need need : {template_need::required, template_need::optional}) {
    SCOPED_TRACE(need == template_need::required ? "required" : "optional");
    EXPECT_TRUE(check_template(t, "page.tpl", need));
    // A FIFO is not opened for a reader that never comes.
    for (const char* name : {"fifo.tpl", "dir.tpl"})
      EXPECT_EXIT(
          check_template(t, name, need), ::testing::ExitedWithCode(1),
          std::string("^[^:]+: Impossible to open template '") + name + "': not a regular file\n$");
  }
  EXPECT_FALSE(check_template(t, "nope.tpl", template_need::optional));
  EXPECT_FALSE(renderer_->has_template("nope.tpl"));
  EXPECT_EXIT(check_template(t, "nope.tpl", template_need::required), ::testing::ExitedWithCode(1),
              "^[^:]+: Impossible to open template 'nope.tpl': No such file or directory\n$");
}

TEST_P(RenderTemplate, UncreatablePageEndsTheRun) {
  write_template("t.tpl", "x");
  EXPECT_EXIT(render_template(json("{}"), "t.tpl", "no-such-dir/p.html"),
              ::testing::ExitedWithCode(1),
              "failed to create 'no-such-dir/p.html': No such file or directory");
}

// A page that cannot be written whole (here: past the largest file the
// process may write, as a full disk would cut it) ends the run, a page held
// in memory and a page made in a temporary file (over 1 MiB) alike.
TEST_P(RenderTemplate, WriteFailureIsNotPassedOverInSilence) {
  write_template("t.tpl", "{{#range:i=0,n}}0123456789{{/range}}");
  for (const int n : {10000, 300000}) {
    SCOPED_TRACE(n);
    EXPECT_EXIT(
        {
          signal(SIGXFSZ, SIG_IGN);
          struct rlimit limit;
          limit.rlim_cur = limit.rlim_max = 4096;
          setrlimit(RLIMIT_FSIZE, &limit);
          render_template(data_tree{{"n", n}}, "t.tpl", "full.html");
        },
        ::testing::ExitedWithCode(1), "failed to write 'full.html': File too large");
  }
}

// Pages of streamed rows, below and past the size that goes to a temporary
// file, each written whole over an old page longer or shorter than itself.
TEST_P(RenderTemplate, PagesOfManyRowsAreWrittenWhole) {
  class numbered final : public row_source {
   public:
    explicit numbered(size_t n) : n_(n) {}
    size_t size() const override { return n_; }
    void row(size_t i, data_tree& row) override { row = data_tree{{"n", i}}; }

   private:
    size_t n_;
  };
  write_template("rows.tpl", "<{{title}}>{{#rows}}row {{n}}\n{{/rows}}</>");
  for (const size_t n : {size_t{0}, size_t{1000}, size_t{100000}, size_t{400000}, size_t{20}}) {
    SCOPED_TRACE(n);
    numbered rows(n);
    const streamed_rows streams[] = {{"rows", &rows}};
    renderer_->render(json(R"({"title":"t"})"), streams, "rows.tpl", "rows.html");
    renderer_->finish();
    std::string expected = "<t>";
    for (size_t i = 0; i < n; ++i) expected += "row " + std::to_string(i) + "\n";
    expected += "</>";
    EXPECT_EQ(page("rows.html"), expected);
  }
}

// Pages and jobs given for one folder's files happen in the order given,
// while other folders' go on beside them; a job's failure ends the run with
// its message.
TEST_P(RenderTemplate, WritesOfOneFolderKeepTheirOrder) {
  write_template("t.tpl", "{{v}}");
  for (const char* folder : {"a", "b", "c"}) fs::create_directory(root_ / "out" / folder);
  for (int v = 0; v < 200; ++v) {
    for (const char* folder : {"a", "b", "c"}) {
      const std::string path = std::string(folder) + "/index.html";
      renderer_->render(data_tree{{"v", v}}, "t.tpl", path.c_str());
      // Read back what was just written, in line with it.
      renderer_->write_after(path, [path, v](int out) {
        unique_fd fd(openat(out, path.c_str(), O_RDONLY));
        char text[8] = {};
        if (!fd || read(fd.get(), text, sizeof text - 1) < 0 || std::to_string(v) != text)
          return std::optional<job_failure>({0, "out of order: " + path});
        return std::optional<job_failure>();
      });
    }
  }
  renderer_->finish();
  EXPECT_EQ(page("b/index.html"), "199");
  EXPECT_EXIT(
      {
        renderer_->write_after("a/x", [](int) {
          return std::optional<job_failure>({28, "failed to write 'a/x'"});
        });
        renderer_->finish();
      },
      ::testing::ExitedWithCode(1), "failed to write 'a/x': No space left on device");
}

TEST_P(RenderTemplate, RenderFdOnUnmappableFilesFails) {
  const data_tree data = json("{}");
  const int dir = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  errno = 0;
  EXPECT_EQ(render_fd(dir, data, stdout), -1);
  EXPECT_EQ(errno, EISDIR);
  close(dir);
  EXPECT_EQ(render_fd(-1, data, stdout), -1);
}

/// What `hook` writes for `text`.
std::string written_by(int (*hook)(render_state*, const char*), const char* text) {
  char* buf = nullptr;
  size_t len = 0;
  render_state state;
  state.stream = open_memstream(&buf, &len);
  hook(&state, text);
  fclose(state.stream);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Threads, RenderTemplate, ::testing::Values(0u, 2u));

TEST(WriteEscaped, EscapesMarkupAndReplacesControlCharacters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain \xc3\xa9 text", "plain \xc3\xa9 text"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
      {"a&&b", "a&amp;&amp;b"},
      {"x'", "x&#39;"},
      // Tab, line feed, form feed and carriage return are text.
      {"a\tb\nc\fd\re", "a\tb\nc\fd\re"},
      // Other C0 controls, DEL and the C1 controls cannot stand in a page.
      {"back\bspace\x1b[1m\x7f", "back\xef\xbf\xbdspace\xef\xbf\xbd[1m\xef\xbf\xbd"},
      {"\xc2\x80|\xc2\x96|\xc2\x9f", "\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd"},
      // Noncharacters (U+FFFE, U+FDD0, U+10FFFF) neither; U+FFFD is kept.
      {"\xef\xbf\xbe|\xef\xb7\x90|\xf4\x8f\xbf\xbf|\xef\xbf\xbd",
       "\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd"},
      // 0xC2 before other bytes is left alone: U+00A0 and U+00BF.
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
      // Ill-formed UTF-8 (a lone lead byte, raw latin-1, an overlong '<',
      // a surrogate) cannot stand in a page either: U+FFFD per maximal subpart.
      {"\xc2|caf\xe9|\xc0\xbc|\xed\xa0\x80",
       "\xef\xbf\xbd|caf\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd|"
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      // A run of sequences goes on after each one that is replaced.
      {"\xc3\xa9\xc2\x85\xe2\x82\xac\xff\xc3\xa9<",
       "\xc3\xa9\xef\xbf\xbd\xe2\x82\xac\xef\xbf\xbd\xc3\xa9&lt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(written_by(write_escaped, c.in), c.out) << c.in;
}

TEST(WriteRaw, KeepsMarkupAndReplacesIllFormedUtf8AndNoncharacters) {
  EXPECT_EQ(written_by(write_raw, "<b>caf\xc3\xa9</b>\xc2\x85"), "<b>caf\xc3\xa9</b>\xc2\x85");
  EXPECT_EQ(written_by(write_raw, "<b>caf\xe9</b>\xff"), "<b>caf\xef\xbf\xbd</b>\xef\xbf\xbd");
  EXPECT_EQ(written_by(write_raw, "\xc3\xa9\xc2\x85\xe2\x82\xac\xff\xf0\x9f\x98\x80\xe2\x82"),
            "\xc3\xa9\xc2\x85\xe2\x82\xac\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd");
  EXPECT_EQ(written_by(write_raw, "<p>\xef\xbf\xbf\xf0\x9f\xbf\xbe</p>"),
            "<p>\xef\xbf\xbd\xef\xbf\xbd</p>");
}

}  // namespace
