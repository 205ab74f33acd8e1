// The natives that turn values into text and text back into values: str and pr-str build
// strings, print, println and prn write to the process's standard output, read-string parses.
#pragma once

#include <span>
#include <string_view>

#include "common/result.hpp"
#include "reader/error.hpp"
#include "vm/value.hpp"

namespace lv {

class VM;

// (str x ...) -> the display forms concatenated (nil adds nothing).
Result<VMValue, VMError> native_str(VM& vm, std::span<const VMValue> args);
// (pr-str x ...) -> the readable forms joined by single spaces.
Result<VMValue, VMError> native_pr_str(VM& vm, std::span<const VMValue> args);
// (print x ...), (println x ...), (prn x ...) -> nil; write one line to standard output.
Result<VMValue, VMError> native_print(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_println(VM& vm, std::span<const VMValue> args);
Result<VMValue, VMError> native_prn(VM& vm, std::span<const VMValue> args);
// Writes all of `text` to the process's standard output (file descriptor 1), after anything the
// host and C stdio still buffer; a closed or broken output drops the text (printing never fails).
void write_stdout(std::string_view text) noexcept;
// Called before anything is written to standard output: an embedding whose own output is buffered
// (Python's sys.stdout) flushes it there, so both appear in program order. Process-wide; set once.
using BeforeStdoutWrite = void (*)() noexcept;
void set_before_stdout_write(BeforeStdoutWrite hook) noexcept;
// (read-string s) -> the first form of s as a value, nil when s holds none.
Result<VMValue, VMError> native_read_string(VM& vm, std::span<const VMValue> args);

}  // namespace lv
