// The path grammar, one member function per rule. Syntax characters are all ASCII and are matched
// as bytes; white space, identifiers and bare words are classified by decoded character, so a
// multi-byte character is never split and an invalid byte is one character that belongs to no
// class. Each step is allocated as its own Optic object as soon as it is parsed.
#include "stdlib/xpath.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "stdlib/args.hpp"
#include "stdlib/number_text.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

using Tag = OpticKind::Tag;

std::unexpected<VMError> value_error(std::string_view message) {
  return fail(VMError{VMError::ValueError{std::string(message)}});
}

OpticKind kind_of(Tag tag) {
  OpticKind kind;
  kind.tag = tag;
  return kind;
}

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A letter or digit of any script (alphabetic, or a number of any kind), or "-", "_", "?".
bool is_identifier_char(char32_t cp) noexcept {
  if (cp == U'-' || cp == U'_' || cp == U'?') return true;
  const auto c = static_cast<UChar32>(cp);
  return u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK));
}

// What may open a bare-word literal: an ASCII letter, "_", or an alphabetic non-ASCII character.
// A digit or "-" opens a number instead.
bool starts_bare_word(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || cp == U'_';
  return u_isUAlphabetic(static_cast<UChar32>(cp));
}

}  // namespace

VmXPathParser::VmXPathParser(VM& vm, std::string_view input)
    : vm_(vm), hold_(vm.heap()), input_(input) {}

// ---- the path loop ----------------------------------------------------------------------------

Result<VMValue, VMError> VmXPathParser::parse_path() {
  skip_whitespace();
  if (!accept('/')) return value_error("xpath must start with /");
  std::vector<HeapKey> steps;
  while (true) {
    skip_whitespace();
    if (at_end()) break;
    if (input_.substr(pos_).starts_with("**")) {
      pos_ += 2;
      steps.push_back(alloc_optic(kind_of(Tag::Deep)));
    } else if (!at('/')) {  // a "/" here is an empty step
      steps.push_back(alloc_optic(LV_TRY(parse_segment())));
    }
    skip_whitespace();
    if (!accept('/')) break;  // the end, or text after a complete step, which is ignored
  }
  if (steps.size() == 1) return VMValue::heap_ref(steps.front());
  // No steps: the empty composition, which views the data itself.
  OpticKind path = kind_of(Tag::Compose);
  path.parts = std::move(steps);
  return VMValue::heap_ref(alloc_optic(std::move(path)));
}

// ---- segments ---------------------------------------------------------------------------------

Result<OpticKind, VMError> VmXPathParser::parse_segment() {
  skip_whitespace();
  if (at_end()) return value_error("unexpected end of xpath");
  const char c = input_[pos_];
  if (accept('*')) return with_optional_predicate(kind_of(Tag::Each));
  if (accept('@')) {
    // Only "keys" is a word here: "@vals" is "@" followed by text that ends the path.
    if (!input_.substr(pos_).starts_with("keys")) return kind_of(Tag::Vals);
    pos_ += 4;
    return kind_of(Tag::Keys);
  }
  if (is_ascii_digit(c) || c == '-' || c == ':') return parse_index_or_slice();
  if (accept('#')) return parse_id_search();
  // Anything else is a key, possibly with an empty name: a character that starts no segment
  // then ends the path.
  OpticKind key = kind_of(Tag::Key);
  key.key = key_box(parse_identifier());
  return with_optional_predicate(std::move(key));
}

// After "#": name=value, no white space on either side of the "=". The first node, in pre-order
// from the root, whose entry under the name equals the value.
Result<OpticKind, VMError> VmXPathParser::parse_id_search() {
  const std::string_view name = parse_identifier();
  if (!accept('=')) return value_error("expected '=' after #identifier in xpath");
  OpticKind test = kind_of(Tag::Compare);
  test.value = LV_TRY(parse_literal());
  test.key = key_box(name);
  OpticKind search[] = {kind_of(Tag::Deep), std::move(test)};
  OpticKind first = kind_of(Tag::First);
  first.key = alloc_optic(compose(search));
  return first;
}

Result<OpticKind, VMError> VmXPathParser::parse_index_or_slice() {
  const std::optional<int64_t> first = parse_optional_number();
  OpticKind step;
  if (accept(':')) {
    step = kind_of(Tag::Slice);
    step.from = first;
    step.to = parse_optional_number();
  } else if (first) {
    step = kind_of(Tag::Index);
    step.index = *first;
  } else {
    return value_error("expected number in xpath");
  }
  return with_optional_predicate(std::move(step));
}

Result<OpticKind, VMError> VmXPathParser::with_optional_predicate(OpticKind step) {
  if (!at('[')) return step;
  OpticKind parts[] = {std::move(step), LV_TRY(parse_predicate())};
  return compose(parts);
}

// ---- predicates -------------------------------------------------------------------------------

