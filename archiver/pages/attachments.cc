#include "pages/attachments.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/list_directory.h"
#include "base/percent_encode.h"
#include "base/unique_fd.h"
#include "pages/page_tree.h"

namespace {

constexpr size_t max_name_bytes = 100;
constexpr size_t max_extension_bytes = 16;
/// The name a file is written under until it is complete. Cleaned names
/// never start with a dot, so it can name no attachment.
constexpr const char* partial_name = ".partial";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Names of attachments that hold text whatever their type says (patches
// are often sent as application/octet-stream).
constexpr std::string_view searched_extensions[] = {".patch", ".diff", ".log", ".txt"};

/// Extensions that a static web server serves as a page, an image with
/// script, a style sheet transform, a script or a program, or hands to an
/// interpreter.
constexpr std::array<std::string_view, 37> active_extensions{
    "htm",  "html", "xhtml", "xht",   "shtml", "shtm", "stm", "svg", "svgz", "xml",
    "xsl",  "xslt", "js",    "mjs",   "cjs",   "jsm",  "swf", "php", "php3", "php4",
    "php5", "php7", "phtml", "phar",  "pht",   "cgi",  "pl",  "asp", "aspx", "jsp",
    "jspx", "hta",  "mht",   "mhtml", "wasm",  "xbl",  "rdf"};

/// Extensions for parts without a name, by media type; others get ".bin",
/// and other text types ".txt".
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> type_extensions{{
    {"text/plain", ".txt"},
    {"text/html", ".html"},
    {"text/x-diff", ".diff"},
    {"text/x-patch", ".patch"},
    {"application/pgp-signature", ".asc"},
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/gzip", ".gz"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/svg+xml", ".svg"},
    {"message/rfc822", ".eml"},
    {"message/delivery-status", ".txt"},
}};

std::string_view extension_for(std::string_view type) {
  for (const auto& [known, extension] : type_extensions)
    if (known == type) return extension;
  return type.starts_with("text/") ? ".txt" : ".bin";
}

/// The length of the well-formed UTF-8 character at the start of `s` and
/// its code point; 0 when the bytes there are not one.
size_t utf8_char(std::string_view s, char32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3f);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

/// Characters a file name never keeps: controls, and the invisible ones
/// that change the direction or the look of the text around them (a name
/// "gpj.exe" written backwards to look like a picture).
bool dropped_character(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c ||
         (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2060 && cp <= 0x206f) || cp == 0xfeff;
}

/// The cleaned name, or empty when nothing is left of it.
std::string clean_name(std::string_view given) {
  const size_t slash = given.find_last_of("/\\");
  if (slash != std::string_view::npos) given.remove_prefix(slash + 1);
  std::string name;
  while (!given.empty()) {
    char32_t cp = 0;
    const size_t n = utf8_char(given, cp);
    if (n == 0) {
      name += '_';
      given.remove_prefix(1);
      continue;
    }
    if (!dropped_character(cp)) name.append(given.substr(0, n));
    given.remove_prefix(n);
  }
  const size_t first = name.find_first_not_of(". ");
  if (first == std::string::npos) return {};
  name.erase(0, first);
  while (name.back() == '.' || name.back() == ' ') name.pop_back();
  if (name.size() > max_name_bytes) {
    const size_t dot = name.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= max_extension_bytes
            ? name.substr(dot)
            : std::string();
    size_t keep = max_name_bytes - extension.size();
    // Cut at the start of a character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    name = name.substr(0, keep) + extension;
  }
  return name;
}

/// Where the last extension of `name` starts (its dot), npos when it has none.
size_t extension_start(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

bool active_name(std::string_view name) {
  const size_t dot = extension_start(name);
  if (dot == std::string_view::npos) return false;
  const std::string extension = lower_ascii(name.substr(dot + 1));
  return std::find(active_extensions.begin(), active_extensions.end(), extension) !=
         active_extensions.end();
}

/// Writes `dir`/`name` (below `dir_fd`, the folder `dir`) with `content`,
/// which writes the bytes to the descriptor it gets, through the temporary
/// name, so that the file is there whole or not at all.
std::optional<job_failure> write_through_partial(int dir_fd, const std::string& dir,
                                                 const std::string& name,
                                                 const std::function<bool(int)>& content) {
  // A leftover temporary file is removed, not opened: a FIFO planted there
  // would hold the run, a link would be followed.
  if (unlinkat(dir_fd, partial_name, 0) != 0 && errno != ENOENT)
    return job_failure{errno, "failed to write '" + dir + "/" + partial_name + "'"};
  unique_fd fd(
      openat(dir_fd, partial_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return job_failure{errno, "failed to write '" + dir + "/" + name + "'"};
  if (!content(fd.get()) || close(fd.release()) != 0 ||
      renameat(dir_fd, partial_name, dir_fd, name.c_str()) != 0) {
    const int error = errno;
    unlinkat(dir_fd, partial_name, 0);
    return job_failure{error, "failed to write '" + dir + "/" + name + "'"};
  }
  return std::nullopt;
}

/// Removes the files of `dir_fd` that `keep` does not name. A folder that
/// cannot be listed keeps its files: the page links only those it names.
void remove_others(int dir_fd, const std::unordered_set<std::string>& keep) {
  std::vector<std::string> stale;
  list_directory(dir_fd, [&](std::string_view name) {
    if (!keep.contains(std::string(name))) stale.emplace_back(name);
  });
  for (const std::string& name : stale) unlinkat(dir_fd, name.c_str(), 0);  // a directory stays
}

std::string size_text(uint64_t size) {
  if (size < 1024) return alloc_format("%llu bytes", static_cast<unsigned long long>(size));
  if (size < 1024 * 1024) return alloc_format("%.1f KB", static_cast<double>(size) / 1024);
  return alloc_format("%.1f MB", static_cast<double>(size) / (1024 * 1024));
}

}  // namespace

std::vector<attachment_name> attachment_names(const std::vector<mime_leaf>& parts) {
  std::vector<attachment_name> names;
  std::unordered_set<std::string> taken;
  // The next number to try for each name already taken, so that many parts
  // of one name cost no more than as many of different names.
  std::unordered_map<std::string, unsigned> next_number;
  names.reserve(parts.size());
  for (const mime_leaf& part : parts) {
    attachment_name file;
    file.name = part.filename ? clean_name(*part.filename) : std::string();
    if (file.name.empty())
      file.name = alloc_format("part-%u", part.number) + std::string(extension_for(part.type));
    if (active_name(file.name)) {
      file.name += ".txt";
      file.renamed = true;
    }
    const std::string key = lower_ascii(file.name);
    if (!taken.insert(key).second) {
      const size_t dot = extension_start(file.name);
      const std::string stem = file.name.substr(0, dot);
      const std::string extension =
          dot == std::string::npos ? std::string() : file.name.substr(dot);
      unsigned& k = next_number.try_emplace(key, 2).first->second;
      for (;; ++k) {
        std::string candidate = stem + alloc_format("-%u", k) + extension;
        if (taken.insert(lower_ascii(candidate)).second) {
          file.name = std::move(candidate);
          break;
        }
      }
    }
    names.push_back(std::move(file));
  }
  return names;
}

std::vector<searched_attachment> searched_attachments(const std::vector<mime_leaf>& parts,
                                                     const std::vector<listed_attachment>* listed) {
  std::vector<searched_attachment> out;
  if (parts.empty()) return out;
  std::vector<attachment_name> names;
  if (listed == nullptr) names = attachment_names(parts);
  const auto name_of = [&](size_t i) -> const std::string& {
    return listed != nullptr ? (*listed)[i].file.name : names[i].name;
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    const mime_leaf& part = parts[i];
    const std::string name = lower_ascii(name_of(i));
    const bool named_text = std::any_of(
        std::begin(searched_extensions), std::end(searched_extensions),
        [&](std::string_view extension) { return name.ends_with(extension); });
    // HTML is markup, and mostly another form of the text the page shows.
    if (part.type == "text/html" || (!part.type.starts_with("text/") && !named_text)) continue;
    // The page's text is the part decoded the same way, and never longer.
    const std::optional<std::string>* shown = listed != nullptr ? &(*listed)[i].text : nullptr;
    std::string text = shown != nullptr && *shown ? **shown : decode_part_text(part);
    if (text.size() > max_searched_text) {
      size_t cut = max_searched_text;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text.resize(cut);
    }
    out.push_back({name_of(i), std::move(text)});
  }
  return out;
}

namespace {

// The folder `dir` below `output_dir_fd`, opened, or made and opened
// (`made`); a failure to make it shows when it cannot be opened.
std::optional<job_failure> open_folder(int output_dir_fd, const std::string& dir, unique_fd& dir_fd,
                                       bool& made) {
  if (dir_fd) return std::nullopt;
  made = mkdirat(output_dir_fd, dir.c_str(), 0755) == 0;
  dir_fd.reset(openat(output_dir_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return job_failure{errno, "failed to create '" + dir + "'"};
  return std::nullopt;
}

unique_fd open_existing_folder(int output_dir_fd, const std::string& dir) {
  return unique_fd(openat(output_dir_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::vector<listed_attachment> publish_attachments(const std::vector<mime_leaf>& parts,
                                                   page_renderer& pages, const std::string& dir,
                                                   bool rewrite, bool dir_absent) {
  std::vector<listed_attachment> listed;
  std::vector<attachment_name> names = attachment_names(parts);
  const auto listing = [&](size_t i, uint64_t size) {
    const mime_leaf& part = parts[i];
    listed_attachment entry;
    entry.type = part.type;
    entry.size = size;
    if (part.type.starts_with("text/") && part.type != "text/html" && entry.size <= max_inline_text)
      entry.text = decode_part_text(part);
    entry.file = std::move(names[i]);
    listed.push_back(std::move(entry));
  };
  // Nothing to write and nothing to remove.
  if (parts.empty() && (!rewrite || dir_absent)) return listed;
  size_t encoded = 0;
  for (const mime_leaf& part : parts) encoded += part.content.size();

  // A mail whose attachments are encoded in more bytes than
  // handed_over_at_most has them decoded straight into their files, on this
  // thread; smaller ones are decoded in memory and handed to the thread that
  // writes the mail's folder.
  if (rewrite && encoded <= handed_over_at_most) {
    // Every file is written again: the files' bytes and the folder's work
    // go to the thread that writes the mail's page, in line with it.
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    size_t held = 0;
    files.reserve(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string bytes;
      decode_part(parts[i], [&](std::string_view piece) {
        bytes.append(piece);
        return true;
      });
      held += bytes.size();
      files.emplace_back(names[i].name, std::move(bytes));
      listing(i, files.back().second.size());
    }
    pages.write_after(
        dir + "/",
        [dir, files = std::move(files), dir_absent](int output_dir_fd) {
          unique_fd dir_fd;
          bool made = false;
          if (!dir_absent) dir_fd = open_existing_folder(output_dir_fd, dir);
          std::unordered_set<std::string> kept;
          for (const auto& file : files) {
            const std::string& bytes = file.second;
            if (auto f = open_folder(output_dir_fd, dir, dir_fd, made)) return f;
            if (auto f = write_through_partial(dir_fd.get(), dir, file.first,
                                               [&bytes](int fd) { return write_all(fd, bytes); }))
              return f;
            kept.insert(file.first);
          }
          if (dir_fd && !made) remove_others(dir_fd.get(), kept);
          return std::optional<job_failure>();
        },
        held);
    return listed;
  }

  // The folder's files are looked at here: what was handed over for it
  // goes first.
  pages.finish();
  const int output_dir_fd = pages.dirs().output_fd;
  // One that open_folder makes holds only what is written here.
  unique_fd dir_fd;
  bool made = false;
  if (!dir_absent) dir_fd = open_existing_folder(output_dir_fd, dir);
  std::unordered_set<std::string> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    const mime_leaf& part = parts[i];
    const std::string& name = names[i].name;
    // Without a rewrite a file that is there stays as it is; one that is
    // missing (the mail was first published before attachments were
    // written) is written now.
    struct stat st;
    uint64_t size = 0;
    if (!rewrite && dir_fd && fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      size = static_cast<uint64_t>(st.st_size);
    } else {
      if (auto f = open_folder(output_dir_fd, dir, dir_fd, made)) exit_with(*f);
      if (auto f = write_through_partial(dir_fd.get(), dir, name, [&](int fd) {
            return decode_part(part, [&](std::string_view piece) {
              size += piece.size();
              return write_all(fd, piece);
            });
          }))
        exit_with(*f);
    }
    kept.insert(name);
    listing(i, size);
  }
  if (rewrite && dir_fd && !made) remove_others(dir_fd.get(), kept);
  return listed;
}

data_tree attachments_tree(std::vector<listed_attachment> attachments, std::string_view stem) {
  data_tree list = data_tree::array();
  for (listed_attachment& a : attachments) {
    data_tree entry = object_with_room(8);
    entry["name"] = a.file.name;
    entry["type"] = a.type;
    entry["size"] = a.size;
    entry["size_text"] = size_text(a.size);
    std::string href = std::string(stem) + "/";
    percent_encode(href, a.file.name);
    entry["href"] = std::move(href);
    entry["renamed"] = a.file.renamed;
    entry["inline"] = a.text.has_value();
    if (a.text) entry["text"] = std::move(*a.text);
    list.push_back(std::move(entry));
  }
  return list;
}
