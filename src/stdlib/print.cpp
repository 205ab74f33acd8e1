// The printers. One loop serves both forms: it pops an item from the work stack and either copies
// a text or prints a value, pushing the parts of a compound value (elements, separators, the
// closing bracket) in reverse so that they come off the stack in order. Heap values are
// immutable here (atoms and closures print opaquely), so no value can contain itself.
#include "stdlib/print.hpp"

#include <fmt/format.h>

#include <iterator>
#include <memory>
#include <variant>

#include "common/float_format.hpp"
#include "vm/vm.hpp"

namespace lv {

// Asks the registry for the tag and gives up when it names no variant. Otherwise it resolves the
// type, variant and field names through the interner, so every view points at interned text, with
// fields in the variant's declaration order.
std::optional<VariantNames> registered_variant_names(const VM& vm, uint32_t tag) {
  const TypeRegistry::Found found = vm.type_registry().find(tag);
  if (found.variant == nullptr) return std::nullopt;
  const Interner& names = vm.interner();
  VariantNames out{names.resolve(found.type->name), names.resolve(found.variant->name), {}};
  for (const InternKey field : found.variant->field_names) {
    out.field_names.push_back(names.resolve(field));
  }
  return out;
}

namespace {

class Printer {
 public:
  Printer(std::string& out, const VM& vm, PrintForm form, VariantNamer names)
      : out_(out), vm_(vm), readable_(form == PrintForm::Readable), names_(names) {}

  void run(VMValue root) {
    // The stack is last-in, first-out, so anything pushed later in a step is printed before what
    // was pushed earlier.
    todo_.emplace_back(root);
    while (!todo_.empty()) {
      const Item item = todo_.back();
      todo_.pop_back();
      if (const auto* text = std::get_if<std::string_view>(&item)) {
        out_ += *text;
      } else {
        value(std::get<VMValue>(item));
      }
    }
  }

 private:
  using Item = std::variant<VMValue, std::string_view>;

  // Scalars print directly and push nothing. Nil prints nothing in the display form and "nil" in
  // the readable form. A keyword gets a leading ':', and a heap reference goes to `object`.
  void value(VMValue v) {
    switch (v.tag()) {
      case VMTag::Nil:
        if (readable_) out_ += "nil";
        return;
      case VMTag::Bool:
        out_ += v.as_bool() ? "true" : "false";
        return;
      case VMTag::Int:
        fmt::format_to(std::back_inserter(out_), "{}", v.as_int());
        return;
      case VMTag::Float:
        out_ += format_float_plain(v.as_float());
        return;
      case VMTag::Ratio:
        fmt::format_to(std::back_inserter(out_), "{}/{}", v.as_ratio().numer, v.as_ratio().denom);
        return;
      case VMTag::Symbol:
        out_ += vm_.interner().resolve(v.as_name());
        return;
      case VMTag::Keyword:
        out_ += ':';
        out_ += vm_.interner().resolve(v.as_name());
        return;
      case VMTag::NativeFn:
        out_ += "<native-fn>";
        return;
      case VMTag::HeapRef:
        object(v.as_key());
        return;
    }
  }

  void object(HeapKey key) {
    // A key the heap does not resolve prints as "<invalid>" instead of failing, which keeps
    // printing from ever failing.
    const HeapObject* obj = vm_.heap().get(key);
    if (!obj) {
      out_ += "<invalid>";
      return;
    }
    switch (kind_of(*obj)) {
      case ObjectKind::String:
        string(std::get<std::string>(*obj));
        return;
      case ObjectKind::Seq: {
        const SeqData& seq = std::get<SeqData>(*obj);
        // The sequence's own list flag picks the brackets: parentheses for a list, square brackets
        // otherwise.
        const bool list = seq.is_list();
        if (opaque("<seq>")) return;
        elements(list ? "(" : "[", list ? ")" : "]", gather(seq));
        return;
      }
      case ObjectKind::Set:
        if (opaque("<set>")) return;
        elements("#{", "}", gather(std::get<VMSet>(*obj)));
        return;
      case ObjectKind::Map: {
        if (opaque("<map>")) return;
        // Keys and values are flattened in alternation, so `elements` spaces them all alike. A map
        // of a to 1 and b to 2 prints as "{a 1 b 2}".
        std::vector<VMValue> parts;
        for (const auto& entry : std::get<VMMap>(*obj)) {
          parts.push_back(entry.key);
          parts.push_back(entry.value);
        }
        elements("{", "}", parts);
        return;
      }
      case ObjectKind::KeyBox:
        if (opaque("<keybox>")) return;
        // In the readable form a key box shows only its contents, pushed so the next pop prints
        // it.
        todo_.emplace_back(std::get<KeyBox>(*obj).value);
        return;
      case ObjectKind::Closure:
        out_ += "<fn>";
        return;
      case ObjectKind::ClosureTemplate:
        out_ += "<closure-template>";
        return;
      case ObjectKind::Continuation:
        out_ += "<continuation>";
        return;
      case ObjectKind::Atom:
        out_ += "<atom>";
        return;
      case ObjectKind::Optic:
        out_ += "<optic>";
        return;
      case ObjectKind::Regex:
        out_ += "<regex>";
        return;
      case ObjectKind::Effect:
        fmt::format_to(std::back_inserter(out_), "<effect #{}>",
                       std::get<std::unique_ptr<EffectObject>>(*obj)->id);
        return;
      case ObjectKind::Variant:
        variant(std::get<VariantInstance>(*obj));
        return;
      case ObjectKind::NativeState:
        out_ += "<native-state>";
        return;
    }
  }