Result<OpticKind, VMError> VmXPathParser::parse_predicate() {
  if (!accept('[')) return value_error("expected [ in predicate");
  skip_whitespace();
  // An error inside a recognised body ends the parse at once. A body that opens with none of
  // ":", "!", "." is reported as such only when the bracket closes right there (an empty
  // predicate); otherwise the missing "]" is what gets reported.
  std::optional<OpticKind> body;
  if (accept(':')) {
    body = kind_of(Tag::Filtered);
    body->key = key_box(parse_identifier());
  } else if (accept('!')) {
    if (!accept(':')) return value_error("expected : after ! in predicate");
    body = kind_of(Tag::FalsyKey);
    body->key = key_box(parse_identifier());
  } else if (accept('.')) {
    body = LV_TRY(parse_comparison());
  }
  skip_whitespace();
  if (!accept(']')) return value_error("expected ] after predicate");
  if (!body) return value_error("unsupported predicate syntax");
  return std::move(*body);
}

Result<OpticKind, VMError> VmXPathParser::parse_comparison() {
  const std::string_view name = parse_identifier();
  skip_whitespace();
  OpticKind test = kind_of(Tag::Compare);
  test.op = LV_TRY(parse_operator());
  skip_whitespace();
  test.value = LV_TRY(parse_literal());
  test.key = key_box(name);
  return test;
}

Result<CompareOp, VMError> VmXPathParser::parse_operator() {
  if (accept('=')) return CompareOp::Eq;
  if (accept('!')) {
    if (!accept('=')) return value_error("expected = after !");
    return CompareOp::Neq;
  }
  if (accept('<')) return accept('=') ? CompareOp::Lte : CompareOp::Lt;
  if (accept('>')) return accept('=') ? CompareOp::Gte : CompareOp::Gt;
  return value_error("expected comparison operator");
}

// ---- tokens -----------------------------------------------------------------------------------

void VmXPathParser::skip_whitespace() {
  while (!at_end() && is_white_space(decode_utf8(input_, pos_).cp)) advance();
}

void VmXPathParser::advance() {
  if (!at_end()) pos_ += decode_utf8(input_, pos_).len;
}

bool VmXPathParser::accept(char c) {
  if (!at(c)) return false;
  advance();
  return true;
}

void VmXPathParser::skip_ascii_digits() {
  while (!at_end() && is_ascii_digit(input_[pos_])) ++pos_;
}

std::string_view VmXPathParser::parse_identifier() {
  const size_t start = pos_;
  while (!at_end() && is_identifier_char(decode_utf8(input_, pos_).cp)) advance();
  return input_.substr(start, pos_ - start);
}

std::optional<int64_t> VmXPathParser::parse_optional_number() {
  const size_t start = pos_;
  accept('-');
  skip_ascii_digits();
  return parse_integer(input_.substr(start, pos_ - start), 10);
}

// A literal starts exactly at `pos`: no white space is skipped here.
Result<VMValue, VMError> VmXPathParser::parse_literal() {
  if (at_end()) return value_error("expected literal value");
  const char c = input_[pos_];
  if (accept('"')) {
    // No escapes: the text runs to the next quote, or to the end when there is none.
    const size_t close = std::min(input_.find('"', pos_), input_.size());
    std::string text(input_.substr(pos_, close - pos_));
    pos_ = std::min(close + 1, input_.size());
    return vm_.alloc_string(std::move(text));
  }
  if (is_ascii_digit(c) || c == '-') {
    const size_t start = pos_;
    advance();
    skip_ascii_digits();
    const bool is_float = accept('.');
    if (is_float) skip_ascii_digits();
    const std::string_view text = input_.substr(start, pos_ - start);
    if (is_float) {
      const std::optional<double> d = parse_decimal(text);
      if (!d) return value_error("invalid float");
      return VMValue::floating(*d);
    }
    const std::optional<int64_t> i = parse_integer(text, 10);
    if (!i) return value_error("invalid integer");
    return VMValue::integer(*i);
  }
  if (starts_bare_word(decode_utf8(input_, pos_).cp)) {
    // A bare word is a string: true, nil and open compare as the texts they are.
    return vm_.alloc_string(std::string(parse_identifier()));
  }
  return value_error("expected literal value");
}

// ---- building optics --------------------------------------------------------------------------

HeapKey VmXPathParser::alloc_optic(OpticKind kind) {
  return vm_.alloc(HeapObject(std::make_unique<OpticKind>(std::move(kind)))).as_key();
}

HeapKey VmXPathParser::key_box(std::string_view name) {
  return vm_.alloc(HeapObject(KeyBox{VMValue::keyword(vm_.intern(name))})).as_key();
}

OpticKind VmXPathParser::compose(std::span<OpticKind> parts) {
  OpticKind composed = kind_of(Tag::Compose);
  for (OpticKind& part : parts) composed.parts.push_back(alloc_optic(std::move(part)));
  return composed;
}

// ---- the native -------------------------------------------------------------------------------

Result<VMValue, VMError> native_xpath(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  // A copy of the text: the parser borrows it for the call.
  const std::string path = LV_TRY(get_string(vm.heap(), args[0], "xpath requires a string"));
  return VmXPathParser(vm, path).parse_path();
}

}  // namespace lv
