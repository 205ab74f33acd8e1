// syntax-quote: a template compiled into code that builds the form it describes when it runs.
// Symbols stay as written (no namespace is added), a# names become one generated symbol per
// template, (unquote x) is x's value, and (unquote-splicing xs) splices xs into the enclosing list
// or vector through the globals `concat` and `vec`. Maps and sets are quoted as they stand.
#include <fmt/format.h>

#include <algorithm>

#include "compiler/compiler.hpp"
#include "compiler/form_shapes.hpp"

namespace lv {

namespace {

bool is_unquote(const Value& form) {
  const ValueVec* items = list_items(form);
  return items && !items->empty() && is_plain_symbol((*items)[0], "unquote");
}

bool is_unquote_splicing(const Value& form) {
  const ValueVec* items = list_items(form);
  return items && !items->empty() && is_plain_symbol((*items)[0], "unquote-splicing");
}

}  // namespace

// (syntax-quote form): the gensym numbering starts again in every template, so two expansions
// of one macro generate the same names.
Compiler::Status Compiler::compile_syntax_quote(const List& form, const std::optional<Span>& span) {
  const ValueVec& items = form.items();
  if (items.size() != 2) return syntax_error("syntax-quote expects exactly 1 argument", span);
  AutoGensyms gensyms;
  const bool tail = fn().set_tail_position(false);
  LV_TRY(compile_syntax_quote_expr(items[1], gensyms));
  fn().set_tail_position(tail);
  return {};
}

Compiler::Status Compiler::compile_syntax_quote_expr(const Value& form, AutoGensyms& gensyms) {
  const std::optional<Span> span = span_of(form);
  LV_TRY(enter_nested(span));
  auto build = [&]() -> Status {
    const Value& v = form.unwrap_meta();
    if (v.kind() == ValueKind::Symbol && v.as_symbol().name->ends_with('#')) {
      const std::string& name = *v.as_symbol().name;
      auto [generated, added] = gensyms.names.try_emplace(name, 0);
      if (added) {
        const std::string_view base(name.data(), name.size() - 1);
        generated->second = intern(fmt::format("{}__{}__auto", base, ++gensyms.counter));
      }
      return emit_constant(VMValue::symbol(generated->second));
    }
    if (v.kind() == ValueKind::Vector) {
      return compile_syntax_quote_vector(v.as_vector(), gensyms, span);
    }
    if (v.kind() != ValueKind::List) return emit_quoted(v);
    const ValueVec& items = v.as_list().items();
    if (is_unquote(v)) {
      if (items.size() != 2) return syntax_error("unquote expects 1 argument", span);
      return compile_expr(items[1]);  // evaluated where the template runs, with its locals
    }
    if (is_unquote_splicing(v)) return syntax_error("unquote-splicing not in list context", span);
    return compile_syntax_quote_list(items, gensyms, span);
  };
  Status status = build();
  leave_nested();
  return status;
}

Compiler::Status Compiler::compile_syntax_quote_list(const ValueVec& items, AutoGensyms& gensyms,
                                                     const std::optional<Span>& span) {
  if (std::any_of(items.begin(), items.end(), is_unquote_splicing)) {
    return compile_syntax_quote_list_with_splicing(items, gensyms);
  }
  for (const Value& item : items) LV_TRY(compile_syntax_quote_expr(item, gensyms));
  if (items.size() > kMaxLiteralElements) return syntax_error("list too large", span);
  fn().emit_u16(OpCode::MakeList, static_cast<uint16_t>(items.size()));
  return {};
}

Compiler::Status Compiler::compile_syntax_quote_vector(const ValueVec& items, AutoGensyms& gensyms,
                                                       const std::optional<Span>& span) {
  if (std::any_of(items.begin(), items.end(), is_unquote_splicing)) {
    LV_TRY(compile_syntax_quote_list_with_splicing(items, gensyms));
    const uint16_t vec = LV_TRY(fn().add_constant(VMValue::symbol(intern("vec"))));
    fn().emit_u16(OpCode::GetGlobal, vec);
    fn().emit(OpCode::Call, 1);
    return {};
  }
  for (const Value& item : items) LV_TRY(compile_syntax_quote_expr(item, gensyms));
  if (items.size() > kMaxLiteralElements) return syntax_error("vector too large", span);
  fn().emit_u16(OpCode::MakeVector, static_cast<uint16_t>(items.size()));
  return {};
}

// The accumulator starts as the empty list and takes one part per element: a spliced sequence
// as it is, any other element as a list of one. The stack holds two values whatever the length.
Compiler::Status Compiler::compile_syntax_quote_list_with_splicing(const ValueVec& items,
                                                                   AutoGensyms& gensyms) {
  const uint16_t concat = LV_TRY(fn().add_constant(VMValue::symbol(intern("concat"))));
  fn().emit_u16(OpCode::MakeList, 0);
  for (const Value& item : items) {
    if (is_unquote_splicing(item)) {
      const ValueVec& parts = *list_items(item);
      if (parts.size() != 2) {
        return syntax_error_at(item, std::nullopt, "unquote-splicing expects 1 argument");
      }
      LV_TRY(compile_expr(parts[1]));
    } else {
      LV_TRY(compile_syntax_quote_expr(item, gensyms));
      fn().emit_u16(OpCode::MakeList, 1);
    }
    fn().emit_u16(OpCode::GetGlobal, concat);
    fn().record_span(span_of(item));  // concat fails on a spliced value that is no sequence
    fn().emit(OpCode::Call, 2);
  }
  return {};
}

}  // namespace lv
