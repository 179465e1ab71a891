// Converts "<?cs ... ?>" tags one by one while copying the text around them.
// Sections opened by each, loop, if and alt are kept on a stack so that the
// closing commands and else know what they close.

#include "convert.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr std::string_view tag_open = "<?cs";
constexpr std::string_view tag_close = "?>";
// Only the space and the tab are blanks; a line feed is part of the text.
constexpr std::string_view blanks = " \t";
constexpr size_t max_sections = 64;
constexpr int max_each = 64;

std::string_view trim_front(std::string_view s) {
  size_t first = s.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view trim_back(std::string_view s) {
  size_t last = s.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::string_view trim(std::string_view s) { return trim_back(trim_front(s)); }

std::string_view drop_hash(std::string_view s) {
  if (s.starts_with('#')) s.remove_prefix(1);
  return s;
}

enum class section_kind {
  each,        // each loop
  range,       // counted loop
  expression,  // if whose condition is an expression: {{#if:...}}
  plain,       // if on a name, if with an empty condition, alt: {{#name}}
  negated,     // if on "!name": {{^name}}
};

struct section {
  std::string name;  // what a closing "/if" or "/alt" writes: {{/name}}
  section_kind kind;
};

struct converter {
  std::FILE* out;
  std::FILE* warnings;
  std::vector<section> sections;
  int each_count = 0;           // each loops opened and not yet closed by "/each"
  const char* fatal = nullptr;  // set once a nesting limit is passed

  void put(std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts)
      if (!part.empty()) std::fwrite(part.data(), 1, part.size(), out);
  }

  // Each warning line is composed whole and handed over in one call.
  void warn(std::initializer_list<std::string_view> parts) {
    std::string line = "warning: ";
    for (std::string_view part : parts) line += part;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), warnings);
  }

  void push(std::string_view name, section_kind kind) {
    if (sections.size() == max_sections) {
      fatal = "section nesting too deep";
      return;
    }
    sections.push_back({std::string(name), kind});
  }

  // Pops the top section, whatever opened it, after writing {{/written}},
  // or {{/name}} of the popped section when `written` is empty. With no open
  // section only the warning "`command` without matching `opener`" is given
  // and false returned.
  bool close(std::string_view written, std::string_view command, std::string_view opener) {
    if (sections.empty()) {
      warn({command, " without matching ", opener});
      return false;
    }
    put({"{{/", written.empty() ? std::string_view(sections.back().name) : written, "}}"});
    sections.pop_back();
    return true;
  }
};

// Splits "name = value" at the first "=" into its two trimmed halves.
// Returns false when there is no "=".
bool split_assignment(std::string_view args, std::string_view& name, std::string_view& value) {
  size_t eq = args.find('=');
  if (eq == std::string_view::npos) return false;
  name = trim(args.substr(0, eq));
  value = trim(args.substr(eq + 1));
  return true;
}

// var:name is raw output; var:html_escape(name) is escaped output.
void convert_var(converter& c, std::string_view args) {
  constexpr std::string_view escape_call = "html_escape(";
  if (!args.starts_with(escape_call)) {
    c.put({"{{{", args, "}}}"});
    return;
  }
  std::string_view name = trim_front(args.substr(escape_call.size()));
  if (name.ends_with(')')) name = trim_back(name.substr(0, name.size() - 1));
  c.put({"{{", name, "}}"});
}

void open_each(converter& c, std::string_view args) {
  std::string_view var, collection;
  if (!split_assignment(args, var, collection)) {
    c.warn({"malformed each: ", args});
    return;
  }
  c.put({"{{#each:", var, "=", collection, "}}"});
  if (c.each_count == max_each) {
    c.fatal = "each nesting too deep";
    return;
  }
  ++c.each_count;
  c.push("each", section_kind::each);
}

void close_each(converter& c, std::string_view) {
  if (c.close("each", "/each", "each") && c.each_count > 0) --c.each_count;
}

// loop:var = start, end[, step] counts from start to end inclusive; the
// target's range stops before its end value, hence the "+1". Only a step of
// 1 can be expressed.
void open_loop(converter& c, std::string_view args) {
  std::string_view var, bounds;
  if (!split_assignment(args, var, bounds)) {
    c.warn({"malformed loop: ", args});
    return;
  }
  size_t comma = bounds.find(',');
  if (comma == std::string_view::npos) {
    c.put({"{{#range:", var, "=", drop_hash(bounds), "}}"});
  } else {
    std::string_view start = drop_hash(trim_back(bounds.substr(0, comma)));
    std::string_view rest = bounds.substr(comma + 1);
    size_t second = rest.find(',');
    if (second != std::string_view::npos) {
      std::string_view step = rest.substr(second + 1);
      std::string_view bare = trim_front(step);
      if (bare != "1" && bare != "#1") c.warn({"loop step ignored: ", step});
      rest = rest.substr(0, second);
    }
    std::string_view end = drop_hash(trim_front(rest));
    c.put({"{{#range:", var, "=", start, ",", end, "+1}}"});
  }
  c.push("range", section_kind::range);
}

