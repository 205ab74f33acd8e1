// Patterns matched at run time — function parameters and match arms — compiled into the data the
// VM's matcher walks (CompiledPattern): names get local slots, literals and lookup keys become
// constants of the function being compiled. And `match`, whose arms are the clauses of an
// anonymous function called on the scrutinee.
#include <fmt/format.h>

#include "compiler/compiler.hpp"
#include "compiler/pattern_syntax.hpp"
#include "vm/form_convert.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

// The hint names the offending symbol twice: once as the unknown name and once inside the
// suggested defdata form.
std::string constructor_hint(const std::string& name) {
  return fmt::format(
      "`{}` is not a known variant constructor — define it with (defdata Type ({} [...]))", name,
      name);
}

}  // namespace

// ---- names and constants ----------------------------------------------------------------------

Result<uint8_t, CompileError> Compiler::bind_pattern_name(const Value& symbol_form,
                                                          std::vector<BoundName>& seen,
                                                          bool check_duplicate) {
  // The span is taken from the wrapped form so that errors point at the symbol as written.
  const std::optional<Span> span = span_of(symbol_form);
  const std::string& text = *symbol_form.unwrap_meta().as_symbol().name;
  const InternKey name = intern(text);
  // `seen` covers every pattern of one clause or arm, so [a [a]] fails with DuplicateParameter and
  // points back at the first a when that one has a span. :as names pass false and skip this check,
  // but they are still recorded.
  if (check_duplicate) {
    for (const BoundName& earlier : seen) {
      if (earlier.name != name) continue;
      CompileError error = CompileError(CompileErrorKind::DuplicateParameter, text).with_span(span);
      if (earlier.span) {
        error = std::move(error).with_related(
            RelatedSpan{*earlier.span, SpanRole::PreviousUse, std::string("first defined here")});
      }
      return fail(std::move(error));
    }
  }
  // The slot comes from the current builder, so names take slots in the order compile_pattern
  // visits them.
  const uint8_t slot = LV_TRY(fn().declare_local(name, span));
  seen.push_back(BoundName{name, span});
  return slot;
}

Result<uint16_t, CompileError> Compiler::pattern_constant(const Value& form) {
  // The form becomes a constant in this compiler's heap. The returned number is its index in the
  // current function's constant table, which is what the matcher compares against.
  auto constant = value_to_constant(form, heap_, interner_);
  if (!constant) return fail(compile_error_from(constant.error()));
  return fn().add_constant(*constant);
}

// ---- compile_pattern ------------------------------------------------------------------------

Result<CompiledPattern, CompileError> Compiler::compile_pattern(const Value& pattern,
                                                                std::vector<BoundName>& seen) {
  const Value& form = pattern.unwrap_meta();
  const std::optional<Span> span = span_of(pattern);
  switch (form.kind()) {
    // These kinds match by equality with a constant and bind nothing.
    case ValueKind::Nil:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Ratio:
    case ValueKind::Float:
    case ValueKind::String:
    case ValueKind::Keyword:
      return CompiledPattern{LiteralPattern{LV_TRY(pattern_constant(form))}};
    case ValueKind::Symbol:
      // A namespaced symbol is a literal, written as the quoted symbol it matches.
      if (form.as_symbol().ns) return CompiledPattern{LiteralPattern{LV_TRY(pattern_constant(form))}};
      // `_` takes no slot at all.
      if (*form.as_symbol().name == "_") return CompiledPattern{WildcardPattern{}};
      return CompiledPattern{BindPattern{LV_TRY(bind_pattern_name(pattern, seen, true))}};
    case ValueKind::Vector:
      return compile_sequential_pattern(form.as_vector(), span, seen);
    case ValueKind::Map:
      return compile_associative_pattern(form.as_map(), span, seen);
    case ValueKind::List: {
      // An empty list falls through to the generic "invalid pattern" error.
      if (form.as_list().empty()) break;
      // A list whose head resolves to a variant constructor compiles its fields with
      // compile_pattern, since this is not a match arm.
      if (const VariantConstructor* variant = variant_pattern_head(form.as_list())) {
        return compile_variant_pattern(form.as_list(), *variant, span, seen, /*in_match=*/false);
      }
      const Value& head = form.as_list().items()[0].unwrap_meta();
      // When the head is a symbol, the hint names it; any other head gets the generic wording.
      std::string hint = head.kind() == ValueKind::Symbol
                             ? constructor_hint(*head.as_symbol().name)
                             : "list patterns like (Foo x) require Foo to be a variant constructor "
                               "defined via defdata";
      return fail(CompileError::invalid_syntax("list patterns require a variant constructor")
                      .with_span(span)
                      .with_hint(Hint::UseInstead{std::move(hint)}));
    }
    // These value kinds cannot appear as patterns and reach the error below.
    case ValueKind::Set:
    case ValueKind::Regex:
    case ValueKind::Meta:
    case ValueKind::NativeFn:
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom:
      break;
  }
  return fail(CompileError::invalid_syntax("invalid pattern").with_span(span));
}

