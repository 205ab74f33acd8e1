// Resolving an evaluation error's spans into source names, lines and columns.
#include "embed/error_location.hpp"

#include <algorithm>
#include <variant>

namespace lv::embed {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; counting only the other bytes counts code
// points.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string source_name(const Span& span, const Interner& names, std::string_view fallback) {
  return std::string(span.source_id ? names.resolve(*span.source_id) : fallback);
}

// A span the reader made for a form: its line and column were counted as it read.
SourceLocation carried_location(const Span& span, const Interner& names,
                                std::string_view fallback) {
  // The span's line and column count from zero, and the location shows them counted from one.
  return SourceLocation{source_name(span, names, fallback), span.line + 1, span.col + 1};
}

std::string function_name(const VMStackFrame& frame) {
  return frame.name ? *frame.name : std::string("<anonymous>");
}

}  // namespace

SourceLocation location_in_text(std::string_view text, size_t offset,
                                std::optional<std::string> source) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const size_t last_newline = before.rfind('\n');
  const std::string_view line_text =
      last_newline == std::string_view::npos ? before : before.substr(last_newline + 1);
  const auto newlines = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const auto code_points = static_cast<size_t>(std::count_if(
      line_text.begin(), line_text.end(), [](char c) { return !is_continuation_byte(c); }));
  return SourceLocation{std::move(source), newlines + 1, code_points + 1};
}

ErrorPlace locate_error(const EvalError& error, const Interner& names, std::string_view text,
                        std::string_view source) {
  ErrorPlace place;
  place.at.source = std::string(source);
  if (const auto* read = std::get_if<Error>(&error.rep)) {
    // A reader error without a span keeps only the source name, with no line or column.
    if (!read->span) return place;
    if (std::holds_alternative<ErrorKind::Reader>(read->kind)) {
      // Reader errors are located by counting through the text from their start offset; other
      // errors of this type use the line and column their span carries.
      place.at = location_in_text(text, read->span->start, source_name(*read->span, names, source));
    } else {
      place.at = carried_location(*read->span, names, source);
    }
  } else if (const auto* compile = std::get_if<CompileError>(&error.rep)) {
    if (compile->span()) place.at = carried_location(*compile->span(), names, source);
  } else if (const auto* run = std::get_if<RichVMError>(&error.rep)) {
    // The innermost span the error has: its own, else that of the innermost frame with one.
    std::optional<Span> innermost = run->span;
    // The trace gets one entry per stack frame, in stack_trace order; a frame without a span has
    // only its name, and an unnamed frame shows as "<anonymous>".
    place.trace.reserve(run->stack_trace.size());
    for (const VMStackFrame& frame : run->stack_trace) {
      TraceEntry entry{function_name(frame), {}};
      if (frame.span) {
        entry.location = carried_location(*frame.span, names, source);
        if (!innermost) innermost = frame.span;
      }
      place.trace.push_back(std::move(entry));
    }
    // The location is the error's own span if it has one, otherwise that of the first frame in
    // stack_trace order that has one.
    if (innermost) place.at = carried_location(*innermost, names, source);
  }
  return place;
}

}  // namespace lv::embed
