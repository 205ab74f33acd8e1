// One engine the command evaluates source in, as plain or as agent evaluation, answering with the
// text to print. The interactive session keeps it across inputs, so definitions persist.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "embed/engine.hpp"

namespace lv::cli {

class Session {
 public:
  // `agent`: evaluate in agent mode under one journal for the whole session.
  static Result<Session, embed::Error> start(bool agent);

  // Asked while code runs; an error stops the evaluation under way.
  void set_interrupt_check(InterruptCheck check) {
    engine_->set_interrupt_check(std::move(check));
  }

  // The display text of the last form's value, or in agent mode the text eval_text gives.
  Result<std::string, embed::Error> run(std::string_view source, std::string_view source_name);

 private:
  Session(std::unique_ptr<embed::Engine> engine, std::shared_ptr<AgentJournal> journal)
      : engine_(std::move(engine)), journal_(std::move(journal)) {}

  std::unique_ptr<embed::Engine> engine_;
  std::shared_ptr<AgentJournal> journal_;  // null unless in agent mode
};

// Prints what the program printed, then the outcome: the text on stdout, or the error report on
// stderr. Returns whether it was a success.
bool print_outcome(const Result<std::string, embed::Error>& outcome);

}  // namespace lv::cli
