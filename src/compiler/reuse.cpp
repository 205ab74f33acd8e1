// The analysis behind in-place loop updates (see reuse.hpp). It reads the body before it is
// compiled, so macro uses are not expanded: one anywhere in the body disqualifies the loop, since
// its expansion could use the variable or recur. Every answer in doubt is "not private".
#include "compiler/reuse.hpp"

#include <algorithm>

#include "compiler/form_shapes.hpp"

namespace lv {
namespace {

// Bodies nested deeper are not analysed (the variable is simply not updated in place), so the
// analysis's own recursion stays shallow whatever the form.
constexpr size_t kMaxAnalysedDepth = 200;

// Whether f holds for every form directly inside `form` (list, vector, map and set elements).
template <class F>
bool all_parts(const Value& form, F&& f) {
  const Value& v = form.unwrap_meta();
  if (v.kind() == ValueKind::List) return std::ranges::all_of(v.as_list().items(), f);
  if (v.kind() == ValueKind::Vector) return std::ranges::all_of(v.as_vector(), f);
  if (v.kind() == ValueKind::Set) return std::ranges::all_of(v.as_set(), f);
  if (v.kind() == ValueKind::Map) {
    return std::ranges::all_of(v.as_map(), [&](const auto& entry) {
      return f(entry.key) && f(entry.value);
    });
  }
  return true;
}

std::string_view head_name(const ValueVec& items) {
  const Symbol* head = items.empty() ? nullptr : as_plain_symbol(items[0]);
  return head ? std::string_view(*head->name) : std::string_view();
}

class LoopVariableUses {
 public:
  LoopVariableUses(std::string_view name, size_t position, size_t arity, const ReuseNames& names)
      : name_(name), position_(position), arity_(arity), names_(names) {}

  bool body_private(const ValueVec& forms, size_t first) {
    for (size_t i = first; i < forms.size(); ++i) {
      if (!free_of(forms[i], /*depth=*/0, [&](const Value& v) { return is_macro_use(v); })) {
        return false;
      }
    }
    return sequence(forms, first, /*tail=*/true, 0);
  }

 private:
  // True when no form inside `form` (itself included) satisfies `bad`; deep forms count as bad.
  template <class Bad>
  bool free_of(const Value& form, size_t depth, const Bad& bad) const {
    if (depth > kMaxAnalysedDepth || bad(form)) return false;
    return all_parts(form, [&](const Value& part) { return free_of(part, depth + 1, bad); });
  }

  bool is_macro_use(const Value& form) const {
    const ValueVec* items = list_items(form);
    if (!items) return false;
    const std::string_view head = head_name(*items);
    return head == "defmacro" || (!head.empty() && names_.is_macro(head));
  }

  // Any occurrence of the variable's name, whatever binds it there.
  bool mentions(const Value& form, size_t depth) const {
    return !free_of(form, depth, [&](const Value& v) { return is_plain_symbol(v, name_); });
  }

  // Whether a recur inside `form` could target this loop: one not inside a fn or loop of its own.
  bool may_recur(const Value& form, size_t depth) const {
    if (depth > kMaxAnalysedDepth) return true;
    if (const ValueVec* items = list_items(form)) {
      const std::string_view head = head_name(*items);
      if (head == "recur") return true;
      if (head == "quote" || head == "fn" || head == "defn" || head == "loop") return false;
    }
    return !all_parts(form, [&](const Value& part) { return !may_recur(part, depth + 1); });
  }

  // forms[first..] as a do: only the last inherits the tail position.
  bool sequence(const ValueVec& forms, size_t first, bool tail, size_t depth) {
    for (size_t i = first; i < forms.size(); ++i) {
      if (!walk(forms[i], tail && i + 1 == forms.size(), depth)) return false;
    }
    return true;
  }

