// The command's error text.
#include "cli/error_report.hpp"

#include <variant>

#include <fmt/format.h>

namespace lv::cli {

namespace {

// "file:line:column", as far as it is known; empty when nothing is.
std::string place_prefix(const embed::SourceLocation& at) {
  std::string out = at.source.value_or("");
  if (at.line) out += fmt::format(":{}", *at.line);
  if (at.line && at.column) out += fmt::format(":{}", *at.column);
  return out;
}

// '  File "f.lv", line 3, column 5, in name'; a frame with no source (a native's) is named alone.
std::string frame_line(const embed::TraceEntry& entry) {
  const embed::SourceLocation& at = entry.location;
  if (!at.source) return fmt::format("  in {}\n", entry.function);
  std::string out = fmt::format("  File \"{}\"", *at.source);
  if (at.line) out += fmt::format(", line {}", *at.line);
  if (at.column) out += fmt::format(", column {}", *at.column);
  return out + fmt::format(", in {}\n", entry.function);
}

}  // namespace

std::string error_report(const embed::Error& error) {
  const auto* failed = std::get_if<embed::LorvaneFailure>(&error.rep());
  if (!failed) return error.display() + '\n';
  const std::string prefix = place_prefix(failed->place.at);
  std::string out =
      prefix.empty() ? error.display() : fmt::format("{}: {}", prefix, error.display());
  out += '\n';
  if (failed->place.trace.empty()) return out;
  out += "Traceback (most recent call last):\n";
  // A runaway recursion repeats one line up to the trace's limit: past three, it is counted.
  constexpr size_t kShownRepeats = 3;
  std::string previous;
  size_t count = 0;  // of consecutive lines equal to `previous`
  auto end_run = [&] {
    if (count <= kShownRepeats) return;
    const size_t more = count - kShownRepeats;
    out += fmt::format("  [Previous line repeated {} more time{}]\n", more, more > 1 ? "s" : "");
  };
  for (auto it = failed->place.trace.rbegin(); it != failed->place.trace.rend(); ++it) {
    std::string line = frame_line(*it);
    if (line != previous) {
      end_run();
      previous = std::move(line);
      count = 0;
    }
    if (++count <= kShownRepeats) out += previous;
  }
  end_run();
  return out;
}

}  // namespace lv::cli
