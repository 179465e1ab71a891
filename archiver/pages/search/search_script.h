#pragma once
// The search page's script, as the archiver writes it into a site.

#include <string_view>

/// The bytes of "search/search.js": the script with the word-folding table
/// of the tokenizer this program was built with. Static storage.
std::string_view search_script();
