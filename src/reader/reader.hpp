// The reader: turns Lorvane source text into reader values, every form wrapped in Meta with its
// span. One Reader reads one text, which it borrows, front to back; it never reads past the end
// and stops at the first failure, an Error of kind Reader. Positions: `pos` in bytes, `line` and
// `col` zero-based, `col` counted in characters as decode_utf8 sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "reader/value.hpp"

namespace lv {

// The reader recurses once per nested form, and so do the compiler, the conversions and every
// other pass over the trees it builds; 1000 levels keeps all of them far from the native stack's
// end. Collections, quote prefixes and discarded forms each count as a level.
inline constexpr size_t kMaxReaderDepth = 1000;

class Reader {
 public:
  explicit Reader(std::string_view source, std::optional<uint32_t> source_id = std::nullopt)
      : source_(source), source_id_(source_id) {}

  // Every form of the text in order, or the first error (nothing read before it is returned).
  Result<std::vector<Value>, Error> read_all();
  // One form, wrapped in Meta with its span.
  Result<Value, Error> read_form();

 private:
  struct Mark {
    size_t pos, line, col;
  };
  enum class Seq { List, Vector, Map, Set, AnonFn };
  // What fails inside the reader: a message and its byte range. Much smaller than Error, so the
  // frames of the recursion stay small; it becomes an Error at the public entry points.
  struct ReadError {
    std::string message;
    size_t start, end;
  };
  template <class T>
  using Step = Result<T, ReadError>;

  // ---- character level ----
  bool at_end() const noexcept { return pos_ >= source_.size(); }
  std::optional<char32_t> peek() const noexcept;
  std::optional<char32_t> advance() noexcept;
  void step() noexcept;  // advance over one character (precondition: not at the end)
  Step<void> expect_char(char expected);
  void skip_whitespace_and_comments() noexcept;
  std::string_view read_token() noexcept;
  Mark mark() const noexcept { return Mark{pos_, line_, col_}; }
  Span span_from(const Mark& start) const noexcept;

  // ---- forms (all but next_form unwrapped: next_form adds the Meta) ----
  Step<Value> next_form();
  Step<Value> read_unwrapped();
  Step<Value> read_prefixed(const char* head, size_t prefix_len);
  Step<Value> read_seq(Seq seq, size_t start);
  Step<Value> build_seq(Seq seq, size_t start, std::span<Value> items);
  Step<Value> read_keyword();
  Step<Value> read_atom();
  Step<Value> read_dispatch();
  Step<Value> read_regex(size_t start);
  Step<Value> read_xpath();
  Step<std::string> read_string();
  Step<void> read_unicode_escape(size_t start, std::string& out);

  // ---- nesting ----
  Step<void> check_depth() const;
  class Nested;
  class ScratchFrame;

  // ---- errors ----
  ReadError error_here(std::string message) const;                // zero width at pos
  ReadError error_span(size_t start, std::string message) const;  // start .. pos
  // Error spans carry the offsets and the source id; their line and col stay 0.
  Error to_error(ReadError error) const;

  std::string_view source_;
  size_t pos_ = 0;
  size_t line_ = 0;
  size_t col_ = 0;
  std::optional<uint32_t> source_id_;
  size_t depth_ = 0;
  // Elements of the collections being read, innermost last: one growing buffer instead of a
  // temporary per collection.
  std::vector<Value> scratch_;
};

}  // namespace lv