  bool walk(const Value& form, bool tail, size_t depth) {
    if (depth > kMaxAnalysedDepth) return false;
    // An exit: once it runs, this loop entry is over, so its uses see the final collection.
    if (tail && !may_recur(form, depth)) return true;
    const Value& v = form.unwrap_meta();
    if (v.kind() == ValueKind::Symbol) return !is_plain_symbol(v, name_);
    const ValueVec* items = list_items(v);
    if (!items) {
      return all_parts(v, [&](const Value& part) { return walk(part, false, depth + 1); });
    }
    const std::string_view head = head_name(*items);
    if (head == "quote") return true;
    if (head == "if") {
      for (size_t i = 1; i < items->size(); ++i) {
        if (!walk((*items)[i], tail && i > 1, depth + 1)) return false;
      }
      return true;
    }
    if (head == "do" || head == "and" || head == "or") return sequence(*items, 1, tail, depth + 1);
    if (head == "let" || head == "loop") return binding_form(*items, tail, depth + 1);
    if (head == "recur") return recur(*items, depth + 1);
    // A function's own recurs target it; a use of the variable inside is a capture.
    if (head == "fn" || head == "defn") return !mentions(v, depth);
    if (!head.empty() && names_.is_special(head)) return !mentions(v, depth) && !may_recur(v, depth);
    return all_parts(v, [&](const Value& part) { return walk(part, false, depth + 1); });
  }

  // let and loop: the values see the variable until a binding of its name hides it; a binding of
  // conj or assoc disqualifies (the updates would no longer be the natives'). A nested loop's body
  // runs while this loop goes on (it is not an exit here), and its recurs are its own.
  bool binding_form(const ValueVec& items, bool tail, size_t depth) {
    if (items.size() < 2 || items[1].unwrap_meta().kind() != ValueKind::Vector) return false;
    const ValueVec& bindings = items[1].unwrap_meta().as_vector();
    if (bindings.size() % 2 != 0) return false;
    const bool is_loop = head_name(items) == "loop";
    for (size_t i = 0; i < bindings.size(); i += 2) {
      if (!walk(bindings[i + 1], false, depth)) return false;
      if (!free_of(bindings[i], depth, [&](const Value& v) {
            return is_plain_symbol(v, "conj") || is_plain_symbol(v, "assoc");
          })) {
        return false;
      }
      if (is_plain_symbol(bindings[i], name_)) return true;  // hidden from here on
      if (mentions(bindings[i], depth)) return false;         // a pattern: in doubt
    }
    if (is_loop) {
      for (size_t i = 2; i < items.size(); ++i) {
        if (mentions(items[i], depth)) return false;
      }
      return true;
    }
    return sequence(items, 2, tail, depth);
  }

  // (recur arg...): items[1 + i] goes to position i.
  bool recur(const ValueVec& items, size_t depth) const {
    if (items.size() != arity_ + 1) return false;
    for (size_t i = 0; i < arity_; ++i) {
      const Value& arg = items[i + 1];
      if (i == position_) {
        if (is_plain_symbol(arg, name_)) continue;
        const ValueVec* update = owned_update_shape(arg, name_);
        if (!update) return false;
        for (size_t k = 2; k < update->size(); ++k) {
          if (mentions((*update)[k], depth)) return false;
        }
      } else if (mentions(arg, depth)) {
        return false;
      }
    }
    return true;
  }

  std::string_view name_;
  size_t position_, arity_;
  const ReuseNames& names_;
};

}  // namespace

bool loop_variable_stays_private(const ValueVec& forms, size_t first, std::string_view name,
                                 size_t position, size_t arity, const ReuseNames& names) {
  return LoopVariableUses(name, position, arity, names).body_private(forms, first);
}

const ValueVec* owned_update_shape(const Value& form, std::string_view name) {
  const ValueVec* items = list_items(form);
  if (!items || items->size() < 2 || !is_plain_symbol((*items)[1], name)) return nullptr;
  const std::string_view head = head_name(*items);
  const bool conj = head == "conj" && items->size() == 3;
  const bool assoc = head == "assoc" && items->size() == 4;
  return conj || assoc ? items : nullptr;
}

}  // namespace lv
