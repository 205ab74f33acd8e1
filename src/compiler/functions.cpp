// fn: clauses, parameters (patterns, a rest parameter, a :when guard), recur targets for
// the parameters, and the code that creates the closure — MakeClosure for a plain single-clause
// function, a closure template and MakeMultiClosure for everything else, with every clause and
// guard indexing one shared upvalue array.
#include <fmt/format.h>

#include "compiler/compiler.hpp"
#include "compiler/pattern_syntax.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

// Only the unqualified keyword :when counts; a namespaced keyword named when is treated as an
// ordinary parameter.
bool is_when_keyword(const Value& v) {
  return v.kind() == ValueKind::Keyword && !v.as_keyword().ns && *v.as_keyword().name == "when";
}

// A prototype rewritten to index the shared upvalue array: each GetUpvalue/SetUpvalue operand
// moves to its descriptor's position in `shared`.
Result<void, CompileError> remap_upvalues(Prototype& proto, const std::vector<UpvalueDesc>& shared) {
  // map[i] is the position in `shared` of this prototype's i-th upvalue. For example, a prototype
  // capturing (x, y) against a shared array (y, z, x) gives map {2, 0}, so GetUpvalue 0 becomes
  // GetUpvalue 2.
  std::vector<uint8_t> map;
  for (const UpvalueDesc& desc : proto.upvalue_desc) {
    const auto at = std::find(shared.begin(), shared.end(), desc);
    // emit_clauses builds `shared` from these same prototypes, so every descriptor should be
    // found; this error catches a mismatch between the two.
    if (at == shared.end()) return fail(CompileError::invalid_syntax("missing upvalue in union map"));
    map.push_back(static_cast<uint8_t>(at - shared.begin()));
  }
  // Only words that decode as GetUpvalue or SetUpvalue are rewritten, and only their a operand
  // changes. Every other word is left as it was.
  for (uint32_t& word : proto.code) {
    const auto ins = decode(word);
    if (ins && (ins->op == OpCode::GetUpvalue || ins->op == OpCode::SetUpvalue)) {
      // Operand a must index this prototype's own descriptor list, which is the numbering in force
      // before the remap.
      if (ins->a >= map.size()) return fail(CompileError::invalid_syntax("upvalue index out of range"));
      word = encode(ins->op, map[ins->a], ins->b, ins->c);
    }
  }
  // The prototype now declares the whole shared array, including entries this clause or guard
  // never reads, so all closures built from it agree on upvalue positions.
  proto.upvalue_desc = shared;
  proto.upvalues = static_cast<uint8_t>(shared.size());
  return {};
}

// Parameters bound by plain names to the first slots in order need no patterns at run time.
bool binds_positionally(const std::vector<CompiledPattern>& patterns) {
  // [a b] gives BindPattern slots 0 and 1, so the result is true. A wildcard, a destructured
  // vector or a literal makes it false, and an empty parameter list counts as positional.
  for (size_t i = 0; i < patterns.size(); ++i) {
    const auto* bind = std::get_if<BindPattern>(&patterns[i].node);
    if (!bind || bind->slot != i) return false;
  }
  return true;
}

}  // namespace

Result<Compiler::ParsedParams, CompileError> Compiler::parse_params_with_guard(
    const Value& params_form) {
  // compile_fn_clause has already checked that the form is a vector.
  const ValueVec& params = params_form.unwrap_meta().as_vector();
  const std::optional<Span> span = span_of(params_form);
  ParsedParams parsed;
  // `end` bounds the parameters: everything from the first :when onward is guard syntax, and
  // scanning for :when stops at the first one found.
  size_t end = params.size();
  for (size_t i = 0; i < params.size(); ++i) {
    if (!is_when_keyword(params[i].unwrap_meta())) continue;
    if (i + 1 >= params.size()) {
      return fail(CompileError::invalid_syntax(":when requires an expression").with_span(span));
    }
    // The guard is a pointer into the parameter vector, so it is valid only while the clause form
    // lives.
    parsed.guard = &params[i + 1];
    end = i;
    break;
  }
  // `&` switches to rest mode and the next name becomes the rest parameter. [a & r] gives fixed
  // {a} and rest r; [a & r s] fails at s; [a &] fails after the loop.
  bool rest_announced = false;
  for (size_t i = 0; i < end; ++i) {
    const Value& param = params[i];
    if (is_plain_symbol(param.unwrap_meta(), "&")) {
      rest_announced = true;
      continue;
    }
    if (parsed.rest) {
      return fail(CompileError::invalid_syntax("multiple rest parameters").with_span(span));
    }
    if (rest_announced) {
      parsed.rest = &param;
    } else {
      parsed.fixed.push_back(&param);
    }
  }
  if (rest_announced && !parsed.rest) {
    return fail(CompileError::invalid_syntax("missing rest parameter after &").with_span(span));
  }
  // Only fixed parameters count toward the limit; the rest parameter is not included.
  if (parsed.fixed.size() > kMaxCallArgs) {
    return fail(CompileError::invalid_syntax("too many parameters (max 255)").with_span(span));
  }
  return parsed;
}

