// The `lorvane` command: evaluates a file, an expression (-e) or standard input in a fresh engine
// and prints the display text of the last value. Errors go to stderr with exit status 1, as
// "file:line:column: message" followed by the stack trace (error_report.hpp).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "cli/error_report.hpp"
#include "embed/engine.hpp"

namespace {

using lv::cli::error_report;

constexpr const char* kUsage =
    "usage: lorvane [FILE | -e EXPR | -]\n"
    "Evaluates Lorvane source from FILE, from EXPR, or from standard input (no argument or -)\n"
    "and prints the value of the last form.\n";

int evaluate(std::string_view source, std::string_view source_name) {
  auto engine = lv::embed::Engine::with_default_handlers();
  if (!engine) {
    std::cerr << error_report(engine.error());
    return 1;
  }
  auto value = (*engine)->eval_with_source(source, source_name);
  std::fflush(stdout);  // output the program printed comes before its value
  if (!value) {
    std::cerr << error_report(value.error());
    return 1;
  }
  std::cout << value->display() << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string arg = argc > 1 ? argv[1] : "-";
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "-e") {
      if (argc != 3) {
        std::cerr << kUsage;
        return 2;
      }
      return evaluate(argv[2], "<eval>");
    }
    if (argc > 2) {
      std::cerr << kUsage;
      return 2;
    }
    if (arg == "-") {
      const std::string source{std::istreambuf_iterator<char>(std::cin), {}};
      return evaluate(source, "<stdin>");
    }
    std::ifstream file(arg, std::ios::binary);
    if (!file) {
      std::cerr << "lorvane: cannot read " << arg << '\n';
      return 1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return evaluate(text.str(), arg);
  } catch (const std::bad_alloc&) {
    std::cerr << "lorvane: out of memory\n";
    return 1;
  }
}
