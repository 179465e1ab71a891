#pragma once
// The renderer core: the record of one render, the walk over a template's
// parsed form (template/parsed_template.h), name resolution and the search
// for a section's close tag.
//
// The renderer never reports an error: a construct it cannot use is written
// out verbatim or dropped.

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "template/close_index.h"
#include "template/data_tree.h"
#include "template/parsed_template.h"

/// A name bound by a set tag, an each loop or a range loop. It refers to a
/// node of the page's tree (`ref`, borrowed: the tree outlives the render) or
/// holds its own integer (`value`, when `ref` is null). Nothing is copied
/// from the tree; only integers made by expressions and range loops are owned.
struct local_binding {
  const data_tree* ref = nullptr;
  data_tree value;
  /// Whether the name is bound at all (a slot starts unbound).
  bool bound = false;
  const data_tree& node() const { return ref != nullptr ? *ref : value; }
};

/// One array of the page that its rows_source makes while the page renders
/// (see streamed_rows in template/template.h).
struct row_stream {
  const streamed_rows* source = nullptr;
  /// Every row, once a use needed the array whole; then it serves every use.
  data_tree whole;
  bool made_whole = false;
};

/// A nested key of a row that a row_source made (row_source::nested_keys):
/// the null that the row holds there until the array is made whole.
struct nested_slot {
  const data_tree* row;
  data_tree* node;
  row_source* source;
  size_t index;  // the row's place in source
  std::string_view key;
};

/// Sections, conditionals and loops nest at most this deep; an opening tag
/// met at this depth is written verbatim and its body scanned as plain text,
/// so that no template can exhaust the stack.
inline constexpr int max_section_depth = 256;

/// The record of one render. The hooks write the output; a null hook falls
/// back to writing to `stream` (standard output when null) unchanged.
struct render_state {
  /// Writes one byte of plain template text.
  void (*put_char)(render_state* state, char byte) = nullptr;
  /// Writes the value of a {{name}} tag, and the "{{" of a tag written
  /// verbatim. The result is ignored.
  int (*put_escaped)(render_state* state, const char* text) = nullptr;
  /// Writes the value of a {{{name}}} tag; when null, put_escaped is used.
  int (*put_raw)(render_state* state, const char* text) = nullptr;
  /// The page's data tree; borrowed, must outlive the render.
  const data_tree* context = nullptr;
  /// The template being rendered, set by render_parsed; borrowed.
  parsed_template* code = nullptr;
  /// The bindings of this render, one per binding slot of `code`; never
  /// cleared during it. The vector is sized once, so a reference to a
  /// binding stays valid while others are bound.
  std::vector<local_binding> locals;
  FILE* stream = nullptr;
  /// Nesting depth of render_body calls, for max_section_depth.
  int depth = 0;
  /// The most bytes the render may write to `stream`, 0 for no bound. The
  /// stream's position (ftello) is checked after each pass of a loop or
  /// section; once it is past the bound the render stops and sets
  /// `too_large`, and what was written stays. A stream whose position
  /// cannot be told is not bounded.
  size_t max_output = 0;
  bool too_large = false;
  /// The page's streamed arrays. Mutable: a lookup that needs one whole
  /// (resolve_name, which reads the state) makes it then.
  mutable std::vector<row_stream> streams;
  /// The rows of streams made so far that a binding may still refer into
  /// (a list: their addresses stay while others come and go).
  std::list<data_tree> rows;
  /// The nested keys of the rows made so far that are still alive, and the
  /// sources that made rows which outlive their loop.
  mutable std::vector<nested_slot> nested;
  mutable std::vector<std::unique_ptr<row_source>> kept_sources;
};

/// Sets up state.streams for `streams` (borrowed for the render).
void use_streams(render_state& state, std::span<const streamed_rows> streams);

/// The stream that `name` reaches when neither `scope` nor a binding holds
/// it: a one-component name of a streamed key whose rows are not yet made
/// whole; else null.
row_stream* streamed_name(const render_state& state, const name_path& name, const data_tree* scope);

