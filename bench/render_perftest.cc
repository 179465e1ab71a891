// Benchmark: renders a month index of 200 threaded mails, the archiver's
// largest page, and prints pages per second for the renderer alone and for
// the whole page_renderer path (tree hand-over, template mapping, page
// file).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/run_dirs.h"
#include "template/parsed_template.h"
#include "template/render_template.h"
#include "template/template.h"

namespace {

constexpr const char* month_template = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{{mailinglist}}: {{sub_description}}</title>
<link rel="stylesheet" href="../style.css">
</head>
<body>
<header>
<h1><a href="../index.html">{{mailinglist}}</a></h1>
{{#description}}<p class="description">{{description}}</p>{{/description}}
<h2>{{sub_description}}</h2>
<nav><a href="index.html">By thread</a> | <a href="date.html">By date</a> | <a href="author.html">By author</a></nav>
</header>
{{^mails}}<p>No mails this month.</p>{{/mails}}
<ul class="threads">
{{#each:m=mails}}<li class="level{{m.level}}">{{#if:m.level > 0 && m.level < 10}}{{#range:i=0,m.level}}&nbsp;{{/range}}&#x21b3; {{#else}}{{#if:m.level >= 10}}&hellip; {{/if}}{{/if}}<a href="{{m.id}}.html">{{m.subject}}</a>
 <span class="author">{{m.name}}</span> <time>{{m.date}}</time></li>
{{/each}}</ul>
<footer>{{:count=0}}{{#mails}}{{:count=count+1}}{{/mails}}{{count}} mails.</footer>
</body>
</html>
)";

data_tree month_tree() {
  data_tree tree = data_tree::object();
  tree["mailinglist"] = "users@lists.example.org";
  tree["description"] = "Discussion among the users of Example & friends";
  tree["sub_description"] = "May 2023";
  data_tree mails = data_tree::array();
  for (int i = 0; i < 200; ++i) {
    data_tree m = data_tree::object();
    m["subject"] =
        "Re: [users] question about <options> & configuration number " + std::to_string(i / 4);
    m["name"] = "Author Name " + std::to_string(i % 37);
    char id[16];
    std::snprintf(id, sizeof id, "%06d", 4000 + i);
    m["id"] = id;
    m["date"] = "Tue, 09 May 2023 12:" + std::to_string(10 + i % 50) + ":07 UTC";
    m["level"] = i % 4;
    mails.push_back(std::move(m));
  }
  tree["mails"] = std::move(mails);
  return tree;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 5000;
  const data_tree tree = month_tree();
  const std::string text = month_template;

  // The renderer alone, into a stdio stream on /dev/null, from one parsed
  // form as a run renders its templates.
  parsed_template code(text);
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) return 1;
  long bytes = 0;  // counted on the first page, through a memory stream
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pages; ++i) {
    render_state state;
    state.put_escaped = write_escaped;
    state.put_raw = write_raw;
    state.context = &tree;
    state.stream = sink;
    char* buf = nullptr;
    size_t len = 0;
    if (i == 0) state.stream = open_memstream(&buf, &len);
    render_parsed(state, code);
    if (i == 0) {
      std::fclose(state.stream);
      bytes = static_cast<long>(len);
      std::free(buf);
    }
  }
  double elapsed = seconds_since(start);
  std::fclose(sink);
  std::printf("render_parsed:   %8.0f pages/s  (%ld bytes per page, %.1f MB/s)\n", pages / elapsed,
              bytes, pages * static_cast<double>(bytes) / elapsed / 1e6);

  // The archiver's path: a fresh tree per page, the template mapped from the
  // templates directory, the page written under the output directory.
  char dir_pattern[] = "/tmp/render-perftest-XXXXXX";
  if (mkdtemp(dir_pattern) == nullptr) return 1;
  const std::filesystem::path dir = dir_pattern;
  std::ofstream(dir / "monthly_index.tpl") << month_template;
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  page_renderer renderer(run_dirs{dir_fd, dir_fd});
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < pages; ++i) renderer.render(tree, "monthly_index.tpl", "index.html");
  elapsed = seconds_since(start);
  std::printf("page_renderer:   %8.0f pages/s  (tree copy, mapping and page file included)\n",
              pages / elapsed);

  // The same page file written in one piece: the floor of that path.
  std::string page;
  {
    std::ifstream in(dir / "index.html", std::ios::binary);
    page.assign(std::istreambuf_iterator<char>(in), {});
  }
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < pages; ++i) {
    data_tree copy = tree;
    const int fd = openat(dir_fd, "copy.html", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, page.data(), page.size()) != static_cast<ssize_t>(page.size()))
      return 1;
    close(fd);
  }
  elapsed = seconds_since(start);
  std::printf("bare page write: %8.0f pages/s  (tree copy and one write of the finished page)\n",
              pages / elapsed);
  close(dir_fd);
  std::filesystem::remove_all(dir);
  return 0;
}
