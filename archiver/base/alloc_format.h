#pragma once
// printf-style formatting into an owned string.

#include <cstdarg>
#include <string>

/// Formats like printf into a new string. Aborts the process when the
/// formatting fails (out of memory or a bad format), like every allocation.
std::string alloc_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// The same with the arguments as a va_list, which it uses up.
std::string alloc_vformat(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
