// Compiler: turns one top-level reader form into bytecode prototypes, in a single recursive pass
// over the form tree. It owns a private heap for its constants and the stack of functions being
// compiled; it borrows the VM for names, global slots, defdata types and (later) macros. Each
// special form is one member function, found through a table keyed by the interned form name.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/interner.hpp"
#include "common/result.hpp"
#include "compiler/compile_error.hpp"
#include "compiler/function_builder.hpp"
#include "compiler/unit.hpp"
#include "reader/value.hpp"
#include "vm/heap.hpp"
#include "vm/prototype.hpp"
#include "vm/type_registry.hpp"

namespace lv {

class VM;

// Interned macro name -> the macro's closure in the VM heap.
using MacroTable = absl::flat_hash_map<InternKey, HeapKey>;

// A call has at most this many arguments: the count travels in one byte.
inline constexpr size_t kMaxCallArgs = 255;
// Collection literals name their element count with a 16-bit operand.
inline constexpr size_t kMaxLiteralElements = 65535;
// GetGlobalSlot names its slot with a 16-bit operand; later slots are read by name.
inline constexpr uint32_t kMaxSlotOperand = 65535;
// Expansions nested in one another (a macro use inside the expansion of another, or the same):
// a macro that expands to itself stops here instead of recursing without end.
inline constexpr size_t kMaxNestedExpansions = 1000;
// Forms the compiler walks nest at most this deep. Source forms stay within the reader's limit
// (1000); a macro's result nests inside the forms around its use, and so does its own result,
// which this bounds so that the native stack is never exhausted.
inline constexpr size_t kMaxCompileDepth = 2000;

class Compiler {
 public:
  // A compiler for one top-level form, bound to the VM the result will run in.
  explicit Compiler(VM& vm);
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // The macros defined before this compiler's forms: consulted, never changed here, and they
  // must outlive the compiler.
  void set_macros(const MacroTable* defined) noexcept { defined_macros_ = defined; }
  // The macros this compiler's forms defined (or redefined), which the caller keeps only when
  // the compilation succeeded.
  const MacroTable& new_macros() const noexcept { return new_macros_; }

  // Compiles `form` into a top-level prototype that leaves the form's value; returns its index
  // among this compiler's prototypes (the last one: inner functions are finished first).
  Result<uint32_t, CompileError> compile(const Value& form);
  // Hands over the prototypes, the constant heap and the docstrings; the macro table stays.
  CompilationUnit finish();

 private:
  using Status = Result<void, CompileError>;
  using FormCompiler = Status (Compiler::*)(const List& form, const std::optional<Span>& span);
  struct SpecialForm {
    std::string_view name;
    FormCompiler compile;
  };
  static std::span<const SpecialForm> special_form_table() noexcept;
  // The special form named `name` (the form's head, whatever its namespace), or null.
  static FormCompiler find_special_form(std::string_view name);
  // The closure of the macro `name`: one this compiler defined, else one defined before.
  std::optional<HeapKey> find_macro(InternKey name) const;

  // ---- core (compiler.cpp) ----
  FunctionBuilder& fn();  // the function being compiled
  InternKey intern(std::string_view text) { return interner_.intern(text); }
  static std::optional<Span> span_of(const Value& form);
  // An InvalidSyntax error at `span`; built out of line, away from the recursive frames.
  [[gnu::noinline]] static Status syntax_error(std::string_view message,
                                               const std::optional<Span>& span);
  // The same at `element`'s own span when it has one, else at `form_span`; with a UseInstead
  // hint when `use_instead` is not empty.
  [[gnu::noinline]] static Status syntax_error_at(const Value& element,
                                                  const std::optional<Span>& form_span,
                                                  std::string_view message,
                                                  std::string_view use_instead = {});
  [[gnu::noinline]] Status emit_constant(VMValue value);
  // `value_to_constant` into this compilation's heap, failures as compile errors.
  [[gnu::noinline]] Status emit_quoted(const Value& form);
  Result<Prototype, CompileError> finish_function();
  // Records a docstring under `name`, replacing an earlier one of this compilation.
  [[gnu::noinline]] void record_doc(InternKey name, const std::optional<Span>& span,
                                    std::string_view docstring, DefKind kind);