Result<CompiledPattern, CompileError> Compiler::compile_sequential_pattern(
    const ValueVec& items, const std::optional<Span>& span, std::vector<BoundName>& seen) {
  // Slots are taken in the order positional elements, then rest, then :as. In [a b & r :as all],
  // a, b, r and all take consecutive slots in that order.
  const VectorPatternParts parts = LV_TRY(parse_vector_pattern(items, span));
  SequentialPattern out;
  for (const Value* element : parts.positional) {
    out.required.push_back(LV_TRY(compile_pattern(*element, seen)));
  }
  if (parts.rest) {
    // The rest pattern is held through a shared pointer because CompiledPattern nests itself.
    out.rest = std::make_shared<const CompiledPattern>(LV_TRY(compile_pattern(*parts.rest, seen)));
  }
  if (parts.as) out.as_slot = LV_TRY(bind_pattern_name(*parts.as, seen, false));
  return CompiledPattern{std::move(out)};
}

Result<CompiledPattern, CompileError> Compiler::compile_associative_pattern(
    const ValueMap& map, const std::optional<Span>& span, std::vector<BoundName>& seen) {
  const MapPatternParts parts = LV_TRY(parse_map_pattern(map, span));
  AssociativePattern out;
  // Here :as is bound first, before any key names, unlike the vector form, where :as is bound
  // last.
  if (parts.as) out.as_slot = LV_TRY(bind_pattern_name(*parts.as, seen, false));
  // The lookup key of a :keys, :strs or :syms name: a keyword, string or symbol of that name.
  enum class KeyKind { Keyword, String, Symbol };
  // For {:keys [a]} the key is the keyword :a, for :strs it is the heap string "a", and for :syms
  // it is the symbol a.
  auto name_key = [&](const Value& symbol, KeyKind kind) -> Result<uint16_t, CompileError> {
    const std::string& name = *symbol.unwrap_meta().as_symbol().name;
    switch (kind) {
      case KeyKind::Keyword: return fn().add_constant(VMValue::keyword(intern(name)));
      case KeyKind::String: return fn().add_constant(VMValue::heap_ref(heap_.intern_string(name)));
      case KeyKind::Symbol: break;
    }
    return fn().add_constant(VMValue::symbol(intern(name)));
  };
  const std::pair<const std::vector<const Value*>*, KeyKind> kinds[] = {
      {&parts.keys, KeyKind::Keyword}, {&parts.strs, KeyKind::String},
      {&parts.syms, KeyKind::Symbol}};
  for (const auto& [names, kind] : kinds) {
    for (const Value* name : *names) {
      const uint16_t key = LV_TRY(name_key(*name, kind));
      const InternKey interned = intern(*name->unwrap_meta().as_symbol().name);
      // These names are declared directly, with no duplicate check and no span recorded in `seen`.
      const uint8_t slot = LV_TRY(fn().declare_local(interned));
      seen.push_back(BoundName{interned, std::nullopt});
      out.keys.emplace_back(key, CompiledPattern{BindPattern{slot}});
    }
  }
  // In {x :k}, the subpattern x is matched against the value found under the constant :k.
  for (const auto& [sub, key] : parts.pairs) {
    const uint16_t key_idx = LV_TRY(pattern_constant(*key));
    out.keys.emplace_back(key_idx, LV_TRY(compile_pattern(*sub, seen)));
  }
  // A default's key is found by locating its name in the :keys, :strs or :syms lists. With {:strs
  // [b] :or {b 0}}, the key is "b" and the fallback is constant 0.
  for (const auto& [name, fallback] : parts.defaults) {
    uint16_t key = 0;
    bool listed = false;
    for (const auto& [names, kind] : kinds) {
      // The search stops once a match is found or when the name is not a symbol, since only
      // symbols can appear in those lists.
      if (listed || name->unwrap_meta().kind() != ValueKind::Symbol) break;
      for (const Value* listed_name : *names) {
        if (*listed_name->unwrap_meta().as_symbol().name != *name->unwrap_meta().as_symbol().name) {
          continue;
        }
        key = LV_TRY(name_key(*name, kind));
        listed = true;
        break;
      }
    }
    // A name that is not listed uses the name form itself as its lookup key.
    if (!listed) key = LV_TRY(pattern_constant(*name));
    // A default is a literal, never an expression.
    out.defaults.emplace_back(key, LV_TRY(pattern_constant(*fallback)));
  }
  return CompiledPattern{std::move(out)};
}

// ---- variants ---------------------------------------------------------------------------------

