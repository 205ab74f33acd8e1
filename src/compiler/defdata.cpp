// defdata: a tagged-union type and its variants. The declaration is checked whole, then registered
// in the VM's type registry at once — before any code of the form runs, so that the rest of this
// compilation and every later one know the variants — and compiles to definitions of globals: a
// constructor and a predicate per variant, and a predicate of the whole type. The value is nil.
// The predicates are ordinary multi-clause functions whose clauses match variant patterns.
#include <fmt/format.h>

#include "compiler/compiler.hpp"
#include "vm/vm.hpp"

namespace lv {

Compiler::Status Compiler::compile_defdata(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() < 2) return syntax_error_at(items[0], span, "defdata requires a type name");
  const Value& name_form = items[1].unwrap_meta();
  if (name_form.kind() != ValueKind::Symbol) {
    return syntax_error_at(items[1], span, "defdata name must be a symbol");
  }
  const std::string& type_name = *name_form.as_symbol().name;  // a namespace is ignored
  std::vector<VariantDef> variants;
  for (size_t i = 2; i < items.size(); ++i) LV_TRY(parse_variant_spec(items[i], span, variants));
  if (variants.size() > kMaxVariants) {
    const std::string message =
        fmt::format("too many variants in {} (max {})", type_name, kMaxVariants);
    return syntax_error_at(items[1], span, message);
  }

  const std::optional<TypeId> type_id =
      vm_.type_registry().register_type(vm_.heap(), intern(type_name), variants);
  if (!type_id) {
    return syntax_error(fmt::format("cannot declare {}: all {} type identifiers are in use",
                                    type_name, kMaxTypes),
                        span);
  }
  std::vector<VariantConstructor> constructors;
  for (size_t i = 0; i < variants.size(); ++i) {
    const VariantConstructor made{*type_id, static_cast<uint8_t>(i),
                                  static_cast<uint8_t>(variants[i].field_names.size())};
    constructors.push_back(made);
  }

  for (size_t i = 0; i < variants.size(); ++i) {
    LV_TRY(define_constructor(variants[i], constructors[i], span));
  }
  // (V? x) is true for instances of V; (T? x) for instances of any variant of T. Defined last, the
  // type's predicate replaces a variant's of the same name.
  std::vector<ClauseInfo> family;
  for (size_t i = 0; i < variants.size(); ++i) {
    const InternKey name = predicate_name(variants[i].name);
    ClauseInfo matching = LV_TRY(predicate_clause(name, &constructors[i]));
    family.push_back(matching);
    ClauseInfo otherwise = LV_TRY(predicate_clause(name, nullptr));
    LV_TRY(define_function(name, {std::move(matching), std::move(otherwise)}, /*simple=*/false,
                           span));
  }
  const InternKey family_name = predicate_name(intern(type_name));
  family.push_back(LV_TRY(predicate_clause(family_name, nullptr)));
  LV_TRY(define_function(family_name, std::move(family), /*simple=*/false, span));
  return emit_constant(VMValue::nil());
}

// (Name [field ...]): a list, a symbol, and optionally a vector of symbols; anything after the
// vector is ignored.
Compiler::Status Compiler::parse_variant_spec(const Value& spec, const std::optional<Span>& span,
                                              std::vector<VariantDef>& out) {
  const Value& list = spec.unwrap_meta();
  if (list.kind() != ValueKind::List) {
    return syntax_error_at(spec, span, "variant spec must be a list like (Name [field1 field2])");
  }
  const ValueVec& parts = list.as_list().items();
  if (parts.empty()) return syntax_error_at(spec, span, "empty variant spec");
  const Value& name = parts[0].unwrap_meta();
  if (name.kind() != ValueKind::Symbol) {
    return syntax_error_at(parts[0], span, "variant name must be a symbol");
  }
  VariantDef variant;
  variant.name = intern(*name.as_symbol().name);
  if (parts.size() > 1) {
    const Value& fields = parts[1].unwrap_meta();
    if (fields.kind() != ValueKind::Vector) {
      return syntax_error_at(parts[1], span, "variant fields must be a vector");
    }
    for (const Value& field : fields.as_vector()) {
      const Value& field_name = field.unwrap_meta();
      if (field_name.kind() != ValueKind::Symbol) {
        return syntax_error_at(field, span, "field name must be a symbol");
      }
      variant.field_names.push_back(intern(*field_name.as_symbol().name));
    }
    if (variant.field_names.size() > kMaxFields) {
      return syntax_error_at(parts[1], span,
                             fmt::format("too many fields in {} (max {})", *name.as_symbol().name,
                                         kMaxFields));
    }
  }
  for (size_t i = 0; i < variant.field_names.size(); ++i) {
    variant.field_index.insert_or_assign(variant.field_names[i], static_cast<uint8_t>(i));
  }
  out.push_back(std::move(variant));
  return {};
}