void close_loop(converter& c, std::string_view) { c.close("range", "/loop", "loop"); }

// A condition with one of these is an expression for {{#if:...}}; anything
// else is taken as a name and becomes a plain section.
bool has_operator(std::string_view condition) {
  return condition.find_first_of("&+<>|") != std::string_view::npos ||
         condition.find("==") != std::string_view::npos ||
         condition.find("!=") != std::string_view::npos;
}

void open_if(converter& c, std::string_view condition) {
  if (condition.starts_with('!')) {
    std::string_view name = trim_front(condition.substr(1));
    c.put({"{{^", name, "}}"});
    c.push(name, section_kind::negated);
  } else if (has_operator(condition)) {
    c.put({"{{#if:", condition, "}}"});
    c.push("if", section_kind::expression);
  } else {
    c.put({"{{#", condition, "}}"});
    c.push(condition, section_kind::plain);
  }
}

void close_if(converter& c, std::string_view) { c.close({}, "/if", "if"); }

// else closes the section of the condition and opens its opposite under the
// same name, so that the later "/if" closes it. The opposite of {{^name}} is
// {{#name}}: it renders exactly when the inverted section does not (once per
// element for a non-empty list, like the body of a plain if on that name).
void convert_else(converter& c, std::string_view) {
  if (c.sections.empty()) {
    c.warn({"else without matching if"});
    return;
  }
  const section& top = c.sections.back();
  if (top.kind == section_kind::expression) {
    c.put({"{{#else}}"});
  } else {
    std::string_view opposite = top.kind == section_kind::negated ? "{{#" : "{{^";
    c.put({"{{/", top.name, "}}", opposite, top.name, "}}"});
  }
}

void open_alt(converter& c, std::string_view name) {
  c.put({"{{#", name, "}}"});
  c.push(name, section_kind::plain);
}

void close_alt(converter& c, std::string_view) { c.close({}, "/alt", "alt"); }

void convert_set(converter& c, std::string_view args) {
  std::string_view name, value;
  if (!split_assignment(args, name, value)) {
    c.warn({"malformed set: ", args});
    return;
  }
  c.put({"{{:", name, "=", value, "}}"});
}

struct tag_rule {
  std::string_view command;
  void (*convert)(converter&, std::string_view args);
};

constexpr tag_rule tag_rules[] = {
    {"var", convert_var},   {"each", open_each}, {"/each", close_each},   {"loop", open_loop},
    {"/loop", close_loop},  {"if", open_if},     {"/if", close_if},       {"else", convert_else},
    {"alt", open_alt},      {"/alt", close_alt}, {"set", convert_set},
};

// Known commands that the template language has no counterpart for.
constexpr std::string_view unsupported_commands[] = {"elif", "lvar", "include", "def", "call"};

// Converts the body of one tag, the text between "<?cs" and "?>".
void convert_tag(converter& c, std::string_view body) {
  body = trim_front(body);
  std::string_view command, args;
  if (size_t colon = body.find(':'); colon != std::string_view::npos) {
    command = body.substr(0, colon);
    args = body.substr(colon + 1);
  } else {
    size_t stop = body.find_first_of(" \t?");
    if (stop == std::string_view::npos) stop = body.size();
    command = body.substr(0, stop);
    args = body.substr(stop);
  }
  if (command.empty()) return;
  args = trim(args);

  if (command.starts_with('#') || command == "!") return;  // a comment
  for (const tag_rule& rule : tag_rules) {
    if (command == rule.command) {
      rule.convert(c, args);
      return;
    }
  }
  for (std::string_view unsupported : unsupported_commands) {
    if (command == unsupported) {
      c.warn({"unsupported construct: ", command, " ", args});
      return;
    }
  }
  c.warn({"unknown tag: ", command, " ", args});
}

}  // namespace

const char* convert_template(std::string_view text, std::FILE* out, std::FILE* warnings) {
  converter c{out, warnings, {}};
  c.sections.reserve(max_sections);
  size_t p = 0;
  for (;;) {
    size_t open = text.find(tag_open, p);
    if (open == std::string_view::npos) {
      c.put({text.substr(p)});
      break;
    }
    c.put({text.substr(p, open - p)});
    size_t body = open + tag_open.size();
    size_t close = text.find(tag_close, body);
    if (close == std::string_view::npos) {
      // No later tag can be closed either: the rest stays as written.
      c.put({text.substr(open)});
      break;
    }
    convert_tag(c, text.substr(body, close - body));
    if (c.fatal) return c.fatal;
    p = close + tag_close.size();
  }
  if (!c.sections.empty())
    c.warn({std::to_string(c.sections.size()), " unclosed section(s)"});
  return nullptr;
}
