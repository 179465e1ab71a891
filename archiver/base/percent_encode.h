#pragma once
// Percent-encoding (RFC 3986) of bytes bound for a URL.

#include <string>
#include <string_view>

/// Appends `text` to `out` with every byte percent-encoded in upper-case
/// hex ("%2F") except RFC 3986's unreserved characters (letters, digits,
/// "-._~") and the bytes of `also_kept`. Every other byte, NUL and bytes of
/// 0x80 and above included, is encoded, so the result is plain ASCII.
void percent_encode(std::string& out, std::string_view text, std::string_view also_kept = {});
