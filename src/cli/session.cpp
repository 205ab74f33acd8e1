// The command's engine and how it renders a result.
#include "cli/session.hpp"

#include <cstdio>
#include <iostream>

#include "cli/error_report.hpp"

namespace lv::cli {

// Fails only when the engine cannot be built with its default handlers, passing that error on. In
// agent mode one journal is made here and shared by every later run.
Result<Session, embed::Error> Session::start(bool agent) {
  auto engine = embed::Engine::with_default_handlers();
  if (!engine) return std::unexpected(engine.error());
  return Session(std::move(*engine), agent ? std::make_shared<AgentJournal>() : nullptr);
}

Result<std::string, embed::Error> Session::run(std::string_view source,
                                               std::string_view source_name) {
  // Agent mode returns the engine's agent text directly; source_name is not used on this path.
  if (journal_) return engine_->eval_agent_text(source, journal_);
  auto value = engine_->eval_with_source(source, source_name);
  if (!value) return std::unexpected(value.error());
  return value->display();
}

bool print_outcome(const Result<std::string, embed::Error>& outcome) {
  std::fflush(stdout);  // output the program printed comes before its value
  if (!outcome) {
    // Flushed at once so the report is not left waiting in stderr's buffer.
    std::cerr << error_report(outcome.error()) << std::flush;
    return false;
  }
  std::cout << *outcome << std::endl;
  return true;
}

}  // namespace lv::cli
