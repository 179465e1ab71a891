#include "template/html_escape.h"

#include "template/template.h"

void append_html_escaped(std::string& out, std::string_view text) {
  html_escape::escape(text, [&](std::string_view piece) { out.append(piece); });
}
