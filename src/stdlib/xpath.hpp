// Path texts such as /users/*[.age > 30]/name, turned into optics by a hand-written
// recursive-descent parser over the UTF-8 characters of the text. The result is built from the
// ordinary optic kinds (FalsyKey and Compare come only from here); every call allocates fresh
// optic objects, key boxes and literal strings, reachable only from the optic it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/heap.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// The parser of one path text. `pos` is the byte offset of the next character and always lies on
// a character boundary (an invalid byte decodes as one replacement character). The grammar nests
// nothing (a predicate holds no segment and no predicate), so the parser's call depth is fixed
// whatever the text: a segment calls a predicate, which calls a literal, and that is all.
// Collection is held off while a parser lives: what it allocates is reachable only from its own
// locals until the caller has the result.
class VmXPathParser {
 public:
  VmXPathParser(VM& vm, std::string_view input);

  // The whole text, "/" then the steps: the optic it names, as a new Optic object. Text after a
  // complete step that is not "/" ends the path and is ignored.
  Result<VMValue, VMError> parse_path();

  // One step at `pos` (white space first skipped); fails at the end of the input.
  Result<OpticKind, VMError> parse_segment();
  // "[" body "]" at `pos`: a Filtered, FalsyKey or Compare kind.
  Result<OpticKind, VMError> parse_predicate();

  size_t pos() const noexcept { return pos_; }

 private:
  void skip_whitespace();
  void advance();
  bool at_end() const noexcept { return pos_ >= input_.size(); }
  bool at(char c) const noexcept { return !at_end() && input_[pos_] == c; }
  // Consumes `c` when it is next.
  bool accept(char c);
  void skip_ascii_digits();

  // The longest run of identifier characters at `pos` (possibly empty).
  std::string_view parse_identifier();
  // ["-"] ASCII digits; absent when nothing was read or the text does not fit 64 bits (the
  // characters stay consumed either way).
  std::optional<int64_t> parse_optional_number();
  Result<VMValue, VMError> parse_literal();
  Result<OpticKind, VMError> parse_index_or_slice();
  Result<OpticKind, VMError> parse_id_search();
  Result<OpticKind, VMError> parse_comparison();
  Result<CompareOp, VMError> parse_operator();
  // `step` followed by a predicate when a "[" comes next, else `step` alone.
  Result<OpticKind, VMError> with_optional_predicate(OpticKind step);

  // ---- building optics ----
  HeapKey alloc_optic(OpticKind kind);
  HeapKey key_box(std::string_view name);
  OpticKind compose(std::span<OpticKind> parts);

  VM& vm_;
  GcInhibit hold_;
  std::string_view input_;
  size_t pos_ = 0;
};

// (xpath path) -> the optic the path text names.
Result<VMValue, VMError> native_xpath(VM& vm, std::span<const VMValue> args);

}  // namespace lv