/// The source of the rows of the nested key that `name` reaches, while
/// its array is not made yet (a section or each loop then streams it);
/// else null.
std::unique_ptr<row_source> nested_rows(const render_state& state, const name_path& name,
                                        const data_tree* scope);

/// Renders the body [pos, close) of tag `t` of a section or each loop once
/// per row of `rows`, made by nested_rows, as render_stream_passes does.
void render_nested_passes(render_state& state, std::unique_ptr<row_source> rows, uint32_t t,
                          size_t close, const data_tree* scope, local_binding* slot);

/// Renders the body [pos, close) of tag `t` once per row of `stream`: with
/// the row as the scope item when `slot` is null (a section), else with the
/// binding `slot` pointed at it and the scope item `scope` (an each loop).
/// Stops early when the output is too large.
void render_stream_passes(render_state& state, row_stream& stream, uint32_t t, size_t close,
                          const data_tree* scope, local_binding* slot);

/// Where rendering goes on behind a tag: a position in the text and the
/// first tag at or behind it.
struct resume {
  size_t pos;
  uint32_t tag;
};
/// A handler's answer when its tag is to be written out verbatim.
inline constexpr resume verbatim_tag{SIZE_MAX, 0};

/// The outcome of resolving a name. `node` is borrowed from the page's tree
/// or from a binding in `locals`; `owned` says it is a binding's own integer,
/// which a later binding of that name overwrites, so such a node must be
/// copied (it is a scalar) rather than referred to.
struct resolved_name {
  const data_tree* node = nullptr;
  bool owned = false;
};

/// Resolves `name` (a name of state.code): in `scope` when not null, else
/// in `state.locals` (the first component names the binding, the rest is a
/// path into it), else in `state.context`; the first hit wins. With
/// `dot_is_scope`, the name "." stands for `scope` itself and does not
/// resolve at top level (null scope). Returns a null node when nothing
/// matches.
resolved_name resolve_name(const render_state& state, const name_path& name, const data_tree* scope,
                           bool dot_is_scope);

/// Binds slot `slot` to what `r` names (which must not be null), replacing
/// an earlier binding.
void bind_local(render_state& state, int32_t slot, resolved_name r);

/// The binding of slot `slot`, now bound (to null when it was not).
local_binding& local_slot(render_state& state, int32_t slot);

/// Renders the whole of `code` through the hooks of `state`, at top level;
/// sets state.code and state.locals for the render.
void render_parsed(render_state& state, parsed_template& code);

/// Renders the text [begin, end) once: reads it into a parsed_template and
/// renders that with render_parsed; state.code is null again afterwards.
void render_text(render_state& state, const char* begin, const char* end);

/// Renders the text of state.code from `pos` up to `end` with the scope item
/// `scope`, `tag` being the first tag at or behind `pos`; may add bindings.
/// Stops early when `state.too_large` is set.
void render_body(render_state& state, size_t pos, uint32_t tag, size_t end, const data_tree* scope);

/// Finds the close tag "{{/" name "}}" that matches a section whose opening
/// tag ends at `from`, counting nested openings of the same name ("{{#" or
/// "{{^", the name, then "}" or ":") up to `end`. With `else_pos` not null it
/// also records there the first "{{#else}}" met at depth 1 (null when
/// none). Returns the position of the close tag's braces, or nullptr.
const char* find_close(std::string_view name, const char* from, const char* end,
                       const char** else_pos);

/// find_close for the body of a section that opens right before `from`,
/// through `closes` (an index of the text that holds the body) where it can
/// answer, so that a render costs the same whether its sections are closed
/// or not. With `else_pos`, that is null when no close tag is found.
const char* find_section_close(close_index& closes, std::string_view name, const char* from,
                               const char* end, const char** else_pos);

/// Whether the render must stop: checks the output against
/// `state.max_output`, setting `state.too_large`. Called by the loops
/// after each pass.
bool output_too_large(render_state& state);