  // Leaves exactly one value on the stack at run time.
  Status compile_expr(const Value& form);
  // One level deeper into the forms (compile_expr, templates, patterns): fails past
  // kMaxCompileDepth. Every successful call is paired with leave_nested.
  Status enter_nested(const std::optional<Span>& span);
  void leave_nested() noexcept { --nesting_; }
  Status compile_unwrapped(const Value& value, const std::optional<Span>& span);
  [[gnu::noinline]] Status compile_literal(const Value& value, const std::optional<Span>& span);
  [[gnu::noinline]] Status compile_variable(const Symbol& symbol, const std::optional<Span>& span);
  template <class Coll>
  Status compile_literal_collection(const Coll& coll, OpCode make, std::string_view too_large,
                                    const std::optional<Span>& span);
  Status compile_list(const List& list, const std::optional<Span>& span);
  // unquote and unquote-splicing outside of syntax-quote.
  Status compile_unquote_outside(const List& form, const std::optional<Span>& span);

  // ---- special forms (specials.cpp) ----
  // The forms items[first..], the last one's value left on the stack (nil when there is none).
  Status compile_do(const ValueVec& items, size_t first);
  Status compile_do_form(const List& form, const std::optional<Span>& span);
  Status compile_if(const List& form, const std::optional<Span>& span);
  Status compile_def(const List& form, const std::optional<Span>& span);
  Status compile_quote(const List& form, const std::optional<Span>& span);

  Status compile_and_or(const List& form, const std::optional<Span>& span);
  Status compile_let(const List& form, const std::optional<Span>& span);
  Status compile_loop(const List& form, const std::optional<Span>& span);
  Status compile_recur(const List& form, const std::optional<Span>& span);
  // ---- loop variables updated in place (owned_updates.cpp) ----
  // The hidden locals of each of a loop's variables that may be updated in place (declared and
  // reset here, at the loop's entry), none for the others. The body is form[2..]; `slots` are
  // the variables' own.
  Result<std::vector<std::optional<OwnedRecord>>, CompileError> plan_owned_updates(
      const ValueVec& bindings, const ValueVec& form, std::span<const uint8_t> slots);
  // The value recur passes to `position` of the current loop.
  Status compile_recur_value(const Value& arg, size_t position);
  // Whether `name` is a local of the function being compiled or of one around it.
  bool names_local(std::string_view name);
  Status compile_defn(const List& form, const std::optional<Span>& span);
  Status compile_assert(const List& form, const std::optional<Span>& span);
  // The checks let and loop share: a bindings vector with an even count. Names the form in its
  // messages ("let requires bindings vector").
  Result<const ValueVec*, CompileError> binding_vector(const List& form, std::string_view what,
                                                       const std::optional<Span>& span);

  // ---- destructuring (destructure.cpp) ----
  // Binds `pattern` to the value on top of the stack, which it consumes: names get new locals of
  // the current scope, `_` drops the value, vectors, maps and variant lists take it apart.
  Status compile_pattern_binding(const Value& pattern);
  Status compile_vector_binding(const ValueVec& pattern, const std::optional<Span>& span);
  Status compile_map_binding(const ValueMap& pattern, const std::optional<Span>& span);
  // (Name p...) with Name a known variant constructor: each field, read by name, bound to its p.
  Status compile_variant_destructure(const ValueVec& items, const VariantConstructor& variant,
                                     const std::optional<Span>& span);

