#pragma once
// Owning wrapper of an iconv converter.

#include <iconv.h>

#include <utility>

/// Owns one converter opened with iconv_open and closes it when destroyed.
/// Empty when default-made or when the opening failed. Movable, not copyable.
class iconv_converter {
 public:
  iconv_converter() = default;
  /// Opens a converter from `from` to `to`; check `opened()` afterwards
  /// (errno then says why it failed).
  iconv_converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  iconv_converter(const iconv_converter&) = delete;
  iconv_converter& operator=(const iconv_converter&) = delete;
  iconv_converter(iconv_converter&& o) noexcept : cd_(std::exchange(o.cd_, invalid())) {}
  iconv_converter& operator=(iconv_converter&& o) noexcept {
    std::swap(cd_, o.cd_);
    return *this;
  }
  ~iconv_converter() {
    if (opened()) iconv_close(cd_);
  }

  bool opened() const { return cd_ != invalid(); }
  iconv_t get() const { return cd_; }
  /// Returns the converter to its initial shift state.
  void reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
  iconv_t cd_ = invalid();
};