  // In the display form a collection (and a key box) is only named; true when it was.
  bool opaque(std::string_view name) {
    if (readable_) return false;
    out_ += name;
    return true;
  }

  template <class Coll>
  static std::vector<VMValue> gather(const Coll& coll) {
    return std::vector<VMValue>(coll.begin(), coll.end());
  }

  // Opens now; the parts, separated by single spaces, and the closing text follow from the stack.
  void elements(std::string_view open, std::string_view close, const std::vector<VMValue>& parts) {
    out_ += open;
    todo_.emplace_back(close);
    // For parts a, b, c this pushes the close text, then c, " ", b, " ", a, and they pop as "a b
    // c" followed by the close. With no parts only the close text is pushed, giving "()" or "{}".
    for (size_t i = parts.size(); i-- > 0;) {
      todo_.emplace_back(parts[i]);
      if (i > 0) todo_.emplace_back(std::string_view(" "));
    }
  }

  void string(const std::string& text) {
    // The display form copies the text raw. The readable form escapes only backslash and double
    // quote, so a"b prints as "a\"b" and a newline stays a literal newline.
    if (!readable_) {
      out_ += text;
      return;
    }
    out_ += '"';
    for (char c : text) {
      if (c == '\\' || c == '"') out_ += '\\';
      out_ += c;
    }
    out_ += '"';
  }

  // #T/V, or #T/V{field: value, ...} with the fields in declaration order.
  void variant(const VariantInstance& instance) {
    const std::optional<VariantNames> names = names_(vm_, instance.tag);
    // A tag the namer does not know, or a field count that differs from the instance's, falls back
    // to the numeric tag so names never misalign with values.
    if (!names || names->field_names.size() != instance.fields.size()) {
      fmt::format_to(std::back_inserter(out_), "<variant(tag={})>", instance.tag);
      return;
    }
    fmt::format_to(std::back_inserter(out_), "#{}/{}", names->type_name, names->variant_name);
    // A variant with no fields prints as "#T/V" with no braces.
    if (instance.fields.empty()) return;
    out_ += '{';
    todo_.emplace_back(std::string_view("}"));
    // Each field's name, ": " and value are pushed in reverse. Fields x = 1 and y = 2 print as
    // "{x: 1, y: 2}". The name views remain usable after `names` is destroyed because they point
    // at interned text, not into the vector.
    for (size_t i = instance.fields.size(); i-- > 0;) {
      todo_.emplace_back(instance.fields[i]);
      todo_.emplace_back(std::string_view(": "));
      todo_.emplace_back(names->field_names[i]);
      if (i > 0) todo_.emplace_back(std::string_view(", "));
    }
  }

  std::string& out_;
  const VM& vm_;
  const bool readable_;
  const VariantNamer names_;
  std::vector<Item> todo_;
};

}  // namespace

void print_to(std::string& out, const VM& vm, VMValue value, PrintForm form, VariantNamer names) {
  // A temporary printer per call, so no work stack or state carries over between calls.
  Printer(out, vm, form, names).run(value);
}

std::string value_to_string(const VM& vm, VMValue value) {
  std::string out;
  // Display form with the registry's variant names, into a fresh string.
  print_to(out, vm, value, PrintForm::Display);
  return out;
}

std::string value_to_pr_string(const VM& vm, VMValue value) {
  std::string out;
  // Readable form, the one that quotes and escapes strings.
  print_to(out, vm, value, PrintForm::Readable);
  return out;
}

}  // namespace lv
