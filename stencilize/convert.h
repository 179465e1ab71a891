#pragma once
// Conversion of a "<?cs ... ?>" template into the archiver's template language.

#include <cstdio>
#include <string_view>

/// Converts the template `text` (any bytes, NUL included; it need not end in
/// a NUL) in one pass. Text outside the "<?cs ... ?>" tags is copied to `out`
/// unchanged; each tag is replaced by its counterpart in the template
/// language, or dropped. Every "warning: ..." line goes to `warnings` as one
/// write. Neither stream is flushed or closed; write errors are left in the
/// streams' error flags for the caller to check.
///
/// Returns nullptr when the conversion reached the end of the text, warnings
/// or not. Returns the fatal message ("each nesting too deep" or "section
/// nesting too deep", a static string) when a section opened beyond the
/// nesting limit; the output then ends with the tag that opened it.
const char* convert_template(std::string_view text, std::FILE* out, std::FILE* warnings);