  // ---- functions (functions.cpp) ----
  struct ParsedParams {
    std::vector<const Value*> fixed;
    const Value* rest = nullptr;
    const Value* guard = nullptr;
  };
  struct BoundName {
    InternKey name;
    std::optional<Span> span;
  };
  struct ClauseCompile {
    Prototype proto;
    std::optional<Prototype> guard_proto;
    std::vector<CompiledPattern> patterns;  // one per fixed parameter, then the rest parameter
    uint8_t arity = 0;
    bool is_variadic = false;
  };
  Status compile_fn_expr(const List& form, const std::optional<Span>& span);
  // The clauses of a function starting at items[first] (a parameter vector, or clause lists).
  Status compile_fn_parts(std::optional<InternKey> name, const ValueVec& items, size_t first,
                          const std::optional<Span>& span);
  // One clause: its parameter vector is clause[first], its body the rest.
  Result<ClauseCompile, CompileError> compile_fn_clause(std::optional<InternKey> name,
                                                        const ValueVec& clause, size_t first,
                                                        const std::optional<Span>& span);
  Result<ParsedParams, CompileError> parse_params_with_guard(const Value& params_form);
  // The closure of compiled clauses, every clause and guard indexing one shared upvalue array.
  Status emit_clauses(std::vector<ClauseCompile> clauses, const std::optional<Span>& span);
  // Pushes `captures` from the enclosing function, then creates the closure: MakeClosure when
  // `simple` (one clause binding its arguments in place) and the prototype index fits the
  // operand, else MakeMultiClosure over a template of `clauses`. More captures than the count
  // byte carries fail at `span`.
  Status emit_closure(std::vector<ClauseInfo> clauses, const std::vector<UpvalueDesc>& captures,
                      bool simple, const std::optional<Span>& span);

  // ---- patterns and match (match.cpp) ----
  // A pattern matched at run time (a parameter, a match arm): each name bound gets the next
  // local slot and joins `seen`; a name already there is a DuplicateParameter.
  Result<CompiledPattern, CompileError> compile_pattern(const Value& pattern,
                                                        std::vector<BoundName>& seen);
  // As compile_pattern, but a list that is not a variant pattern has match's own message.
  Result<CompiledPattern, CompileError> compile_match_pattern(const Value& pattern,
                                                              std::vector<BoundName>& seen);
  Result<CompiledPattern, CompileError> compile_sequential_pattern(const ValueVec& items,
                                                                   const std::optional<Span>& span,
                                                                   std::vector<BoundName>& seen);
  Result<CompiledPattern, CompileError> compile_associative_pattern(
      const ValueMap& map, const std::optional<Span>& span, std::vector<BoundName>& seen);
  // The variant a list pattern (Name p...) takes apart, when Name is a known constructor that
  // no visible local (of this function or an enclosing one) shadows.
  const VariantConstructor* variant_pattern_head(const List& list);
  Result<CompiledPattern, CompileError> compile_variant_pattern(const List& list,
                                                                VariantConstructor variant,
                                                                const std::optional<Span>& span,
                                                                std::vector<BoundName>& seen,
                                                                bool in_match);
  Result<uint8_t, CompileError> bind_pattern_name(const Value& symbol_form,
                                                  std::vector<BoundName>& seen,
                                                  bool check_duplicate);
  // A literal or lookup key of a pattern, taken as quote takes it, in the current function's pool.
  Result<uint16_t, CompileError> pattern_constant(const Value& form);
  Status compile_match(const List& form, const std::optional<Span>& span);

  // ---- calls (calls.cpp) ----
  Status compile_call_with_span(const List& form, const std::optional<Span>& span);
  Status compile_arguments(const ValueVec& items);
  // The native index of a call head that names a native not shadowed by a local or upvalue.
  [[gnu::noinline]] Result<std::optional<uint16_t>, CompileError> direct_native(const Symbol& head);
  // `op`, preceded by the call's span when it can fail at run time.
  [[gnu::noinline]] void emit_operator(OpCode op, bool records_span,
                                       const std::optional<Span>& span);
  // (E/op args...): PerformOp naming the effect and the operation by symbol constants.
  Status compile_effect_op_call(const Symbol& head, const ValueVec& items,
                                const std::optional<Span>& span);

  // ---- macros (macros.cpp) ----
  Status compile_defmacro(const List& form, const std::optional<Span>& span);
  // Both macroexpand and macroexpand-1: the expansion of the (unevaluated) form, as data.
  Status compile_macroexpand(const List& form, const std::optional<Span>& span);
  // A use of the macro `name`: its expansion compiled in its place.
  Status compile_macro_use(InternKey name, const List& form, const std::optional<Span>& span);
  // The form the macro `name` makes of the argument forms items[1..], wrapped in `span` when
  // there is one so that errors inside the expansion point at the use.
  Result<Value, CompileError> expand_macro(InternKey name, const ValueVec& items,
                                           const std::optional<Span>& span);
  // `form` expanded while it is a list headed by a macro's name: once, or until it is not.
  Result<Value, CompileError> do_macroexpand(Value form, bool repeat);
  // The macro a list form uses, when its head is a symbol without namespace naming one.
  std::optional<InternKey> macro_head(const Value& form);
  // Whether `form` may hold a macro use or define a macro anywhere inside: what a macro's
  // expansion will contain cannot be known before it runs.
  bool may_expand(const Value& form);

