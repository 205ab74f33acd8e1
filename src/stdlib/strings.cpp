// String natives. Arguments are copied out of the heap before anything is allocated, and texts are
// built as std::string and become one heap string at the end. Character positions follow
// decode_utf8, like every other character count in the system.
#include "stdlib/strings.hpp"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/errorcode.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.hpp"
#include "common/utf8.hpp"
#include "stdlib/args.hpp"
#include "stdlib/print.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The byte offset `count` characters after byte `from`, or the end when the text is shorter.
size_t advance_chars(std::string_view text, size_t from, size_t count) {
  size_t pos = from;
  for (; count > 0 && pos < text.size(); --count) pos += decode_utf8(text, pos).len;
  return pos;
}

// A character position: an Int ("{what} must be integer") that is not negative.
Result<size_t, VMError> position_arg(VMValue v, std::string_view what) {
  if (!v.is(VMTag::Int)) return type_error(fmt::format("{} must be integer", what));
  if (v.as_int() < 0) {
    return fail(VMError{VMError::ValueError{fmt::format("{} must be non-negative", what)}});
  }
  return static_cast<size_t>(v.as_int());
}

// The pieces of `text` around the non-overlapping occurrences of `sep`, left to right, cutting at
// no more than `max_cuts` of them. The empty separator occurs at every character boundary, both
// ends included, so "ab" gives "", "a", "b", "".
std::vector<std::string_view> cut_pieces(std::string_view text, std::string_view sep,
                                         size_t max_cuts) {
  std::vector<std::string_view> pieces;
  size_t piece_start = 0;
  size_t search = 0;  // where the next occurrence may start; past the end when there is none
  while (pieces.size() < max_cuts && search <= text.size()) {
    size_t at;
    if (sep.empty()) {
      at = search;
      search = at < text.size() ? at + decode_utf8(text, at).len : text.size() + 1;
    } else {
      at = text.find(sep, search);
      if (at == std::string_view::npos) break;
      search = at + sep.size();
    }
    pieces.push_back(text.substr(piece_start, at - piece_start));
    piece_start = at + sep.size();
  }
  pieces.push_back(text.substr(piece_start));
  return pieces;
}

// No bound: every occurrence for cut_pieces, the end of the text for subs.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// ---- case mapping and trimming --------------------------------------------------------------

enum class Case : uint8_t { Upper, Lower };

Result<VMValue, VMError> map_case(VM& vm, std::span<const VMValue> args, Case to) {
  LV_TRY(require_args(args, 1));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  // ICU measures text in 32-bit lengths.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return fail(VMError{VMError::ValueError{"string too long for case mapping"}});
  }
  std::string mapped;
  mapped.reserve(text.size());
  icu::StringByteSink<std::string> sink(&mapped);
  const icu::StringPiece source(text.data(), static_cast<int32_t>(text.size()));
  icu::ErrorCode status;
  // The root locale (""), not the process's: the result must not depend on the environment.
  if (to == Case::Upper) {
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
  }
  if (status.isFailure()) {
    return fail(
        VMError{VMError::ValueError{fmt::format("case mapping failed: {}", status.errorName())}});
  }
  return vm.alloc_string(std::move(mapped));
}

Result<VMValue, VMError> trim(VM& vm, std::span<const VMValue> args, bool start, bool end) {
  LV_TRY(require_exact_args(args, 1));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  size_t first = text.size();  // the first character that is not white space
  size_t last_end = 0;         // the end of the last such character
  for (size_t pos = 0; pos < text.size();) {
    const DecodedChar c = decode_utf8(text, pos);
    if (!is_white_space(c.cp)) {
      if (first == text.size()) first = pos;
      last_end = pos + c.len;
    }
    pos += c.len;
  }
  const size_t from = start ? first : 0;
  const size_t to = end ? last_end : text.size();
  return vm.alloc_string(from < to ? text.substr(from, to - from) : std::string());
}

// ---- two- and three-string natives ----------------------------------------------------------

Result<VMValue, VMError> affix_test(VM& vm, std::span<const VMValue> args, bool prefix) {
  LV_TRY(require_exact_args(args, 2));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  const std::string affix = LV_TRY(get_string(vm.heap(), args[1]));
  return VMValue::boolean(prefix ? text.starts_with(affix) : text.ends_with(affix));
}

Result<VMValue, VMError> replace(VM& vm, std::span<const VMValue> args, bool all,
                                 std::string_view pattern_error) {
  LV_TRY(require_exact_args(args, 3));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  const std::string replacement = LV_TRY(get_string(vm.heap(), args[2]));
  if (const auto* literal = vm.heap().get_as<std::string>(args[1])) {
    std::string out;
    const auto pieces = cut_pieces(text, *literal, all ? kNoLimit : 1);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) out += replacement;
      out += pieces[i];
    }
    return vm.alloc_string(std::move(out));
  }
  if (const auto* regex = vm.heap().get_as<std::shared_ptr<const Regex>>(args[1])) {
    const std::shared_ptr<const Regex> re = *regex;  // held by the native, not the heap
    return vm.alloc_string(re->replace(text, replacement, all));
  }
  return type_error(std::string(pattern_error));
}

// The text of a symbol or keyword (its full, namespaced text), or none for any other value.
std::optional<std::string> name_text(const VM& vm, VMValue v) {
  if (!v.is(VMTag::Symbol) && !v.is(VMTag::Keyword)) return std::nullopt;
  return std::string(vm.interner().resolve(v.as_name()));
}

}  // namespace

