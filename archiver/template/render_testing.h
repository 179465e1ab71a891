#pragma once
// Test helper: renders a template text held in memory into a string with the
// archiver's escaping hooks.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "template/render.h"
#include "template/render_template.h"

struct render_options {
  /// Send plain text through a put_char hook, one byte per call.
  bool per_byte = false;
  /// Install write_escaped and write_raw (else the hooks stay null).
  bool hooks = true;
  /// render_state::max_output.
  size_t max_output = 0;
  /// Arrays made while the page renders (see use_streams).
  std::span<const streamed_rows> streams = {};
};

/// Renders `text` with `data` as the context; `state_out`, when given,
/// receives the state afterwards (its stream no longer valid). The text is
/// copied into an allocation of exactly its size so that the sanitizers
/// catch any read past its end.
inline std::string render_string(std::string_view text, const data_tree& data,
                                 render_options opt = {}, render_state* state_out = nullptr) {
  std::unique_ptr<char[]> copy(new char[text.size() + (text.empty() ? 1 : 0)]);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (f == nullptr) std::abort();
  render_state state;
  if (opt.hooks) {
    state.put_escaped = write_escaped;
    state.put_raw = write_raw;
  }
  if (opt.per_byte) state.put_char = [](render_state* s, char c) { std::fputc(c, s->stream); };
  state.context = &data;
  state.stream = f;
  state.max_output = opt.max_output;
  use_streams(state, opt.streams);
  render_text(state, copy.get(), copy.get() + text.size());
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  if (state_out != nullptr) *state_out = std::move(state);
  return out;
}

/// A row of a table test: template text, JSON data, expected output.
struct render_case {
  const char* what;
  std::string_view text;
  const char* json;
  std::string_view expected;
};

inline data_tree json(const char* text) { return data_tree::parse(text); }