InternKey Compiler::predicate_name(InternKey name) {
  return intern(fmt::format("{}?", interner_.resolve(name)));
}

// (Name field ...) builds an instance; a variant without fields answers its shared instance.
Compiler::Status Compiler::define_constructor(const VariantDef& variant,
                                              const VariantConstructor& made,
                                              const std::optional<Span>& span) {
  FunctionBuilder builder(variant.name, made.field_count, /*is_variadic=*/false);
  for (const InternKey field : variant.field_names) LV_TRY(builder.declare_local(field));
  for (size_t i = 0; i < made.field_count; ++i) {
    builder.emit(OpCode::GetLocal, static_cast<uint8_t>(i));
  }
  builder.emit_u16(OpCode::MakeVariant, made.type_id, made.variant_idx);
  builder.emit(OpCode::Return);
  ClauseInfo clause;
  clause.proto_idx = LV_TRY(add_prototype(std::move(builder)));
  clause.arity = made.field_count;
  return define_function(variant.name, {std::move(clause)}, /*simple=*/true, span);
}

// One clause of a predicate, taking one argument: with `variant`, it answers true for that
// variant's instances (its pattern binds each field to a local of its own); without, false for
// anything.
Result<ClauseInfo, CompileError> Compiler::predicate_clause(InternKey name,
                                                            const VariantConstructor* variant) {
  FunctionBuilder builder(name, /*arity=*/1, /*is_variadic=*/false);
  LV_TRY(builder.declare_local(intern("x__match")));
  CompiledPattern pattern{WildcardPattern{}};
  if (variant) {
    VariantPattern fields{variant->variant_idx, variant->type_id, {}};
    for (size_t i = 0; i < variant->field_count; ++i) {
      const uint8_t slot = LV_TRY(builder.declare_local(intern(fmt::format("_f{}", i))));
      fields.field_patterns.push_back(CompiledPattern{BindPattern{slot}});
    }
    pattern = CompiledPattern{std::move(fields)};
  }
  builder.emit_const(LV_TRY(builder.add_constant(VMValue::boolean(variant != nullptr))));
  builder.emit(OpCode::Return);
  ClauseInfo clause;
  clause.proto_idx = LV_TRY(add_prototype(std::move(builder)));
  clause.arity = 1;
  clause.patterns.push_back(std::move(pattern));
  return clause;
}

Result<uint32_t, CompileError> Compiler::add_prototype(FunctionBuilder builder) {
  prototypes_.push_back(LV_TRY(std::move(builder).finish()));
  return static_cast<uint32_t>(prototypes_.size() - 1);
}

Compiler::Status Compiler::define_function(InternKey name, std::vector<ClauseInfo> clauses,
                                           bool simple, const std::optional<Span>& span) {
  LV_TRY(emit_closure(std::move(clauses), /*captures=*/{}, simple, span));
  const uint16_t symbol = LV_TRY(fn().add_constant(VMValue::symbol(name)));
  fn().emit_u16(OpCode::DefGlobal, symbol);
  vm_.reserve_global_slot(name);
  return {};
}

}  // namespace lv
