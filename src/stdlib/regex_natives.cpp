// Regex natives over the shared Regex wrapper. The compiled expression is held through its own
// shared pointer while matching, so nothing here points into the heap across an allocation.
#include "stdlib/regex_natives.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/regex.hpp"
#include "stdlib/args.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The arguments every searching native takes: exactly a regex, then a string.
struct Search {
  std::shared_ptr<const Regex> re;
  std::string text;
};

Result<Search, VMError> search_args(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 2));
  const auto* re = vm.heap().get_as<std::shared_ptr<const Regex>>(args[0]);
  if (!re) return fail(VMError{VMError::TypeError{"expected a regex"}});
  return Search{*re, LV_TRY(get_string(vm.heap(), args[1]))};
}

std::string matched_text(const std::string& text, const Regex::Match& match) {
  return text.substr(match.start, match.end - match.start);
}

}  // namespace

Result<VMValue, VMError> native_re_pattern(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const std::string pattern = LV_TRY(get_string(vm.heap(), args[0]));
  auto re = Regex::compile(pattern);
  if (!re) return fail(VMError{VMError::ValueError{"invalid regex: " + re.error()}});
  return vm.alloc(HeapObject(std::in_place_type<std::shared_ptr<const Regex>>, std::move(*re)));
}

Result<VMValue, VMError> native_re_find(VM& vm, std::span<const VMValue> args) {
  const Search search = LV_TRY(search_args(vm, args));
  const std::optional<Regex::Match> match = search.re->find(search.text);
  if (!match) return VMValue::nil();
  return vm.alloc_string(matched_text(search.text, *match));
}

Result<VMValue, VMError> native_re_matches(VM& vm, std::span<const VMValue> args) {
  Search search = LV_TRY(search_args(vm, args));
  // Anchoring the search at both ends is what wrapping the pattern as ^(?:pattern)$ would do,
  // without compiling a second expression on every call.
  if (!search.re->full_match(search.text)) return VMValue::nil();
  return vm.alloc_string(std::move(search.text));
}

Result<VMValue, VMError> native_re_seq(VM& vm, std::span<const VMValue> args) {
  const Search search = LV_TRY(search_args(vm, args));
  std::vector<VMValue> found;
  for (const Regex::Match& match : search.re->find_all(search.text)) {
    found.push_back(vm.alloc_string(matched_text(search.text, match)));
  }
  return vm.make_list(found);
}

}  // namespace lv
