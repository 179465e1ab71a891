#pragma once
// A mail's text as HTML that the archiver builds itself: escaped text with
// its web addresses made links and its quoted lines marked by level.

#include <string>
#include <string_view>

/// `text` (UTF-8) escaped as the escaping hook escapes it, with:
/// - each http:, https: and ftp: address (scheme in any case, after a
///   character that is no letter or digit) made a link,
///   <a href="..." rel="nofollow noopener noreferrer">; the address ends
///   before white space, a non-ASCII byte or one of <>"`, and trailing
///   punctuation (.,;:!?'*) and closing brackets without their opening one
///   inside the address are left out of it;
/// - each run of lines with the same quote level (the number of '>' that
///   begin the line, blanks between them allowed) above 0 wrapped in
///   <span class="quote qN">, N the level capped at 9, line feeds inside.
/// Every byte of `text` appears in the result, escaped.
std::string content_html(std::string_view text);
