#pragma once
// printf-style formatting into an owned string.

#include <string>

/// Formats like printf into a new string. Aborts the process when the
/// formatting fails (out of memory or a bad format), like every allocation.
std::string alloc_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
