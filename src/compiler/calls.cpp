// Calls: operators compiled inline to arithmetic and comparison opcodes, direct calls of native
// functions by table index (CallNative), effect operations named by a namespaced head
// (PerformOp, in effect_forms.cpp), and generic calls (arguments, then the callee on top, then
// Call). No path accepts more arguments than a count byte can carry.
#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <string_view>

#include "compiler/compiler.hpp"
#include "vm/vm.hpp"

namespace lv {

namespace {

// An operator compiled to one opcode per operand after the first, when called with an accepted
// number of arguments; other counts call the native of the same name. `mod` is not among them:
// the remainder instruction truncates, and the modulus must not depend on how it is called.
struct InlineOperator {
  std::string_view name;
  OpCode op;
  size_t min_args, max_args;
  bool records_span;  // the operations that can fail at run time point back at the call
};

constexpr size_t kAnyCount = kMaxCallArgs;

constexpr InlineOperator kInlineOperators[] = {
    {"+", OpCode::Add, 2, kAnyCount, true}, {"-", OpCode::Sub, 2, kAnyCount, true},
    {"-", OpCode::Neg, 1, 1, true},         {"*", OpCode::Mul, 2, kAnyCount, true},
    {"/", OpCode::Div, 2, kAnyCount, true}, {"rem", OpCode::Rem, 2, 2, true},
    {"=", OpCode::Eq, 2, 2, false},
    {"not=", OpCode::Ne, 2, 2, false},      {"<", OpCode::Lt, 2, 2, true},
    {"<=", OpCode::Le, 2, 2, true},         {">", OpCode::Gt, 2, 2, true},
    {">=", OpCode::Ge, 2, 2, true},         {"not", OpCode::Not, 1, 1, false},
};

const InlineOperator* find_inline_operator(std::string_view name, size_t argc) {
  for (const InlineOperator& op : kInlineOperators) {
    if (op.name == name && argc >= op.min_args && argc <= op.max_args) return &op;
  }
  return nullptr;
}

}  // namespace

Compiler::Status Compiler::compile_arguments(const ValueVec& items) {
  for (size_t i = 1; i < items.size(); ++i) LV_TRY(compile_expr(items[i]));
  return {};
}

Result<std::optional<uint16_t>, CompileError> Compiler::direct_native(const Symbol& head) {
  const std::optional<uint16_t> native = vm_.builtin_native_index(*head.name);
  if (!native) return std::nullopt;
  // A local or upvalue of the same name shadows the native.
  const Resolution where = LV_TRY(resolve_symbol(functions_, intern(*head.name)));
  if (where.kind != Resolution::Kind::Global) return std::nullopt;
  return native;
}

Compiler::Status Compiler::compile_call_with_span(const List& form,
                                                  const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.empty()) return fail(CompileError(CompileErrorKind::EmptyList).with_span(span));
  const size_t argc = items.size() - 1;
  if (argc > kMaxCallArgs) return syntax_error("too many arguments (max 255)", span);
  const bool tail = fn().set_tail_position(false);  // no operand is in tail position

  const Value& head = items[0].unwrap_meta();
  if (head.kind() == ValueKind::Symbol) {
    const Symbol& symbol = head.as_symbol();
    if (symbol.ns) {  // an effect operation: (console/print x)
      LV_TRY(compile_effect_op_call(symbol, items, span));
      fn().set_tail_position(tail);
      return {};
    }
    // Inline operators are recognised by name, like special forms, even under a local binding.
    if (const InlineOperator* op = find_inline_operator(*symbol.name, argc)) {
      LV_TRY(compile_expr(items[1]));
      if (argc == 1) emit_operator(op->op, op->records_span, span);  // (- x), (not x)
      for (size_t i = 2; i <= argc; ++i) {                           // a left fold over the rest
        LV_TRY(compile_expr(items[i]));
        emit_operator(op->op, op->records_span, span);
      }
      fn().set_tail_position(tail);
      return {};
    }
    if (const std::optional<uint16_t> native = LV_TRY(direct_native(symbol))) {
      LV_TRY(compile_arguments(items));
      fn().set_tail_position(tail);
      fn().record_span(span);
      fn().emit_u16(OpCode::CallNative, *native, static_cast<uint8_t>(argc));
      return {};
    }
  }

  // Generic call: the callee ends up on top of its arguments.
  LV_TRY(compile_arguments(items));
  LV_TRY(compile_expr(items[0]));
  fn().set_tail_position(tail);
  fn().record_span(span);
  fn().emit(OpCode::Call, static_cast<uint8_t>(argc));
  return {};
}

void Compiler::emit_operator(OpCode op, bool records_span, const std::optional<Span>& span) {
  if (records_span) fn().record_span(span);
  fn().emit(op);
}

}  // namespace lv
