// The two printers every textual form of a run-time value comes from: the display form (str,
// print, println, join, format, variant fields inside a display) and the readable form (pr-str,
// prn). Printing reads the heap and the interner and never allocates heap objects or fails; it
// walks values with an explicit work stack, so nesting depth is bounded by memory alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/value.hpp"

namespace lv {

class VM;

enum class PrintForm : uint8_t { Display, Readable };

// What the printer needs to know about a variant's type, by the type registry's names. The views
// must stay valid while a value is printed (interned texts do).
struct VariantNames {
  std::string_view type_name;
  std::string_view variant_name;
  std::vector<std::string_view> field_names;  // in declaration order
};

// Resolves a variant tag (type id * 256 + variant position) to its names.
using VariantNamer = std::optional<VariantNames> (*)(const VM& vm, uint32_t tag);

// The names the VM's type registry gives a tag; none while the tag's type is not registered.
std::optional<VariantNames> registered_variant_names(const VM& vm, uint32_t tag);

// Appends the text of `value` in `form` to `out`. `names` resolves variant tags; a tag it does not
// know, or whose field count differs from the instance's, prints as "<variant(tag=N)>".
void print_to(std::string& out, const VM& vm, VMValue value, PrintForm form,
              VariantNamer names = registered_variant_names);

std::string value_to_string(const VM& vm, VMValue value);
std::string value_to_pr_string(const VM& vm, VMValue value);

}  // namespace lv