// ---- natives ----------------------------------------------------------------------------------

Result<VMValue, VMError> native_is_string(VM& vm, std::span<const VMValue> args) {
  return VMValue::boolean(!args.empty() && vm.heap().get_as<std::string>(args[0]) != nullptr);
}

Result<VMValue, VMError> native_string_length(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const std::string text =
      LV_TRY(get_string(vm.heap(), args[0], "string-length requires a string"));
  return VMValue::integer(static_cast<int64_t>(utf8_length(text)));
}

Result<VMValue, VMError> native_subs(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0], "subs requires a string"));
  const size_t start = LV_TRY(position_arg(args[1], "start"));
  const size_t end = args.size() > 2 ? LV_TRY(position_arg(args[2], "end")) : kNoLimit;
  if (start >= end) return vm.alloc_string(std::string());
  const size_t from = advance_chars(text, 0, start);
  const size_t to = advance_chars(text, from, end - start);
  return vm.alloc_string(text.substr(from, to - from));
}

Result<VMValue, VMError> native_split(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  const std::string sep = LV_TRY(get_string(vm.heap(), args[1]));
  auto pieces = VMVec().transient();
  for (std::string_view piece : cut_pieces(text, sep, kNoLimit)) {
    pieces.push_back(vm.alloc_string(std::string(piece)));
  }
  return vm.alloc(HeapObject(SeqData::of(SeqKind::Vector, std::move(pieces).persistent())));
}

Result<VMValue, VMError> native_join(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  const std::string sep = LV_TRY(get_string(vm.heap(), args[0]));
  std::string out;
  if (!args[1].is_nil()) {
    const SeqData* seq = vm.heap().get_as<SeqData>(args[1]);
    if (!seq) return type_error("join requires a sequence");
    bool first = true;
    for (const VMValue& item : *seq) {
      if (!first) out += sep;
      first = false;
      print_to(out, vm, item, PrintForm::Display);
    }
  }
  return vm.alloc_string(std::move(out));
}

Result<VMValue, VMError> native_upper_case(VM& vm, std::span<const VMValue> args) {
  return map_case(vm, args, Case::Upper);
}

Result<VMValue, VMError> native_lower_case(VM& vm, std::span<const VMValue> args) {
  return map_case(vm, args, Case::Lower);
}

Result<VMValue, VMError> native_trim(VM& vm, std::span<const VMValue> args) {
  return trim(vm, args, /*start=*/true, /*end=*/true);
}

Result<VMValue, VMError> native_triml(VM& vm, std::span<const VMValue> args) {
  return trim(vm, args, /*start=*/true, /*end=*/false);
}

Result<VMValue, VMError> native_trimr(VM& vm, std::span<const VMValue> args) {
  return trim(vm, args, /*start=*/false, /*end=*/true);
}

Result<VMValue, VMError> native_starts_with(VM& vm, std::span<const VMValue> args) {
  return affix_test(vm, args, /*prefix=*/true);
}

Result<VMValue, VMError> native_ends_with(VM& vm, std::span<const VMValue> args) {
  return affix_test(vm, args, /*prefix=*/false);
}

Result<VMValue, VMError> native_replace(VM& vm, std::span<const VMValue> args) {
  return replace(vm, args, /*all=*/true, "replace pattern must be string or regex");
}

Result<VMValue, VMError> native_replace_first(VM& vm, std::span<const VMValue> args) {
  return replace(vm, args, /*all=*/false, "replace-first pattern must be string or regex");
}

Result<VMValue, VMError> native_format(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const std::string fmt_text = LV_TRY(get_string(vm.heap(), args[0]));
  const std::string_view text = fmt_text;
  std::string out;
  size_t next_arg = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t percent = text.find('%', pos);
    if (percent == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, percent - pos);
    const char directive = percent + 1 < text.size() ? text[percent + 1] : '\0';
    if (directive == 'd' || directive == 'f' || directive == 's') {
      // Used-up arguments insert nothing.
      if (next_arg < args.size()) print_to(out, vm, args[next_arg++], PrintForm::Display);
      pos = percent + 2;
    } else if (directive == '%') {
      out += '%';
      pos = percent + 2;
    } else {
      // Not a directive: the "%" stands for itself and the next character is read as usual.
      out += '%';
      pos = percent + 1;
    }
  }
  return vm.alloc_string(std::move(out));
}

Result<VMValue, VMError> native_symbol(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  return VMValue::symbol(vm.intern(LV_TRY(get_string(vm.heap(), args[0]))));
}

Result<VMValue, VMError> native_keyword(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  return VMValue::keyword(vm.intern(LV_TRY(get_string(vm.heap(), args[0]))));
}

Result<VMValue, VMError> native_name(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  if (vm.heap().get_as<std::string>(args[0])) return args[0];
  const std::optional<std::string> text = name_text(vm, args[0]);
  if (!text) return type_error("name requires a symbol, keyword, or string");
  const size_t slash = text->rfind('/');
  if (slash == std::string::npos || *text == "/") return vm.alloc_string(*text);
  return vm.alloc_string(text->substr(slash + 1));
}

Result<VMValue, VMError> native_namespace(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 1));
  const std::optional<std::string> text = name_text(vm, args[0]);
  if (!text) return type_error("namespace requires a symbol or keyword");
  // A "/" in first place ("/", "/a") separates no namespace.
  const size_t slash = text->rfind('/');
  if (slash == std::string::npos || slash == 0) return VMValue::nil();
  return vm.alloc_string(text->substr(0, slash));
}

}  // namespace lv