Result<Compiler::ClauseCompile, CompileError> Compiler::compile_fn_clause(
    std::optional<InternKey> name, const ValueVec& clause, size_t first,
    const std::optional<Span>& span) {
  // `first` indexes the parameter vector: 0 for a clause list, or 1 or 2 for the single-clause
  // form after `fn` and an optional name.
  if (first >= clause.size()) return fail(CompileError::invalid_syntax("fn clause is empty").with_span(span));
  const Value& params_form = clause[first];
  if (params_form.unwrap_meta().kind() != ValueKind::Vector) {
    const std::optional<Span> at = span_of(params_form);
    return fail(CompileError::invalid_syntax("fn clause requires a parameter vector")
                    .with_span(at ? at : span));
  }
  const ParsedParams params = LV_TRY(parse_params_with_guard(params_form));
  ClauseCompile out;
  // Arity counts fixed parameters only; variadic-ness is tracked separately.
  out.arity = static_cast<uint8_t>(params.fixed.size());
  out.is_variadic = params.rest != nullptr;

  // From here fn() addresses the clause's own builder, so parameter slots, the loop and the body
  // are all recorded there.
  functions_.emplace_back(name, out.arity, out.is_variadic);
  fn().begin_scope();
  // Every name the patterns bind, in binding order. It serves the duplicate checks and the
  // re-declaration in the guard.
  std::vector<BoundName> bound;
  LoopInfo loop;
  auto add_param = [&](const Value& param) -> Status {
    CompiledPattern pattern = LV_TRY(compile_pattern(param, bound));
    const auto* bind = std::get_if<BindPattern>(&pattern.node);
    // Each parameter contributes exactly one loop entry: its slot if it is a plain name, otherwise
    // nullopt, so recur arguments line up with parameter positions.
    loop.slots.push_back(bind ? std::optional<uint8_t>(bind->slot) : std::nullopt);
    // recur stores into slots without matching again: a parameter that takes its value apart
    // (or tests it) cannot be a recur target.
    if (!bind && !std::holds_alternative<WildcardPattern>(pattern.node)) loop.patterned = true;
    out.patterns.push_back(std::move(pattern));
    return {};
  };
  for (const Value* param : params.fixed) LV_TRY(add_param(*param));
  // The rest parameter is added after all fixed ones, so its pattern and loop entry come last.
  if (params.rest) LV_TRY(add_param(*params.rest));
  fn().push_loop(std::move(loop));
  // The body forms are the clause items that follow the parameter vector.
  LV_TRY(compile_do(clause, first + 1));
  fn().pop_loop();
  fn().emit(OpCode::Return);
  out.proto = LV_TRY(finish_function());

  // The guard is compiled as a separate zero-argument prototype after the clause is finished, so
  // its captures are gathered independently and united later in emit_clauses.
  if (params.guard) {
    // The guard sees the clause's names in the clause's slots.
    functions_.emplace_back(name, /*arity=*/0, /*is_variadic=*/false);
    fn().begin_scope();
    for (const BoundName& bound_name : bound) LV_TRY(fn().declare_local(bound_name.name, bound_name.span));
    LV_TRY(compile_expr(*params.guard));
    fn().emit(OpCode::Return);
    out.guard_proto = LV_TRY(finish_function());
  }
  return out;
}

Compiler::Status Compiler::compile_fn_expr(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  size_t first = 1;
  std::optional<InternKey> name;
  // Without a leading symbol, items[1] is either the parameter vector or the first clause list.
  if (items.size() > 1 && items[1].unwrap_meta().kind() == ValueKind::Symbol) {
    name = intern(*items[1].unwrap_meta().as_symbol().name);
    first = 2;
  }
  return compile_fn_parts(name, items, first, span);
}

Compiler::Status Compiler::compile_fn_parts(std::optional<InternKey> name, const ValueVec& items,
                                            size_t first, const std::optional<Span>& span) {
  // (fn) and (fn name) with nothing after the name fail here.
  if (first >= items.size()) return syntax_error("fn requires parameters", span);
  // A function body is never in the enclosing function's tail position. The flag is saved here and
  // restored once all clauses are compiled.
  const bool tail = fn().set_tail_position(false);
  std::vector<ClauseCompile> clauses;
  // The shape follows the first item. A list means every item is a clause, as in (fn ([x] x) ([x
  // y] y)); otherwise the remaining items form one clause, as in (fn [x] x).
  if (items[first].unwrap_meta().kind() == ValueKind::List) {
    for (size_t i = first; i < items.size(); ++i) {
      const Value& clause = items[i].unwrap_meta();
      if (clause.kind() != ValueKind::List) return syntax_error_at(items[i], span, "fn clause must be a list");
      const std::optional<Span> clause_span = span_of(items[i]);
      // A clause with no span of its own reports errors at the whole form's span.
      clauses.push_back(LV_TRY(
          compile_fn_clause(name, clause.as_list().items(), 0, clause_span ? clause_span : span)));
    }
  } else {
    clauses.push_back(LV_TRY(compile_fn_clause(name, items, first, span)));
  }
  fn().set_tail_position(tail);
  return emit_clauses(std::move(clauses), span);
}