const VariantConstructor* Compiler::variant_pattern_head(const List& list) {
  // Callers pass only non-empty lists, so items[0] exists.
  const Value& head = list.items()[0].unwrap_meta();
  // A namespaced head is never treated as a constructor.
  if (head.kind() != ValueKind::Symbol || head.as_symbol().ns) return nullptr;
  const InternKey name = intern(*head.as_symbol().name);
  // The registry has every type declared so far, this compiler's own included.
  const VariantConstructors& constructors = vm_.type_registry().constructors();
  const auto found = constructors.find(name);
  if (found == constructors.end()) return nullptr;
  // A local of this or an enclosing function shadows the constructor, as it would in a call.
  for (const FunctionBuilder& function : functions_) {
    // In (fn [Some] (match v (Some x) ...)), Some is a local, so the list is not a variant pattern
    // and compilation reports the list-pattern error.
    if (function.is_local(name)) return nullptr;
  }
  return &found->second;
}

Result<CompiledPattern, CompileError> Compiler::compile_variant_pattern(
    const List& list, VariantConstructor variant, const std::optional<Span>& span,
    std::vector<BoundName>& seen, bool in_match) {
  const ValueVec& items = list.items();
  // A two-field constructor written as (Pair a) fails with "expects 2 fields, got 1".
  const size_t given = items.size() - 1;
  if (given != variant.field_count) {
    return fail(CompileError::invalid_syntax(
                    fmt::format("variant {} expects {} fields, got {}",
                                *items[0].unwrap_meta().as_symbol().name, variant.field_count, given))
                    .with_span(span));
  }
  // Both the variant index and the type id are recorded, so the matcher can check each.
  VariantPattern out{variant.variant_idx, variant.type_id, {}};
  for (size_t i = 1; i < items.size(); ++i) {
    // Inside match, nested fields go through compile_match_pattern, so non-variant list fields get
    // the match-specific error message.
    out.field_patterns.push_back(in_match ? LV_TRY(compile_match_pattern(items[i], seen))
                                          : LV_TRY(compile_pattern(items[i], seen)));
  }
  return CompiledPattern{std::move(out)};
}

// ---- match ----------------------------------------------------------------------------------

Result<CompiledPattern, CompileError> Compiler::compile_match_pattern(
    const Value& pattern, std::vector<BoundName>& seen) {
  const Value& form = pattern.unwrap_meta();
  // Anything other than a non-empty list is compiled exactly as a parameter pattern.
  if (form.kind() != ValueKind::List || form.as_list().empty()) return compile_pattern(pattern, seen);
  const std::optional<Span> span = span_of(pattern);
  if (const VariantConstructor* variant = variant_pattern_head(form.as_list())) {
    return compile_variant_pattern(form.as_list(), *variant, span, seen, /*in_match=*/true);
  }
  const Value& head = form.as_list().items()[0].unwrap_meta();
  std::string hint = head.kind() == ValueKind::Symbol
                         ? constructor_hint(*head.as_symbol().name)
                         : "match patterns like (Foo x) require Foo to be a variant constructor "
                           "defined via defdata";
  return fail(
      CompileError::invalid_syntax("list patterns are only supported for variant constructors in match")
          .with_span(span)
          .with_hint(Hint::UseInstead{std::move(hint)}));
}

// (match scrutinee pattern1 body1 ...): the arms become the clauses of an anonymous function of
// one argument, tried in order; no arm is a recur target.
Compiler::Status Compiler::compile_match(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  // The items are match, the scrutinee, then pattern/body pairs, so the count must be even and at
  // least 4. (match x p) has 3 items and fails; (match x p b) has 4 and passes.
  if (items.size() < 4 || items.size() % 2 != 0) {
    return syntax_error_at(items[0], span, "match requires a scrutinee and pattern/body pairs");
  }
  // The scrutinee is not in tail position. The saved flag is restored before the call is emitted
  // and decides between TailCall and Call.
  const bool tail = fn().set_tail_position(false);
  std::vector<ClauseCompile> arms;
  for (size_t i = 2; i < items.size(); i += 2) {
    // Each arm gets its own one-argument builder, and its single pattern is matched against that
    // argument.
    functions_.emplace_back(intern("match__fn"), /*arity=*/1, /*is_variadic=*/false);
    fn().begin_scope();
    std::vector<BoundName> seen;
    ClauseCompile arm;
    arm.arity = 1;
    arm.patterns.push_back(LV_TRY(compile_match_pattern(items[i], seen)));
    LV_TRY(compile_expr(items[i + 1]));
    fn().emit(OpCode::Return);
    arm.proto = LV_TRY(finish_function());
    arms.push_back(std::move(arm));
  }
  // The scrutinee is compiled in the enclosing function before emit_clauses builds the closure,
  // and Call then passes one argument.
  LV_TRY(compile_expr(items[1]));
  fn().set_tail_position(tail);
  // Arms share one upvalue array just as fn clauses do. A single arm that binds a plain name, such
  // as (match v x (f x)), counts as simple and is built with MakeClosure.
  LV_TRY(emit_clauses(std::move(arms), span));
  // The match form's span is attached to the call emitted next.
  fn().record_span(span);
  // In tail position the arm replaces this frame, so a loop written with match runs in constant
  // frame space.
  fn().emit(tail ? OpCode::TailCall : OpCode::Call, 1);
  return {};
}

}  // namespace lv
