// The readable text of an HTML part, for mails that carry no plain text.
// libxml2's HTML parser builds the tree (it copes with the broken markup
// mailers write); the tree is then walked without recursion and written
// out as lines: blocks end lines, a link keeps its address beside its text,
// and scripts, styles and comments are dropped.

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <memory>

#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::is_space;
using mailparse_text::istarts_with;

namespace {

struct doc_free {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using unique_doc = std::unique_ptr<xmlDoc, doc_free>;

/// Elements whose content is never text for a reader.
constexpr std::array<std::string_view, 8> dropped{"script",   "style",  "head",   "title",
                                                  "template", "object", "iframe", "svg"};
/// Elements that stand on lines of their own.
constexpr std::array<std::string_view, 25> line_blocks{
    "div",        "ul",      "ol",     "table",  "tr",      "dl",    "dt",   "dd",       "address",
    "section",    "article", "header", "footer", "nav",     "aside", "form", "fieldset", "figure",
    "figcaption", "center",  "main",   "hr",     "caption", "tbody", "thead"};
/// Elements set apart by an empty line.
constexpr std::array<std::string_view, 9> paragraph_blocks{"p",  "h1", "h2",  "h3",        "h4",
                                                           "h5", "h6", "pre", "blockquote"};

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view element_name(const xmlNode* node) {
  return node->name ? reinterpret_cast<const char*>(node->name) : "";
}

std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

/// The output text being built: white space collapsed outside
/// preformatted blocks, line breaks asked for and written only before the
/// next text, quoted blocks prefixed with "> " per level.
class text_writer {
 public:
  void text(std::string_view t, bool preformatted) {
    for (const char c : t) {
      if (preformatted && c == '\n') {
        flush_breaks();
        out_ += '\n';
        at_line_start_ = true;
        continue;
      }
      if (!preformatted && is_space(c)) {
        space_ = !at_line_start_ || breaks_ == 0;
        continue;
      }
      flush_breaks();
      if (at_line_start_) {
        for (int i = 0; i < quote_; ++i) out_ += "> ";
        at_line_start_ = false;
      } else if (space_) {
        out_ += ' ';
      }
      space_ = false;
      out_ += c;
    }
  }

  /// Asks for the current line to end (1) or for an empty line (2).
  void line_break(int count) {
    if (out_.empty()) return;
    breaks_ = std::max(breaks_, count);
    space_ = false;
  }
  /// Ends the current line now (a <br>); a run of them leaves at most one
  /// empty line.
  void hard_break() {
    if (out_.empty()) return;
    flush_breaks();
    if (out_.ends_with("\n\n")) return;
    out_ += '\n';
    at_line_start_ = true;
    space_ = false;
  }
  void quote(int delta) { quote_ += delta; }

  std::string finish() {
    while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
    if (!out_.empty()) out_ += '\n';
    return std::move(out_);
  }

 private:
  void flush_breaks() {
    if (breaks_ == 0) return;
    int have = 0;
    for (size_t i = out_.size(); i > 0 && out_[i - 1] == '\n' && have < 2; --i) ++have;
    if (!at_line_start_) have = 0;
    for (int i = have; i < breaks_; ++i) out_ += '\n';
    breaks_ = 0;
    at_line_start_ = true;
    space_ = false;
  }

  std::string out_;
  int breaks_ = 0;
  int quote_ = 0;
  bool at_line_start_ = true;
  bool space_ = false;
};

/// A link's address, when it is one a reader can follow and that its text
/// does not already show.
std::string shown_address(const xmlNode* link, std::string_view text) {
  std::string href = attribute(link, "href");
  while (!href.empty() && is_space(href.back())) href.pop_back();
  const std::string_view trimmed = mailparse_text::skip_space(href);
  if (!(istarts_with(trimmed, "http:") || istarts_with(trimmed, "https:") ||
        istarts_with(trimmed, "ftp:") || istarts_with(trimmed, "mailto:")))
    return {};
  if (text.find(istarts_with(trimmed, "mailto:") ? trimmed.substr(7) : trimmed) !=
      std::string_view::npos)
    return {};
  return std::string(trimmed);
}

/// The text that `node`'s subtree gives, for comparing with a link address.
std::string subtree_text(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return out;
}

class html_walk {
 public:
  explicit html_walk(text_writer& out) : out_(out) {}

  void run(xmlNode* root) {
    xmlNode* node = root;
    while (node != nullptr) {
      const bool descend = enter(node);
      if (descend && node->children != nullptr) {
        node = node->children;
        continue;
      }
      if (descend) leave(node);
      // Up until a node has a next sibling, leaving each element passed.
      while (node != nullptr && node->next == nullptr) {
        node = node->parent;
        if (node == nullptr) return;
        leave(node);
        if (node == root) return;
      }
      if (node != nullptr) node = node->next;
    }
  }

 private:
  /// Handles the start of `node`; false when its content is skipped.
  bool enter(xmlNode* node) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr)
        out_.text(reinterpret_cast<const char*>(node->content), preformatted_ > 0);
      return false;
    }
    if (node->type != XML_ELEMENT_NODE)
      return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
    const std::string_view name = element_name(node);
    if (is_one_of(dropped, name)) return false;
    if (name == "br") {
      out_.hard_break();
      return false;
    }
    if (name == "img") {
      const std::string alt = attribute(node, "alt");
      if (alt.find_first_not_of(" \t\r\n") != std::string::npos) {
        out_.text(" [", false);
        out_.text(alt, false);
        out_.text("] ", false);
      }
      return false;
    }
    if (name == "td" || name == "th") out_.text(" ", false);
    if (name == "li") {
      out_.line_break(1);
      out_.text("- ", true);
    }
    if (is_one_of(line_blocks, name)) out_.line_break(1);
    if (is_one_of(paragraph_blocks, name)) out_.line_break(2);
    if (name == "pre") ++preformatted_;
    if (name == "blockquote") out_.quote(1);
    return true;
  }

  void leave(xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return;
    const std::string_view name = element_name(node);
    if (name == "a") {
      const std::string address = shown_address(node, subtree_text(node));
      if (!address.empty()) {
        out_.text(" <", false);
        out_.text(address, true);
        out_.text(">", true);
      }
    }
    if (name == "li") out_.line_break(1);
    if (name == "pre") --preformatted_;
    if (name == "blockquote") {
      out_.line_break(2);
      out_.quote(-1);
    }
    if (is_one_of(line_blocks, name)) out_.line_break(1);
    if (is_one_of(paragraph_blocks, name)) out_.line_break(2);
  }

  text_writer& out_;
  int preformatted_ = 0;
};

}  // namespace

void open_html_parser() { xmlInitParser(); }

std::string html_to_text(std::string_view html) {
  if (html.empty()) return {};
  const int size = static_cast<int>(std::min<size_t>(html.size(), INT32_MAX));
  unique_doc doc(htmlReadMemory(html.data(), size, nullptr, "UTF-8",
                                HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                    HTML_PARSE_NONET | HTML_PARSE_COMPACT));
  if (!doc) return {};
  text_writer out;
  html_walk(out).run(reinterpret_cast<xmlNode*>(doc.get()));
  return out.finish();
}