Compiler::Status Compiler::emit_clauses(std::vector<ClauseCompile> clauses,
                                        const std::optional<Span>& span) {
  // One upvalue array for all clauses and guards, in order of first appearance.
  std::vector<UpvalueDesc> shared;
  auto unite = [&](const Prototype& proto) {
    for (const UpvalueDesc& desc : proto.upvalue_desc) {
      if (std::find(shared.begin(), shared.end(), desc) == shared.end()) shared.push_back(desc);
    }
  };
  // Order of first appearance runs clause 0, its guard, clause 1, and so on. Clause 0 capturing
  // (a, b) and clause 1 capturing (b, c) gives shared (a, b, c).
  for (const ClauseCompile& clause : clauses) {
    unite(clause.proto);
    if (clause.guard_proto) unite(*clause.guard_proto);
  }
  // The limit applies to the union, so clauses that are each under it can still fail together.
  if (shared.size() > kMaxCaptures) {
    return fail(CompileError::invalid_syntax("too many upvalues").with_span(span));
  }

  // A simple function needs no matching, guard or rest handling at run time, so MakeClosure with a
  // bare prototype suffices.
  const bool simple = clauses.size() == 1 && !clauses[0].guard_proto && !clauses[0].is_variadic &&
                      binds_positionally(clauses[0].patterns);
  std::vector<ClauseInfo> infos;
  for (ClauseCompile& clause : clauses) {
    LV_TRY(remap_upvalues(clause.proto, shared));
    ClauseInfo info;
    info.arity = clause.arity;
    info.is_variadic = clause.is_variadic;
    // Patterns are kept only for clauses that need matching; a positional clause passes none.
    if (!binds_positionally(clause.patterns)) info.patterns = std::move(clause.patterns);
    // Indexes are positions in this unit's prototypes_. A guard is pushed right after its clause
    // and so takes the next index.
    info.proto_idx = static_cast<uint32_t>(prototypes_.size());
    prototypes_.push_back(std::move(clause.proto));
    if (clause.guard_proto) {
      LV_TRY(remap_upvalues(*clause.guard_proto, shared));
      info.guard_proto_idx = static_cast<uint32_t>(prototypes_.size());
      prototypes_.push_back(std::move(*clause.guard_proto));
    }
    infos.push_back(std::move(info));
  }

  // `shared` is also the order in which captures are pushed and in which every prototype now
  // numbers its upvalues.
  return emit_closure(std::move(infos), shared, simple, span);
}

Compiler::Status Compiler::emit_closure(std::vector<ClauseInfo> clauses,
                                        const std::vector<UpvalueDesc>& captures, bool simple,
                                        const std::optional<Span>& span) {
  if (captures.size() > kMaxCaptures) {
    return fail(CompileError::invalid_syntax("too many upvalues").with_span(span));
  }
  // The captures, pushed in the closure's upvalue order, from the enclosing function.
  for (const UpvalueDesc& desc : captures) {
    // A Local capture copies the enclosing function's local slot; otherwise it copies that
    // function's own upvalue. One value is pushed per capture, matching the count operand.
    fn().emit(desc.kind == UpvalueDesc::Kind::Local ? OpCode::GetLocal : OpCode::GetUpvalue, desc.index);
  }
  const auto count = static_cast<uint8_t>(captures.size());
  // The operand is offset by the prototypes already installed when the unit is.
  if (simple && vm_.prototype_count() + clauses[0].proto_idx <= UINT16_MAX) {
    fn().emit_u16(OpCode::MakeClosure, static_cast<uint16_t>(clauses[0].proto_idx), count);
    return {};
  }
  // A template also serves a plain function whose prototype index no longer fits an operand.
  const HeapKey tmpl = heap_.insert_constant(HeapObject(
      ClosureTemplate{std::make_shared<const std::vector<ClauseInfo>>(std::move(clauses))}));
  // The template is reached through a 16-bit constant-table index, and the call fails through
  // LV_TRY if the constant cannot be added.
  const uint16_t index = LV_TRY(fn().add_constant(VMValue::heap_ref(tmpl)));
  fn().emit_u16(OpCode::MakeMultiClosure, index, count);
  return {};
}

}  // namespace lv
