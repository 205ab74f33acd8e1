// Printing and reading natives. Output goes to file descriptor 1 unbuffered, so each call's text
// is out before the native returns; the host's own buffered output is flushed just before (see
// set_before_stdout_write), so the two interleave in program order.
#include "stdlib/print_natives.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "vm/form_convert.hpp"
#include "reader/reader.hpp"
#include "stdlib/args.hpp"
#include "stdlib/print.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The printed forms of all arguments with `separator` between them.
std::string print_all(const VM& vm, std::span<const VMValue> args, PrintForm form,
                      std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += separator;
    print_to(out, vm, args[i], form);
  }
  return out;
}


Result<VMValue, VMError> print_line(const VM& vm, std::span<const VMValue> args, PrintForm form,
                                    bool newline) {
  std::string line = print_all(vm, args, form, " ");
  if (newline) line += '\n';
  write_stdout(line);
  return VMValue::nil();
}

// Regex literals have no value read-string may return, yet the conversion it shares with quoted
// code accepts them, so they are refused before converting. The reader's nesting limit bounds
// the recursion.
bool contains_regex(const Value& form);

template <class Coll>
bool any_contains_regex(const Coll& forms) {
  return std::any_of(forms.begin(), forms.end(), [](const Value& v) { return contains_regex(v); });
}

bool contains_regex(const Value& form) {
  const Value& v = form.unwrap_meta();
  switch (v.kind()) {
    case ValueKind::Regex:
      return true;
    case ValueKind::List:
      return any_contains_regex(v.as_list().items());
    case ValueKind::Vector:
      return any_contains_regex(v.as_vector());
    case ValueKind::Set:
      return any_contains_regex(v.as_set());
    case ValueKind::Map:
      return std::any_of(v.as_map().begin(), v.as_map().end(), [](const auto& entry) {
        return contains_regex(entry.key) || contains_regex(entry.value);
      });
    case ValueKind::Nil:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Ratio:
    case ValueKind::Float:
    case ValueKind::String:
    case ValueKind::Symbol:
    case ValueKind::Keyword:
    case ValueKind::NativeFn:
    case ValueKind::Meta:  // unwrapped above
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom:
      return false;
  }
  return false;
}

}  // namespace

namespace {
std::atomic<BeforeStdoutWrite> before_stdout_write{nullptr};
}  // namespace

void set_before_stdout_write(BeforeStdoutWrite hook) noexcept { before_stdout_write.store(hook); }

// Writes all of `text` to standard output. Printing never fails: when standard output is closed
// or broken the text is dropped. What the embedding and C stdio still buffer goes first, to keep
// the order.
void write_stdout(std::string_view text) noexcept {
  if (const BeforeStdoutWrite hook = before_stdout_write.load()) hook();
  std::fflush(stdout);
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor that is full: wait until it drains instead of spinning.
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

Result<VMValue, VMError> native_str(VM& vm, std::span<const VMValue> args) {
  return vm.alloc_string(print_all(vm, args, PrintForm::Display, ""));
}

Result<VMValue, VMError> native_pr_str(VM& vm, std::span<const VMValue> args) {
  return vm.alloc_string(print_all(vm, args, PrintForm::Readable, " "));
}

Result<VMValue, VMError> native_print(VM& vm, std::span<const VMValue> args) {
  return print_line(vm, args, PrintForm::Display, /*newline=*/false);
}

Result<VMValue, VMError> native_println(VM& vm, std::span<const VMValue> args) {
  return print_line(vm, args, PrintForm::Display, /*newline=*/true);
}

Result<VMValue, VMError> native_prn(VM& vm, std::span<const VMValue> args) {
  return print_line(vm, args, PrintForm::Readable, /*newline=*/true);
}

Result<VMValue, VMError> native_read_string(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_exact_args(args, 1));
  const std::string text = LV_TRY(get_string(vm.heap(), args[0]));
  // The whole text is read, so a malformed later form fails the call even though only the first
  // form is used.
  auto forms = Reader(text).read_all();
  if (!forms) return fail(VMError{VMError::ValueError{forms.error().display()}});
  if (forms->empty()) return VMValue::nil();
  const Value& form = forms->front();
  if (contains_regex(form)) {
    return fail(VMError{VMError::TypeError{"unsupported value type for read-string"}});
  }
  auto value = value_to_vm_constant(form, vm);
  if (!value) return fail(VMError{VMError::ValueError{value.error().message}});
  return *value;
}

}  // namespace lv