  // ---- syntax-quote (syntax_quote.cpp) ----
  // The names one template gives its auto-gensyms (a# -> a__1__auto), numbered from 1.
  struct AutoGensyms {
    absl::flat_hash_map<std::string, InternKey> names;
    size_t counter = 0;
  };
  Status compile_syntax_quote(const List& form, const std::optional<Span>& span);
  // Leaves the form the template `form` builds.
  Status compile_syntax_quote_expr(const Value& form, AutoGensyms& gensyms);
  Status compile_syntax_quote_list(const ValueVec& items, AutoGensyms& gensyms,
                                   const std::optional<Span>& span);
  Status compile_syntax_quote_vector(const ValueVec& items, AutoGensyms& gensyms,
                                     const std::optional<Span>& span);
  // The concatenation of the elements' parts, a spliced sequence or a one-element list each.
  Status compile_syntax_quote_list_with_splicing(const ValueVec& items, AutoGensyms& gensyms);

  // ---- effect forms (effect_forms.cpp) ----
  Status compile_effect(const List& form, const std::optional<Span>& span);
  Status compile_perform(const List& form, const std::optional<Span>& span);
  // Both forms of with-handler; the clause form goes on to compile_with_handler_full.
  Status compile_with_handler(const List& form, const std::optional<Span>& span);
  Status compile_with_handler_full(const List& form, const std::optional<Span>& span);
  // The region between PushHandler and PopHandler: the forms items[first..end), or nil when
  // there are none.
  Status compile_handled_region(const ValueVec& items, size_t first, size_t end);
  // One :handle clause as an anonymous function over the parameter vector `params_form`, with
  // clause[body_first..] as its body; leaves the closure on the stack.
  Status compile_handler_fn_with_patterns(const Value& params_form, const ValueVec& clause,
                                          size_t body_first, const std::optional<Span>& span);

  // ---- defdata (defdata.cpp) ----
  Status compile_defdata(const List& form, const std::optional<Span>& span);
  // Checks one (Name [field ...]) and appends its declaration to `out`.
  Status parse_variant_spec(const Value& spec, const std::optional<Span>& span,
                            std::vector<VariantDef>& out);
  InternKey predicate_name(InternKey name);  // "{}?"
  Status define_constructor(const VariantDef& variant, const VariantConstructor& made,
                            const std::optional<Span>& span);
  // A one-argument clause answering whether its argument is an instance of `variant` (true), or
  // answering false for anything when `variant` is null.
  Result<ClauseInfo, CompileError> predicate_clause(InternKey name,
                                                    const VariantConstructor* variant);
  // Appends the finished function to this compilation's prototypes; returns its index.
  Result<uint32_t, CompileError> add_prototype(FunctionBuilder builder);
  // Defines the global `name` as a closure over `clauses`, which capture nothing.
  Status define_function(InternKey name, std::vector<ClauseInfo> clauses, bool simple,
                         const std::optional<Span>& span);

  VM& vm_;
  Interner& interner_;  // the VM's
  Heap heap_;           // constants of this compilation; never collected while compiling
  std::vector<FunctionBuilder> functions_;  // innermost last
  std::vector<Prototype> prototypes_;       // in order of completion
  const MacroTable* defined_macros_ = nullptr;
  MacroTable new_macros_;
  size_t nesting_ = 0;            // forms being compiled inside one another
  size_t nested_expansions_ = 0;  // macro uses being compiled inside one another
  InternKey expanding_ = 0;       // the innermost of them, for errors; 0 outside expansions
  std::vector<std::pair<InternKey, DocEntry>> docs_;
};

}  // namespace lv
