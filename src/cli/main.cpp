// The `lorvane` command: evaluates a file, an expression (-e) or standard input in a fresh engine
// and prints the display text of the last value; with no argument on a terminal it starts an
// interactive session instead. Errors go to stderr with exit status 1, as
// "file:line:column: message" followed by the stack trace (error_report.hpp).
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/repl.hpp"
#include "cli/session.hpp"

namespace {

constexpr const char* kUsage =
    "usage: lorvane [--agent] [FILE | -e EXPR | -]\n"
    "Evaluates Lorvane source from FILE, from EXPR, or from standard input (-, or no argument\n"
    "when standard input is not a terminal) and prints the value of the last form. With no\n"
    "argument on a terminal, starts an interactive session (Ctrl-D leaves it).\n"
    "--agent evaluates in agent mode and prints each form's value and revision message.\n";

int evaluate(std::string_view source, std::string_view source_name, bool agent) {
  auto session = lv::cli::Session::start(agent);
  if (!session) {
    lv::cli::print_outcome(std::unexpected(session.error()));
    return 1;
  }
  return lv::cli::print_outcome(session->run(source, source_name)) ? 0 : 1;
}

int usage_error() {
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool agent = !args.empty() && args.front() == "--agent";
    if (agent) args.erase(args.begin());
    if (args.empty() && isatty(STDIN_FILENO)) return lv::cli::run_repl(agent);
    const std::string arg = args.empty() ? "-" : args[0];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "-e") {
      if (args.size() != 2) return usage_error();
      return evaluate(args[1], "<eval>", agent);
    }
    if (args.size() > 1) return usage_error();
    if (arg == "-") {
      const std::string source{std::istreambuf_iterator<char>(std::cin), {}};
      return evaluate(source, "<stdin>", agent);
    }
    std::ifstream file(arg, std::ios::binary);
    if (!file) {
      std::cerr << "lorvane: cannot read " << arg << '\n';
      return 1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return evaluate(text.str(), arg, agent);
  } catch (const std::bad_alloc&) {
    std::cerr << "lorvane: out of memory\n";
    return 1;
  }
}
