// The read-evaluate-print loop over libedit. An input is one or more lines, read until the reader
// finds no unfinished form at the end; it is evaluated as a whole, under the name "<repl>".
#include "cli/repl.hpp"

#include <editline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/completeness.hpp"
#include "cli/interrupt.hpp"
#include "cli/session.hpp"

namespace lv::cli {

namespace {

constexpr const char* kPrompt = "lorvane> ";
constexpr const char* kContinuationPrompt = "    ...> ";

// libedit's character source: one UTF-8 encoded character from the terminal as its code point,
// EOF at end of input. Ctrl-C ends the line as Enter would, so the editor leaves the screen in
// order; the loop then sees the interrupt and drops the line.
int read_character(FILE*) {
  auto next_byte = []() -> int {
    unsigned char byte;
    while (!interrupt_pending()) {
      const ssize_t n = read(STDIN_FILENO, &byte, 1);
      if (n == 1) return byte;
      if (n == 0 || errno != EINTR) return EOF;
    }
    return '\n';
  };
  constexpr int kReplacement = 0xFFFD;  // for a byte that cannot start a character
  const int lead = next_byte();
  if (lead < 0x80) return lead;  // EOF included
  if (lead < 0xC0 || lead >= 0xF8) return kReplacement;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  int code = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    const int byte = next_byte();
    if (byte == EOF || byte == '\n') return byte;
    code = (code << 6) | (byte & 0x3F);
  }
  return code;
}

// One line from the editor, or nothing at end of input.
std::optional<std::string> read_line(const char* prompt) {
  std::unique_ptr<char, decltype(&std::free)> line(readline(prompt), &std::free);
  if (!line) return std::nullopt;
  return std::string(line.get());
}

void evaluate(Session& session, const std::string& input) {
  auto printed = session.run(input, "<repl>");
  if (take_interrupt()) {
    std::fflush(stdout);
    std::cout << "Interrupted" << std::endl;
    return;
  }
  print_outcome(printed);
}

}  // namespace

int run_repl(bool agent) {
  auto session = Session::start(agent);
  if (!session) {
    print_outcome(std::unexpected(session.error()));
    return 1;
  }
  // The editor decodes characters by the locale; source is UTF-8 whatever the terminal's locale.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "");
  rl_catch_signals = 0;  // our own handler, which leaves the terminal to the editor
  rl_getc_function = read_character;
  catch_interrupts();
  session->set_interrupt_check(stop_on_interrupt());
  std::string input;
  while (true) {
    auto line = read_line(input.empty() ? kPrompt : kContinuationPrompt);
    if (take_interrupt()) {  // drop what was typed, start afresh
      input.clear();
      continue;
    }
    if (!line) break;
    if (!line->empty()) add_history(line->c_str());
    input += *line;
    input += '\n';
    if (awaits_more(input)) continue;
    if (input.find_first_not_of(" \t\r\n") != std::string::npos) evaluate(*session, input);
    input.clear();
  }
  std::cout << std::endl;
  return 0;
}

}  // namespace lv::cli
