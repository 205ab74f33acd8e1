// Default console and random handlers. Output is written straight to file descriptor 1 (after
// anything C stdio still buffers), like the printing natives, so the two kinds of output stay in
// program order. Input is read from file descriptor 0 one byte at a time, so a line read here
// never takes bytes that belong to whoever reads standard input next.
#include "embed/default_handlers.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "stdlib/print.hpp"
#include "stdlib/print_natives.hpp"

namespace lv::embed {

namespace {

// ---- standard output and input ---------------------------------------------------------------

// Waits until `fd` is ready for `events`; false when waiting itself fails.
bool wait_ready(int fd, short events) noexcept {
  pollfd ready{fd, events, 0};
  return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

// One line without its line feed (and a carriage return just before it). End of input ends the
// line; a read error gives an empty one.
std::string read_stdin_line() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (got == 0) return line;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(STDIN_FILENO, POLLIN)) continue;
    return std::string();
  }
}

// A string is its own text, so (console/println "say \"hi\"") prints say "hi"; every other value
// is printed readably, strings inside collections with their quotes.
std::string console_text(const VM& vm, VMValue value) {
  if (const auto* text = vm.heap().get_as<std::string>(value)) return *text;
  return value_to_pr_string(vm, value);
}

HandlerAction resume(VMValue value) { return HandlerAction{HandlerAction::Kind::Resume, value}; }

// ---- random ----------------------------------------------------------------------------------

std::mt19937_64& thread_generator() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

}  // namespace

NativeHandler console_handler() {
  return [](VM& vm, InternKey op, std::span<const VMValue> args) -> Result<HandlerAction, VMError> {
    const std::string_view name = vm.interner().resolve(op);
    if (name == "print" || name == "println") {
      std::string text = args.empty() ? std::string() : console_text(vm, args[0]);
      if (name == "println") text += '\n';
      write_stdout(text);
      return resume(VMValue::nil());
    }
    if (name == "read-line") return resume(vm.alloc_string(read_stdin_line()));
    return resume(VMValue::nil());
  };
}

NativeHandler random_handler() {
  return [](VM& vm, InternKey op, std::span<const VMValue> args) -> Result<HandlerAction, VMError> {
    const std::string_view name = vm.interner().resolve(op);
    if (name == "rand") {
      // The top 53 bits, scaled by 2^-53: every double in [0, 1) that is a multiple of 2^-53.
      const double unit = static_cast<double>(thread_generator()() >> 11) * 0x1p-53;
      return resume(VMValue::floating(unit));
    }
    if (name == "rand-int") {
      if (args.empty() || !args[0].is(VMTag::Int)) {
        return fail(VMError{VMError::TypeError{"rand-int expects an integer argument"}});
      }
      const int64_t bound = args[0].as_int();
      // [0, n) is empty for n <= 0: there is no integer to give.
      if (bound <= 0) {
        return fail(VMError{VMError::TypeError{"rand-int expects a positive integer argument"}});
      }
      std::uniform_int_distribution<int64_t> pick(0, bound - 1);
      return resume(VMValue::integer(pick(thread_generator())));
    }
    return resume(VMValue::nil());
  };
}

}  // namespace lv::embed
