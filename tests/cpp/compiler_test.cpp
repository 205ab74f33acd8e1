// The compiler core: golden disassembly of small forms (every one also checked for a balanced
// stack), the constant pool's de-duplication rule, the limits that must never wrap, global slots
// kept in step with the VM, error kinds with their display texts and spans, name resolution
// across nested functions, the disassembler itself, and a few forms run end to end.
#include "compiler/compiler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vm/form_convert.hpp"
#include "reader/reader.hpp"
#include "vm/disasm.hpp"
#include "vm/vm.hpp"
#include "stdlib/natives.hpp"

namespace lv {
namespace {

// ---- helpers ---------------------------------------------------------------------------------

Value read_one(std::string_view source) {
  // Reads the whole source, but any result other than exactly one form (a reader error, zero forms
  // or several) records a non-fatal gtest failure and returns nil. The calling test therefore
  // keeps running, and its later comparisons fail against that nil.
  auto forms = Reader(source).read_all();
  if (!forms || forms->size() != 1) {
    ADD_FAILURE() << "expected one form: " << source.substr(0, 60);
    return Value::nil();
  }
  return forms->front();
}

// These helpers build reader Values directly, without the reader. The tests below need this for
// forms the reader cannot produce, such as NaN literals, atoms and nesting deeper than the reader
// allows.
Value sym(std::string name) { return Value::symbol(std::move(name)); }
Value list(std::vector<Value> items) { return Value::list_from_iter(items); }

// A compact rendering of constants for golden expectations.
std::string render(const VMValue& v, const Heap& heap, const Interner& names) {
  // Immediate tags are rendered inline and return at once. Only HeapRef falls out of the switch to
  // the heap lookups below. Floats carry an "f:" prefix so that the integer 1 and the float 1.0
  // render differently, as "1" and "f:1". Ratios render as numer/denom.
  switch (v.tag()) {
    case VMTag::Nil:
      return "nil";
    case VMTag::Bool:
      return v.as_bool() ? "true" : "false";
    case VMTag::Int:
      return std::to_string(v.as_int());
    case VMTag::Float:
      return fmt::format("f:{}", v.as_float());
    case VMTag::Ratio:
      return fmt::format("{}/{}", v.as_ratio().numer, v.as_ratio().denom);
    case VMTag::Symbol:
      return std::string(names.resolve(v.as_name()));
    case VMTag::Keyword:
      return fmt::format(":{}", names.resolve(v.as_name()));
    case VMTag::NativeFn:
      return fmt::format("native:{}", v.as_native());
    case VMTag::HeapRef:
      break;
  }
  // Renders each element of any iterable of VMValue by calling render recursively, separated by
  // single spaces, so nested collections such as [1 "s"] inside a list render in full.
  auto join = [&](const auto& items) {
    std::string out;
    for (const VMValue& item : items) {
      if (!out.empty()) out += ' ';
      out += render(item, heap, names);
    }
    return out;
  };
  // The heap is probed kind by kind: string, sequence, set, map, regex, and anything else becomes
  // "<object>". Strings are wrapped in quotes without escaping. The doubled braces are fmt
  // escapes, so "#{{{}}}" yields "#{...}".
  if (auto* s = heap.get_as<std::string>(v)) return fmt::format("\"{}\"", *s);
  // One SeqData kind serves both lists and vectors; is_list picks parentheses or brackets, so ()
  // and [] render differently in golden constants.
  if (auto* seq = heap.get_as<SeqData>(v)) {
    const bool is_list = seq->is_list();
    return fmt::format("{}{}{}", is_list ? '(' : '[', join(*seq), is_list ? ')' : ']');
  }
  if (auto* set = heap.get_as<VMSet>(v)) return fmt::format("#{{{}}}", join(*set));
  // Entries render as alternating "key value" pairs in the map's own iteration order, and the
  // extra braces around the format are fmt escapes for literal { and }.
  if (auto* map = heap.get_as<VMMap>(v)) {
    std::string out;
    for (const auto& e : *map) {
      if (!out.empty()) out += ' ';
      out += fmt::format("{} {}", render(e.key, heap, names), render(e.value, heap, names));
    }
    return fmt::format("{{{}}}", out);
  }
  if (heap.get_as<std::shared_ptr<const Regex>>(v)) return "<regex>";
  return "<object>";
}

// Bundles one compilation for inspection. top is a copy of the compiled prototype. unit keeps the
// CompilationUnit and the heap its constants live in. code is the disassembly text and constants
// is the rendered pool.
struct Compiled {
  Prototype top;
  CompilationUnit unit;
  std::string code;
  std::string constants;
};

// A fresh Compiler per call keeps state from leaking between forms. compile yields the index of
// the form's prototype within the unit, and LV_TRY returns any CompileError to the caller
// unchanged. finish hands over the unit, which is never installed into the VM here.
Result<Compiled, CompileError> compile_form(VM& vm, const Value& form) {
  Compiler compiler(vm);
  const uint32_t index = LV_TRY(compiler.compile(form));
  CompilationUnit unit = compiler.finish();
  // at() throws if the returned index is outside the unit's prototype list.
  Prototype top = unit.prototypes.at(index);
  std::string constants;
  for (const VMValue& c : top.constants) {
    if (!constants.empty()) constants += ' ';
    // Heap constants are rendered against the unit's own heap, the one finish returned, because
    // that is where this uninstalled unit's objects are stored.
    constants += render(c, unit.heap, vm.interner());
  }
  std::string code = disassemble(top);
  return Compiled{std::move(top), std::move(unit), std::move(code), std::move(constants)};
}

Result<Compiled, CompileError> compile_text(VM& vm, std::string_view source) {
  return compile_form(vm, read_one(source));
}

// Follows every path through `code` and checks that each instruction is reached at one stack
// height and that Return always finds exactly the one result value. Empty when balanced.
std::string stack_imbalance(const std::vector<uint32_t>& code) {
  // height[ip] == -1 marks an instruction not yet reached. The worklist holds (instruction, stack
  // height on entry) pairs and starts at instruction 0 with an empty stack.
  std::vector<int> height(code.size(), -1);
  std::vector<std::pair<size_t, int>> work{{0, 0}};
  while (!work.empty()) {
    auto [ip, depth] = work.back();
    work.pop_back();
    // A path that steps past the last word without meeting Return is reported, as is one that
    // jumps outside the code.
    if (ip >= code.size()) return fmt::format("path runs off the end at {}", ip);
    // A join point reached by two paths must see the same height both times. Otherwise a value
    // would be left on the stack or missing depending on which branch ran.
    if (height[ip] >= 0) {
      if (height[ip] != depth) return fmt::format("heights {} and {} at {}", height[ip], depth, ip);
      continue;
    }
    height[ip] = depth;
    const Instruction ins = *decode(code[ip]);
    // Return ends a path, has no successors and must leave exactly one value, the result. It is
    // handled before stack_effect because Return's effect is nullopt.
    if (ins.op == OpCode::Return) {
      if (depth != 1) return fmt::format("Return at {} with height {}", ip, depth);
      continue;
    }
    const int after = depth + *stack_effect(ins);
    if (after < 0) return fmt::format("stack underflow at {}", ip);
    // Jump offsets are signed and relative to the next instruction. For example, "0001 JumpIfFalse
    // 2" targets 1 + 1 + 2 = 4, matching the "-> 0004" in the golden text.
    const int64_t target = int64_t(ip) + 1 + arg_i16(ins.a, ins.b);
    // An unconditional Jump has one successor, its target, so the fall-through instruction is not
    // queued from here.
    if (ins.op == OpCode::Jump) {
      work.emplace_back(size_t(target), after);
      continue;
    }
    // A conditional jump queues both its target and the fall-through, with the same height after
    // the instruction for each.
    if (ins.op == OpCode::JumpIfFalse || ins.op == OpCode::JumpIfTrue)
      work.emplace_back(size_t(target), after);
    work.emplace_back(ip + 1, after);
  }
  // An empty string means every reachable path was consistent, which the golden test checks
  // against "".
  return "";
}

// "(f 0 1 2 ... n-1)" with `head` as the operator.
std::string call_with_args(std::string_view head, size_t n) {
  // For example, call_with_args("f", 3) builds "(f 0 1 2)". The tests use 255 and 256 arguments to
  // probe the argument-count limit.
  std::string source = fmt::format("({}", head);
  for (size_t i = 0; i < n; ++i) source += fmt::format(" {}", i);
  return source + ")";
}

// ---- golden disassembly ----------------------------------------------------------------------

struct GoldenCase {
  // code is the full expected disassembly, one "index Opcode operands" line per word. constants is
  // the rendered pool in index order, separated by spaces.
  const char* source;
  const char* code;
  const char* constants;
};

// Each case compiles alone in a fresh VM. The pool shows de-duplication: "(do 1 1.0 1/2 1 1.0 true
// 1/2)" keeps four constants, because integer 1 and float 1.0 are distinct while repeats reuse
// their index. A def pushes its value, Dups it and passes DefGlobal the name's constant. Jump
// lines print "offset -> target".
const GoldenCase kGolden[] = {
    // literals and the constant pool
    {"42", "0000 Const 0\n0001 Return\n", "42"},
    {"nil", "0000 Const 0\n0001 Return\n", "nil"},
    {"3/4", "0000 Const 0\n0001 Return\n", "3/4"},
    {":ns/kw", "0000 Const 0\n0001 Return\n", ":ns/kw"},
    {"\"hi\"", "0000 Const 0\n0001 Return\n", "\"hi\""},
    {"#\"a+\"", "0000 Const 0\n0001 Return\n", "<regex>"},
    {"(do 1 1.0 1/2 1 1.0 true 1/2)",
     "0000 Const 0\n0001 Pop\n0002 Const 1\n0003 Pop\n0004 Const 2\n0005 Pop\n0006 Const 0\n"
     "0007 Pop\n0008 Const 1\n0009 Pop\n0010 Const 3\n0011 Pop\n0012 Const 2\n0013 Return\n",
     "1 f:1 1/2 true"},
    {"(do 0.0 -0.0)", "0000 Const 0\n0001 Pop\n0002 Const 1\n0003 Return\n", "f:0 f:-0"},
    {"(do \"a\" \"a\")", "0000 Const 0\n0001 Pop\n0002 Const 0\n0003 Return\n", "\"a\""},
    // collection literals
    {"()", "0000 MakeList 0\n0001 Return\n", ""},
    {"{}", "0000 MakeMap 0\n0001 Return\n", ""},
    {"[]", "0000 MakeVector 0\n0001 Return\n", ""},
    {"#{}", "0000 MakeSet 0\n0001 Return\n", ""},
    {"[1 2 1]", "0000 Const 0\n0001 Const 1\n0002 Const 0\n0003 MakeVector 3\n0004 Return\n",
     "1 2"},
    {"{:a [1]}", "0000 Const 0\n0001 Const 1\n0002 MakeVector 1\n0003 MakeMap 1\n0004 Return\n",
     ":a 1"},
    {"#{:x}", "0000 Const 0\n0001 MakeSet 1\n0002 Return\n", ":x"},
    // do and if
    {"(do)", "0000 Const 0\n0001 Return\n", "nil"},
    {"(do 1 2)", "0000 Const 0\n0001 Pop\n0002 Const 1\n0003 Return\n", "1 2"},
    {"(if true 1 2)",
     "0000 Const 0\n0001 JumpIfFalse 2 -> 0004\n0002 Const 1\n0003 Jump 1 -> 0005\n"
     "0004 Const 2\n0005 Return\n",
     "true 1 2"},
    {"(if nil 1)",
     "0000 Const 0\n0001 JumpIfFalse 2 -> 0004\n0002 Const 1\n0003 Jump 1 -> 0005\n"
     "0004 Const 0\n0005 Return\n",
     "nil 1"},
    {"(if true)",
     "0000 Const 0\n0001 JumpIfFalse 2 -> 0004\n0002 Const 1\n0003 Jump 1 -> 0005\n"
     "0004 Const 1\n0005 Return\n",
     "true nil"},
    {"(if 1 2 3 4)",  // elements after the else branch are ignored
     "0000 Const 0\n0001 JumpIfFalse 2 -> 0004\n0002 Const 1\n0003 Jump 1 -> 0005\n"
     "0004 Const 2\n0005 Return\n",
     "1 2 3"},
    {"(x/if true 1 2)",  // special forms ignore the head's namespace
     "0000 Const 0\n0001 JumpIfFalse 2 -> 0004\n0002 Const 1\n0003 Jump 1 -> 0005\n"
     "0004 Const 2\n0005 Return\n",
     "true 1 2"},
    // def and quote
    {"(def x 1)", "0000 Const 0\n0001 Dup\n0002 DefGlobal 1\n0003 Return\n", "1 x"},
    {"(def x \"doc\" 5)", "0000 Const 0\n0001 Dup\n0002 DefGlobal 1\n0003 Return\n", "5 x"},
    {"(def x \"doc\")", "0000 Const 0\n0001 Dup\n0002 DefGlobal 1\n0003 Return\n", "\"doc\" x"},
    {"(def my/y 2 :ignored)", "0000 Const 0\n0001 Dup\n0002 DefGlobal 1\n0003 Return\n", "2 y"},
    {"(quote (a my/b [1 \"s\"]))", "0000 Const 0\n0001 Return\n", "(a my/b [1 \"s\"])"},
    {"'{:k #{nil}}", "0000 Const 0\n0001 Return\n", "{:k #{nil}}"},
    {"(do '[1] '[1])", "0000 Const 0\n0001 Pop\n0002 Const 0\n0003 Return\n", "[1]"},
    // inline operators
    {"(+ 1 2 3)", "0000 Const 0\n0001 Const 1\n0002 Add\n0003 Const 2\n0004 Add\n0005 Return\n",
     "1 2 3"},
    {"(- 5)", "0000 Const 0\n0001 Neg\n0002 Return\n", "5"},
    {"(- 5 1)", "0000 Const 0\n0001 Const 1\n0002 Sub\n0003 Return\n", "5 1"},
    {"(* 2 3 2)", "0000 Const 0\n0001 Const 1\n0002 Mul\n0003 Const 0\n0004 Mul\n0005 Return\n",
     "2 3"},
    {"(/ 8 2)", "0000 Const 0\n0001 Const 1\n0002 Div\n0003 Return\n", "8 2"},
    // mod is the floored modulus however it is called: never the truncating instruction.
    {"(mod 7 2)", "0000 Const 0\n0001 Const 1\n0002 CallNative 97 2\n0003 Return\n", "7 2"},
    {"(rem 7 2)", "0000 Const 0\n0001 Const 1\n0002 Rem\n0003 Return\n", "7 2"},
    {"(= 1 2)", "0000 Const 0\n0001 Const 1\n0002 Eq\n0003 Return\n", "1 2"},
    {"(not= 1 2)", "0000 Const 0\n0001 Const 1\n0002 Ne\n0003 Return\n", "1 2"},
    {"(< 1 2)", "0000 Const 0\n0001 Const 1\n0002 Lt\n0003 Return\n", "1 2"},
    {"(<= 1 2)", "0000 Const 0\n0001 Const 1\n0002 Le\n0003 Return\n", "1 2"},
    {"(> 1 2)", "0000 Const 0\n0001 Const 1\n0002 Gt\n0003 Return\n", "1 2"},
    {"(>= 1 2)", "0000 Const 0\n0001 Const 1\n0002 Ge\n0003 Return\n", "1 2"},
    {"(not nil)", "0000 Const 0\n0001 Not\n0002 Return\n", "nil"},
    // other argument counts call the native of the same name
    {"(+ 1)", "0000 Const 0\n0001 CallNative 18 1\n0002 Return\n", "1"},
    {"(= 1 2 3)", "0000 Const 0\n0001 Const 1\n0002 Const 2\n0003 CallNative 22 3\n0004 Return\n",
     "1 2 3"},
    {"(+)", "0000 CallNative 18 0\n0001 Return\n", ""},
    // natives and generic calls
    {"(first [1])", "0000 Const 0\n0001 MakeVector 1\n0002 CallNative 1 1\n0003 Return\n", "1"},
    {"(f 1 2)", "0000 Const 0\n0001 Const 1\n0002 GetGlobal 2\n0003 Call 2\n0004 Return\n",
     "1 2 f"},
    {"((f) 1)", "0000 Const 0\n0001 GetGlobal 1\n0002 Call 0\n0003 Call 1\n0004 Return\n", "1 f"},
    {"(:k {:k 1})",
     "0000 Const 0\n0001 Const 1\n0002 MakeMap 1\n0003 Const 0\n0004 Call 1\n0005 Return\n",
     ":k 1"},
    {"(1 2)", "0000 Const 0\n0001 Const 1\n0002 Call 1\n0003 Return\n", "2 1"},
    {"undefined-thing", "0000 GetGlobal 0\n0001 Return\n", "undefined-thing"},
    {"some/undefined", "0000 GetGlobal 0\n0001 Return\n", "undefined"},
    // binding patterns: a hidden local for the whole, nth (0), drop (67) and get (8) for its parts
    {"(let [[a & r :as v] x] a)",
     "0000 GetGlobal 0\n0001 Dup\n0002 SetLocal 0\n0003 GetLocal 0\n0004 SetLocal 1\n"
     "0005 GetLocal 0\n0006 Const 1\n0007 CallNative 0 2\n0008 SetLocal 2\n0009 Const 2\n"
     "0010 GetLocal 0\n0011 CallNative 67 2\n0012 SetLocal 3\n0013 Pop\n0014 ReturnLocal 2\n"
     "0015 Return\n",
     "x 0 1"},
    {"(let [{:keys [a] :strs [b] :or {a 5} c :k} m] c)",
     "0000 GetGlobal 0\n0001 Dup\n0002 Const 1\n0003 Const 2\n0004 CallNative 8 3\n"
     "0005 SetLocal 0\n0006 Dup\n0007 Const 3\n0008 CallNative 8 2\n0009 SetLocal 1\n"
     "0010 Dup\n0011 Const 4\n0012 CallNative 8 2\n0013 SetLocal 2\n0014 Pop\n"
     "0015 ReturnLocal 2\n0016 Return\n",
     "m :a 5 \"b\" :k"},
    // syntax-quote: the form built at run time, splicing through concat
    {"`(f ~x ~@ys)",
     "0000 MakeList 0\n0001 Const 1\n0002 MakeList 1\n0003 GetGlobal 0\n0004 Call 2\n"
     "0005 GetGlobal 2\n0006 MakeList 1\n0007 GetGlobal 0\n0008 Call 2\n0009 GetGlobal 3\n"
     "0010 GetGlobal 0\n0011 Call 2\n0012 Return\n",
     "concat f x ys"},
    {"`[a# ~x a#]", "0000 Const 0\n0001 GetGlobal 1\n0002 Const 0\n0003 MakeVector 3\n0004 Return\n",
     "a__1__auto x"},
    // fused runs: the lead's opcode byte marks the run, every word stays in place
    {"(let [x 1] (if (< x 2) (+ x 1) x))",
     "0000 Const 0\n0001 SetLocal 0\n0002 BranchLtLocalConst 0\n0003 Const 1\n0004 Lt\n"
     "0005 JumpIfFalse 4 -> 0010\n0006 AddLocalConst 0\n0007 Const 0\n0008 Add\n"
     "0009 Jump 1 -> 0011\n0010 ReturnLocal 0\n0011 Return\n",
     "1 2"},
    {"(loop [i 0 a 0] (if (< i 3) (recur (+ i 1) (+ a i)) a))",
     "0000 Const 0\n0001 SetLocal 0\n0002 Const 0\n0003 SetLocal 1\n0004 BranchLtLocalConst 0\n"
     "0005 Const 1\n0006 Lt\n0007 JumpIfFalse 11 -> 0019\n0008 AddLocalConst 0\n0009 Const 2\n"
     "0010 Add\n0011 AddLocals 1\n0012 GetLocal 0\n0013 Add\n0014 SetTwoLocalsJump 1\n"
     "0015 SetLocal 0\n0016 Jump -13 -> 0004\n0017 Const 3\n0018 Jump 1 -> 0020\n"
     "0019 ReturnLocal 1\n0020 Return\n",
     "0 3 1 nil"},
    // a macro's code is installed on its own: the form itself is nil
    {"(defmacro m [x] (list 'quote x))", "0000 Const 0\n0001 Return\n", "nil"},
};

// A new VM per case keeps global slots and interned names the same for every case, so no
// expectation depends on what an earlier case defined.
TEST(CompilerGolden, DisassemblyConstantsAndStackBalance) {
  for (const GoldenCase& c : kGolden) {
    VM vm(native_table());
    auto compiled = compile_text(vm, c.source);
    ASSERT_TRUE(compiled.has_value()) << c.source << ": " << compiled.error().display();
    EXPECT_EQ(compiled->code, c.code) << c.source;
    EXPECT_EQ(compiled->constants, c.constants) << c.source;
    // Each golden program must also pass stack_imbalance, so a golden text that encodes an
    // unbalanced stack is caught even when it matches.
    EXPECT_EQ(stack_imbalance(compiled->top.code), "") << c.source;
  }
}

// A form with no fn compiles to a single prototype. It is unnamed, takes no arguments, and has no
// locals, upvalues or handlers.
TEST(CompilerGolden, TopLevelPrototypeShape) {
  VM vm(native_table());
  auto compiled = compile_text(vm, "(do 1 2)");
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->unit.prototypes.size(), 1u);
  EXPECT_FALSE(compiled->top.name.has_value());
  EXPECT_EQ(compiled->top.arity, 0);
  EXPECT_FALSE(compiled->top.is_variadic);
  EXPECT_EQ(compiled->top.locals, 0);
  EXPECT_EQ(compiled->top.upvalues, 0);
  EXPECT_TRUE(compiled->top.handlers.empty());
}

// Two NaN literals are two constants; the reader has no NaN literal, so the form is built here.
TEST(CompilerGolden, NaNConstantsAreNeverShared) {
  VM vm(native_table());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both elements are the same quiet NaN. A pool that matched by value equality would still append
  // the second, since NaN never compares equal to itself, which gives two Const indices.
  auto compiled = compile_form(vm, list({sym("do"), Value::floating(nan), Value::floating(nan)}));
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->code, "0000 Const 0\n0001 Pop\n0002 Const 1\n0003 Return\n");
  ASSERT_EQ(compiled->top.constants.size(), 2u);
  // Index 1 must still hold a NaN, so the second entry is a real NaN constant and not some
  // placeholder.
  EXPECT_TRUE(std::isnan(compiled->top.constants[1].as_float()));
}

// Spans are (instruction index, source span) pairs. "(+ 1 nope)" is Const at 0, GetGlobal at 1 and
// Add at 2. The read of nope starts at byte 5, and Add covers the whole ten-byte form, 0 to 10.
TEST(CompilerGolden, SpansPointAtTheFailingInstructions) {
  VM vm(native_table());
  // The operator's span is recorded before Add (which can fail), the global read's before it.
  auto compiled = compile_text(vm, "(+ 1 nope)");
  ASSERT_TRUE(compiled.has_value());
  ASSERT_EQ(compiled->top.spans.size(), 2u);
  EXPECT_EQ(compiled->top.spans[0].first, 1u);  // GetGlobal nope
  EXPECT_EQ(compiled->top.spans[0].second.start, 5u);
  EXPECT_EQ(compiled->top.spans[1].first, 2u);  // Add
  EXPECT_EQ(compiled->top.spans[1].second.start, 0u);
  EXPECT_EQ(compiled->top.spans[1].second.end, 10u);
  // Eq records none.
  auto eq = compile_text(vm, "(= 1 2)");
  ASSERT_TRUE(eq.has_value());
  // The plain equality form records no span at all.
  EXPECT_TRUE(eq->top.spans.empty());
}

// ---- global slots ----------------------------------------------------------------------------

uint16_t last_operand(const Prototype& p) {
  const uint32_t word = p.code.at(p.code.size() - 2);  // the instruction before Return
  return arg_u16(uint8_t(word >> 8), uint8_t(word >> 16));
}

// first is already a global bound by the native table, so a bare read uses its slot number. An
// undefined name is read by name instead, with GetGlobal and a name constant.
TEST(CompilerGlobals, DefinedNamesAreReadBySlot) {
  VM vm(native_table());
  auto first = compile_text(vm, "first");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->code, fmt::format("0000 GetGlobalSlot {}\n0001 Return\n",
                                     vm.global_index().at(vm.intern("first"))));

  auto before = compile_text(vm, "later");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->code, "0000 GetGlobal 0\n0001 Return\n");
  // The def is only compiled, never run, yet the next compile of later already reads it by slot.
  // Compiling the def is enough to reserve the slot.
  ASSERT_TRUE(compile_text(vm, "(def later 1)").has_value());
  auto after = compile_text(vm, "later");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->code, fmt::format("0000 GetGlobalSlot {}\n0001 Return\n",
                                     vm.global_index().at(vm.intern("later"))));
}

// Slots follow compile order. a, b and c take before, before + 1 and before + 2 even though a's
// def sits in a branch that never runs.
TEST(CompilerGlobals, SlotIsReservedWhenTheDefIsCompiledNotWhenItRuns) {
  VM vm(native_table());
  const size_t before = vm.global_count();
  auto compiled = compile_text(vm, "(do (if false (def a 1)) (def b 2) (def c 3) b)");
  ASSERT_TRUE(compiled.has_value());
  const auto& slots = vm.global_index();
  EXPECT_EQ(slots.at(vm.intern("a")), before);
  EXPECT_EQ(slots.at(vm.intern("b")), before + 1);
  EXPECT_EQ(slots.at(vm.intern("c")), before + 2);
  // The final b in the do reads slot before + 1, the operand of the instruction before Return.
  EXPECT_EQ(last_operand(compiled->top), before + 1);
  // Compiling reserved a's slot but nothing bound it, so the VM reports no value for a.
  EXPECT_FALSE(vm.get_global(vm.intern("a")).has_value());  // reserved, not bound
}

// The value expression is compiled before the def reserves its slot, so fresh is read by name.
// GetGlobal and DefGlobal share pool entry 0, the name fresh.
TEST(CompilerGlobals, DefValueDoesNotSeeItsOwnSlot) {
  VM vm(native_table());
  auto compiled = compile_text(vm, "(def fresh fresh)");
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->code, "0000 GetGlobal 0\n0001 Dup\n0002 DefGlobal 0\n0003 Return\n");
}

// Reserves filler slots until the global count passes kMaxSlotOperand, so the slot of the next def
// cannot fit in an instruction operand.
TEST(CompilerGlobals, SlotsBeyondTheOperandRangeAreReadByName) {
  VM vm(native_table());
  while (vm.global_count() <= kMaxSlotOperand) {
    vm.reserve_global_slot(vm.intern(fmt::format("filler{}", vm.global_count())));
  }
  ASSERT_TRUE(compile_text(vm, "(def far 1)").has_value());
  ASSERT_GT(vm.global_index().at(vm.intern("far")), kMaxSlotOperand);
  auto compiled = compile_text(vm, "far");
  ASSERT_TRUE(compiled.has_value());
  // Such a name falls back to a by-name read through a constant holding the name.
  EXPECT_EQ(compiled->code, "0000 GetGlobal 0\n0001 Return\n");
  EXPECT_EQ(compiled->constants, "far");
}

// Docs are kept per name. Redefining x replaces "old" with "new", leaving a single entry.
TEST(CompilerGlobals, DocstringsAreRecordedPerName) {
  VM vm(native_table());
  Compiler compiler(vm);
  ASSERT_TRUE(compiler.compile(read_one("(do (def x \"old\" 1) (def x \"new\" 2) (def y \"v\"))")));
  CompilationUnit unit = compiler.finish();
  ASSERT_EQ(unit.docs.size(), 1u);  // (def y "v") has no docstring: "v" is the value
  EXPECT_EQ(unit.docs[0].first, vm.intern("x"));
  EXPECT_EQ(unit.docs[0].second.docstring, "new");
  EXPECT_EQ(unit.docs[0].second.kind, DefKind::Def);
  ASSERT_TRUE(unit.docs[0].second.span.has_value());
  // Byte 20 is where the second def form starts: "(do " is 4 bytes, and the first def runs from 4
  // through its closing paren at 18, followed by a space at 19.
  EXPECT_EQ(unit.docs[0].second.span->start, 20u);  // the defining form
}

// ---- errors ----------------------------------------------------------------------------------

struct ErrorCase {
  // span_start is the byte offset where the error's span begins in source.
  std::string source;
  CompileErrorKind kind;
  std::string display;
  size_t span_start;
};

// Each span points at the element at fault. "(if)" points at the if symbol (byte 1), "(def 1 2)"
// at the bad name (byte 5), and "[1 (unquote x)]" at the unquote form (byte 3). Missing-argument
// errors of def and quote point at the whole form (byte 0).
std::vector<ErrorCase> error_cases() {
  using K = CompileErrorKind;
  std::vector<ErrorCase> cases = {
      {"(if)", K::InvalidSyntax, "invalid syntax: if requires a test expression", 1},
      {"(do 1 (if))", K::InvalidSyntax, "invalid syntax: if requires a test expression", 7},
      {"(def)", K::InvalidSyntax, "invalid syntax: def requires a name and value", 0},
      {"(def x)", K::InvalidSyntax, "invalid syntax: def requires a name and value", 0},
      {"(def 1 2)", K::InvalidSyntax, "invalid syntax: def name must be a symbol", 5},
      {"(quote)", K::InvalidSyntax, "invalid syntax: quote expects exactly 1 argument", 0},
      {"(quote a b)", K::InvalidSyntax, "invalid syntax: quote expects exactly 1 argument", 0},
      {"[1 (unquote x)]", K::InvalidSyntax, "invalid syntax: unquote outside of syntax-quote", 3},
      {"(unquote-splicing x)", K::InvalidSyntax,
       "invalid syntax: unquote-splicing outside of syntax-quote", 0},
      {call_with_args("f", 256), K::InvalidSyntax, "invalid syntax: too many arguments (max 255)",
       0},
      {call_with_args("+", 256), K::InvalidSyntax, "invalid syntax: too many arguments (max 255)",
       0},
      {call_with_args("first", 256), K::InvalidSyntax,
       "invalid syntax: too many arguments (max 255)", 0},
      {call_with_args("e/op", 256), K::InvalidSyntax,
       "invalid syntax: too many arguments (max 255)", 0},
      // defdata points at the element at fault (the head when the type name is missing).
      {"(defdata)", K::InvalidSyntax, "invalid syntax: defdata requires a type name", 1},
      {"(defdata \"T\" (A))", K::InvalidSyntax, "invalid syntax: defdata name must be a symbol", 9},
      {"(defdata T A)", K::InvalidSyntax,
       "invalid syntax: variant spec must be a list like (Name [field1 field2])", 11},
      {"(defdata T (A) ())", K::InvalidSyntax, "invalid syntax: empty variant spec", 15},
      {"(defdata T (\"A\"))", K::InvalidSyntax, "invalid syntax: variant name must be a symbol",
       12},
      {"(defdata T (A x))", K::InvalidSyntax, "invalid syntax: variant fields must be a vector", 14},
      {"(defdata T (A [x 1]))", K::InvalidSyntax, "invalid syntax: field name must be a symbol",
       17},
  };
  // Wrapped in a do so the span must land inside a nested form: byte 16 is the parameter b, which
  // is not a vector.
  cases.push_back({"(do (defmacro a b))", K::InvalidSyntax,
                   "invalid syntax: defmacro parameters must be a vector", 16});
  // Both macroexpand names yield the same message, which names macroexpand. Byte 4 is the start of
  // the inner form.
  for (const char* name : {"macroexpand", "macroexpand-1"}) {
    cases.push_back({fmt::format("(do ({} a b))", name), K::InvalidSyntax,
                     "invalid syntax: macroexpand expects exactly 1 argument", 4});
  }
  cases.push_back({"(do (syntax-quote a b))", K::InvalidSyntax,
                   "invalid syntax: syntax-quote expects exactly 1 argument", 4});
  return cases;
}

// Each case gets a new VM, and every failing compile must report a span as well as its kind and
// text.
TEST(CompilerErrors, KindDisplayAndSpan) {
  for (const ErrorCase& c : error_cases()) {
    VM vm(native_table());
    auto compiled = compile_text(vm, c.source);
    ASSERT_FALSE(compiled.has_value()) << c.source.substr(0, 60);
    EXPECT_EQ(compiled.error().kind(), c.kind) << c.source.substr(0, 60);
    EXPECT_EQ(compiled.error().display(), c.display) << c.source.substr(0, 60);
    ASSERT_TRUE(compiled.error().span().has_value()) << c.source.substr(0, 60);
    EXPECT_EQ(compiled.error().span()->start, c.span_start) << c.source.substr(0, 60);
  }
}

// The hint is a variant. get_if yields null unless it holds the UseInstead alternative, and the
// ASSERT_NE stops the test before that pointer is used.
TEST(CompilerErrors, DefNameHint) {
  VM vm(native_table());
  auto compiled = compile_text(vm, "(def \"x\" 1)");
  ASSERT_FALSE(compiled.has_value());
  ASSERT_TRUE(compiled.error().hint().has_value());
  const auto* hint = std::get_if<Hint::UseInstead>(&*compiled.error().hint());
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->form, "def expects (def name value)");
}

// The hint depends on the pattern's head. A symbol that is not a known constructor is named in the
// text. A non-symbol head gets generic wording, which says "match patterns" inside match and "list
// patterns" in a fn parameter vector.
TEST(CompilerErrors, ListPatternHintsNameTheConstructor) {
  const std::string known =
      "`foo` is not a known variant constructor — define it with (defdata Type (foo [...]))";
  const std::pair<const char*, std::string> cases[] = {
      {"(match x (foo y) 1)", known},
      {"((fn [(foo y)] 1) 2)", known},
      {"(match x (1 y) 1)",
       "match patterns like (Foo x) require Foo to be a variant constructor defined via defdata"},
      {"((fn [(1 y)] 1) 2)",
       "list patterns like (Foo x) require Foo to be a variant constructor defined via defdata"},
  };
  for (const auto& [source, text] : cases) {
    VM vm(native_table());
    auto compiled = compile_text(vm, source);
    ASSERT_FALSE(compiled.has_value()) << source;
    ASSERT_TRUE(compiled.error().hint().has_value()) << source;
    const auto* hint = std::get_if<Hint::UseInstead>(&*compiled.error().hint());
    ASSERT_NE(hint, nullptr) << source;
    EXPECT_EQ(hint->form, text) << source;
  }
}

// In "(fn [a [b a]] a)" the first a is at byte 5 and the repeat at byte 10. The error's own span
// is the repeat, and the related note points back at the first.
TEST(CompilerErrors, DuplicateParameterPointsAtTheFirstUse) {
  VM vm(native_table());
  auto compiled = compile_text(vm, "(fn [a [b a]] a)");
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().display(), "duplicate parameter: a");
  EXPECT_EQ(compiled.error().span()->start, 10u);
  ASSERT_EQ(compiled.error().related().size(), 1u);
  EXPECT_EQ(compiled.error().related()[0].span.start, 5u);
  EXPECT_EQ(compiled.error().related()[0].message, "first defined here");
}

// 255 arguments is the largest accepted count, both for a generic Call and for a call compiled to
// CallNative.
TEST(CompilerErrors, MaximumArgumentCountIsAccepted) {
  VM vm(native_table());
  auto compiled = compile_text(vm, call_with_args("f", 255));
  ASSERT_TRUE(compiled.has_value());
  EXPECT_NE(compiled->code.find("Call 255\n"), std::string::npos);
  auto native = compile_text(vm, call_with_args("list", 255));
  ASSERT_TRUE(native.has_value());
  EXPECT_NE(native->code.find("CallNative 76 255\n"), std::string::npos);
}

// Literals of 65536 elements: the count operand is 16 bits. The elements are distinct so that
// the constant pool is exactly full, which is allowed.
TEST(CompilerErrors, CollectionLiteralsTooLarge) {
  // Builds n distinct integers, or for a map n key-value pairs where each key equals its value.
  // Both halves of a pair share one constant, so every shape uses exactly n pool entries.
  auto numbers = [](size_t n, bool pairs) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
      out += pairs ? fmt::format("{0} {0} ", i) : fmt::format("{} ", i);
    return out;
  };
  // One element past the limit, so each literal must fail with its own "too large" text and point
  // at the literal's start.
  const size_t n = kMaxLiteralElements + 1;
  const std::pair<std::string, std::string> cases[] = {
      {fmt::format("[{}]", numbers(n, false)), "invalid syntax: vector too large"},
      {fmt::format("{{{}}}", numbers(n, true)), "invalid syntax: map too large"},
      {fmt::format("#{{{}}}", numbers(n, false)), "invalid syntax: set too large"},
  };
  for (const auto& [source, display] : cases) {
    VM vm(native_table());
    auto compiled = compile_text(vm, source);
    ASSERT_FALSE(compiled.has_value()) << display;
    EXPECT_EQ(compiled.error().display(), display);
    ASSERT_TRUE(compiled.error().span().has_value());
    EXPECT_EQ(compiled.error().span()->start, 0u);
  }
  VM vm(native_table());
  // At exactly kMaxLiteralElements the vector compiles, and its count operand is printed as 65535.
  auto largest = compile_text(vm, fmt::format("[{}]", numbers(kMaxLiteralElements, false)));
  ASSERT_TRUE(largest.has_value());
  EXPECT_NE(largest->code.find("MakeVector 65535\n"), std::string::npos);
}

// Writes kMaxConstants + 1 distinct integers, 0 through kMaxConstants, so only the last one
// overflows the pool.
TEST(CompilerErrors, ConstantPoolOverflow) {
  std::string source = "(do";
  for (size_t i = 0; i <= kMaxConstants; ++i) source += fmt::format(" {}", i);
  source += ")";
  VM vm(native_table());
  auto compiled = compile_text(vm, source);
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().kind(), CompileErrorKind::TooManyConstants);
  EXPECT_EQ(compiled.error().display(), "too many constants (max 65536)");
  ASSERT_TRUE(compiled.error().span().has_value());  // the literal that did not fit
  // The source ends with "65536)", so the literal that did not fit starts six bytes before the
  // end: size − 1 − 5.
  EXPECT_EQ(compiled.error().span()->start, source.size() - 1 - std::string("65536").size());
}

TEST(CompilerErrors, JumpTooFar) {
  // Each 0 of the branch is Const + Pop: 2 words, past the signed 16-bit offset range.
  std::string branch = "(do";
  // Adding ten numbers beyond half of kMaxJumpOffset makes the branch's jump span more than
  // kMaxJumpOffset words.
  for (int i = 0; i < kMaxJumpOffset / 2 + 10; ++i) branch += " 0";
  branch += ")";
  VM vm(native_table());
  auto compiled = compile_text(vm, "(if true " + branch + ")");
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().display(), "invalid syntax: jump too far");
  ASSERT_TRUE(compiled.error().span().has_value());
  // The error points at the if form, at byte 0, whose jump could not be patched.
  EXPECT_EQ(compiled.error().span()->start, 0u);
}

// These values have no source syntax, so they can only reach the compiler as host-built forms. The
// optic case is nested inside a do, showing the check applies to subforms too. One VM serves all
// cases because none of them compiles.
TEST(CompilerErrors, ValuesWithoutSourceFormAreUnsupported) {
  VM vm(native_table());
  const std::pair<Value, std::string> cases[] = {
      {Value::atom(Value::integer(1)), "unsupported expression: atom"},
      {Value::native_fn("first"), "unsupported expression: native-fn"},
      {list({sym("do"), Value::optic(nullptr)}), "unsupported expression: optic"},
      {Value::effect(7, nullptr, OpMap()), "unsupported expression: effect"},
      {list({sym("quote"), Value::atom(Value::nil())}),
       "unsupported expression: cannot quote this value"},
  };
  for (const auto& [form, display] : cases) {
    auto compiled = compile_form(vm, form);
    ASSERT_FALSE(compiled.has_value()) << display;
    EXPECT_EQ(compiled.error().kind(), CompileErrorKind::UnsupportedExpression);
    EXPECT_EQ(compiled.error().display(), display);
  }
}

TEST(CompilerErrors, NamespacedHeadIsNeverAMacroUse) {
  VM vm(native_table());
  // A namespaced head performs an effect operation, whatever macro has its name.
  Compiler compiler(vm);
  // The table makes when a macro name, yet the expected code is a PerformOp with no expansion at
  // all.
  const MacroTable macros{{vm.intern("when"), HeapKey{1, 1}}};
  compiler.set_macros(&macros);
  auto call = compiler.compile(read_one("(x/when true 1)"));
  ASSERT_TRUE(call.has_value()) << call.error().display();
  EXPECT_EQ(disassemble(compiler.finish().prototypes.at(*call)),
            "0000 Const 0\n0001 Const 1\n0002 PerformOp 2 3 2\n0003 Return\n");
}

TEST(CompilerErrors, AFailedCompileDoesNotLeakIntoTheNext) {
  VM vm(native_table());
  Compiler compiler(vm);
  // The failure happens partway through the form, after 1 was already compiled.
  ASSERT_FALSE(compiler.compile(read_one("(do 1 (if))")).has_value());
  auto index = compiler.compile(read_one("7"));
  ASSERT_TRUE(index.has_value());
  CompilationUnit unit = compiler.finish();
  // The failed compile left no prototype behind: finish returns only the one for 7, and its index
  // is valid in that unit.
  ASSERT_EQ(unit.prototypes.size(), 1u);
  EXPECT_EQ(disassemble(unit.prototypes[*index]), "0000 Const 0\n0001 Return\n");
}

// Errors are built directly, so kinds that no shown source triggers also get their display text
// checked.
TEST(CompilerErrors, DisplayTextOfEveryKind) {
  using K = CompileErrorKind;
  const std::pair<CompileError, std::string> cases[] = {
      {CompileError(K::UnsupportedExpression, "atom"), "unsupported expression: atom"},
      {CompileError(K::EmptyList), "empty list"},
      {CompileError(K::InvalidSyntax, "x"), "invalid syntax: x"},
      {CompileError(K::TooManyLocals), "too many locals (max 256)"},
      {CompileError(K::TooManyConstants), "too many constants (max 65536)"},
      {CompileError(K::UndefinedVariable, "v"), "undefined variable: v"},
      {CompileError(K::UndefinedMacro, "m"), "undefined macro: m"},
      {CompileError(K::MacroExpansionError, "e"), "macro expansion error: e"},
      {CompileError(K::InvalidMacroResult, "r"), "invalid macro result: r"},
      {CompileError(K::DuplicateParameter, "a"), "duplicate parameter: a"},
  };
  for (const auto& [error, display] : cases) EXPECT_EQ(error.display(), display);
}

// ---- deep forms ------------------------------------------------------------------------------

TEST(CompilerDepth, FormsAtTheReaderNestingLimitCompile) {
  // Nesting one level below kMaxReaderDepth, each shape wrapped around the literal 1, must both
  // read and compile.
  const size_t depth = kMaxReaderDepth - 1;
  const std::pair<std::string, std::string> shapes[] = {
      {"[", "]"}, {"(f ", ")"}, {"(if ", ")"}, {"(do ", ")"}, {"(+ 1 ", ")"}, {"(quote ", ")"},
  };
  for (const auto& [open, close] : shapes) {
    std::string source;
    for (size_t i = 0; i < depth; ++i) source += open;
    source += "1";
    for (size_t i = 0; i < depth; ++i) source += close;
    VM vm(native_table());
    auto forms = Reader(source).read_all();
    ASSERT_TRUE(forms.has_value()) << open << forms.error().display();
    Compiler compiler(vm);
    auto compiled = compiler.compile(forms->front());
    ASSERT_TRUE(compiled.has_value()) << open << compiled.error().display();
  }
}

// Forms built by a host (or by macros) can nest deeper than the reader allows: the compiler stops
// them with an error instead of recursing on the native stack.
TEST(CompilerDepth, FormsBeyondTheCompileDepthAreRefused) {
  for (const char* head : {"do", "f"}) {
    Value form = Value::integer(1);
    // Nesting 3 × kMaxCompileDepth deep, well past the limit, is built as Values directly so the
    // reader's own limit never applies.
    for (size_t i = 0; i < 3 * kMaxCompileDepth; ++i) form = list({sym(head), form});
    VM vm(native_table());
    Compiler compiler(vm);
    auto compiled = compiler.compile(form);
    ASSERT_FALSE(compiled.has_value()) << head;
    EXPECT_EQ(compiled.error().display(),
              "invalid syntax: form nested too deeply (max 2000 levels)");
  }
}

// ---- FunctionBuilder -------------------------------------------------------------------------

TEST(CompilerFunctionBuilder, ConstantIdentityRule) {
  // The arguments are name, arity and variadic flag, as FinishCarriesEveryField shows.
  // add_constant returns a pool index.
  FunctionBuilder fb(std::nullopt, 0, false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Step {
    VMValue value;
    uint16_t index;
  };
  // A value reuses an earlier index only when it is identical. Equal tagged values match, as with
  // 1/2, nil and heap ref {3,1}. Equal payloads under different tags do not: symbol 5, keyword 5
  // and native 5 get separate slots, as do integer 0 and float 0.0.
  const Step steps[] = {
      {VMValue::floating(0.0), 0},    {VMValue::floating(-0.0), 1},  // -0 is not +0 (1/-0 is -inf)
      {VMValue::floating(nan), 2},    {VMValue::floating(nan), 3},   // NaN never matches
      {VMValue::integer(0), 4},       {VMValue::symbol(5), 5},
      {VMValue::keyword(5), 6},       {VMValue::ratio(1, 2), 7},
      {VMValue::ratio(1, 2), 7},      {VMValue::heap_ref({3, 1}), 8},
      {VMValue::heap_ref({3, 2}), 9}, {VMValue::heap_ref({3, 1}), 8},
      {VMValue::native_fn(5), 10},    {VMValue::boolean(false), 11},
      {VMValue::nil(), 12},           {VMValue::nil(), 12},
      {VMValue::floating(-0.0), 1},   {VMValue::floating(0.0), 0},
  };
  for (const Step& s : steps) {
    auto index = fb.add_constant(s.value);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(*index, s.index) << render(s.value, Heap(), Interner());
  }
  // The sign bits show that slots 0 and 1 keep +0.0 and −0.0 as they were added.
  EXPECT_FALSE(std::signbit(fb.constants()[0].as_float()));
  EXPECT_TRUE(std::signbit(fb.constants()[1].as_float()));
}

TEST(CompilerFunctionBuilder, ConstantPoolHoldsExactly65536) {
  FunctionBuilder fb(std::nullopt, 0, false);
  // Fills all kMaxConstants slots with distinct integers 0 to 65535.
  for (size_t i = 0; i < kMaxConstants; ++i) {
    ASSERT_TRUE(fb.add_constant(VMValue::integer(int64_t(i))).has_value());
  }
  // A full pool still finds existing entries: 65535 is already at index 65535, so only a new value
  // is refused.
  EXPECT_EQ(*fb.add_constant(VMValue::integer(65535)), 65535);  // existing ones are still found
  auto overflow = fb.add_constant(VMValue::integer(-1));
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().kind(), CompileErrorKind::TooManyConstants);
}

// Each declare_local returns a new slot index. A shadowing declaration in an inner scope gets slot
// 1 rather than reusing 0, and find_local returns the innermost binding.
TEST(CompilerFunctionBuilder, LocalsScopesAndTheSlotLimit) {
  FunctionBuilder fb(std::nullopt, 0, false);
  fb.begin_scope();
  EXPECT_EQ(*fb.declare_local(1), 0);
  fb.begin_scope();
  EXPECT_EQ(*fb.declare_local(1), 1);  // shadows
  EXPECT_EQ(*fb.find_local(1), 1);
  fb.end_scope();
  // After the inner scope ends, the name resolves to the outer slot 0 again. The freed slot 1 is
  // not handed out again, so the next local takes slot 2.
  EXPECT_EQ(*fb.find_local(1), 0);
  EXPECT_EQ(*fb.declare_local(2), 2);  // slots are never reused
  EXPECT_FALSE(fb.is_local(3));
  while (fb.local_count() < kMaxLocals) ASSERT_TRUE(fb.declare_local(9).has_value());
  auto overflow = fb.declare_local(9);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().display(), "too many locals (max 256)");
}

// patch_jump writes the distance from the word after the jump to the current end. Here the jump is
// at 0 and two words follow, so the offset is 3 − 1 = 2 and the target is 3.
TEST(CompilerFunctionBuilder, JumpsArePatchedRelativeToTheNextInstruction) {
  FunctionBuilder fb(std::nullopt, 0, false);
  const uint32_t jump = fb.emit_jump(OpCode::JumpIfTrue);
  fb.emit(OpCode::Dup);
  fb.emit(OpCode::Pop);
  ASSERT_TRUE(fb.patch_jump(jump).has_value());
  EXPECT_EQ(disassemble(fb.code()), "0000 JumpIfTrue 2 -> 0003\n0001 Dup\n0002 Pop\n");

  FunctionBuilder far(std::nullopt, 0, false);
  const uint32_t far_jump = far.emit_jump(OpCode::Jump);
  for (int i = 0; i < kMaxJumpOffset; ++i) far.emit(OpCode::Dup);
  // Exactly kMaxJumpOffset words after the jump fits, so the limit is inclusive.
  ASSERT_TRUE(far.patch_jump(far_jump).has_value());  // exactly the largest offset
  const uint32_t too_far = far.emit_jump(OpCode::Jump);
  // One word more than the limit between this jump and the end makes patching fail.
  for (int i = 0; i <= kMaxJumpOffset; ++i) far.emit(OpCode::Dup);
  auto patched = far.patch_jump(too_far);
  ASSERT_FALSE(patched.has_value());
  EXPECT_EQ(patched.error().display(), "invalid syntax: jump too far");
}

// record_span attaches to the next emitted instruction. The span is recorded before Const, so it
// is stored at index 0.
TEST(CompilerFunctionBuilder, FinishCarriesEveryField) {
  FunctionBuilder fb(InternKey{42}, 2, true);
  fb.begin_scope();
  ASSERT_TRUE(fb.declare_local(1).has_value());
  ASSERT_TRUE(fb.declare_local(2).has_value());
  ASSERT_TRUE(fb.add_upvalue({UpvalueDesc::Kind::Upvalue, 3}, /*reuse=*/true).has_value());
  fb.record_span(Span{4, 9, 1, 2, 7});
  fb.emit_const(*fb.add_constant(VMValue::integer(5)));
  // A nullopt span is not recorded, so Return gets no entry and spans keeps size 1.
  fb.record_span(std::nullopt);  // no span, no entry
  fb.emit(OpCode::Return);
  auto proto = std::move(fb).finish();
  ASSERT_TRUE(proto.has_value());
  EXPECT_EQ(proto->name, InternKey{42});
  EXPECT_EQ(proto->arity, 2);
  EXPECT_TRUE(proto->is_variadic);
  EXPECT_EQ(proto->locals, 2);
  // locals counts the two declared slots, and upvalues counts the one added descriptor.
  EXPECT_EQ(proto->upvalues, 1);
  EXPECT_EQ(proto->upvalue_desc, (std::vector<UpvalueDesc>{{UpvalueDesc::Kind::Upvalue, 3}}));
  EXPECT_EQ(proto->constants, std::vector<VMValue>{VMValue::integer(5)});
  ASSERT_EQ(proto->spans.size(), 1u);
  EXPECT_EQ(proto->spans[0].first, 0u);
  EXPECT_EQ(proto->spans[0].second, (BcSpan{4, 9, 1, 2, 7}));
}

// ---- name resolution -------------------------------------------------------------------------

// Builders for (fn [a] (fn [] ... )) nested `levels` deep below a top-level function, with `a`
// (key 1) a local of the outermost fn.
std::vector<FunctionBuilder> nested_functions(size_t levels) {
  // fns[0] is the top level and fns[1] is the fn that owns a in slot 0. levels − 1 empty functions
  // follow, and the last builder is the innermost, where resolution starts.
  std::vector<FunctionBuilder> fns;
  fns.emplace_back(std::nullopt, 0, false);  // top level
  fns.emplace_back(std::nullopt, 1, false);
  fns.back().begin_scope();
  EXPECT_TRUE(fns.back().declare_local(1).has_value());
  for (size_t i = 1; i < levels; ++i) {
    fns.emplace_back(std::nullopt, 0, false);
    fns.back().begin_scope();
  }
  return fns;
}

// resolve_symbol searches from the innermost builder outward. A capture adds a descriptor at each
// level: the owner's direct child records (Local, slot), and each deeper function records
// (Upvalue, parent's index).
TEST(CompilerResolve, LocalsUpvaluesAndGlobals) {
  using Kind = Resolution::Kind;
  using UK = UpvalueDesc::Kind;
  {  // (fn [a] a): a local
    auto fns = nested_functions(1);
    auto r = resolve_symbol(fns, 1);
    EXPECT_EQ(r->kind, Kind::Local);
    EXPECT_EQ(r->index, 0);
    EXPECT_EQ(resolve_symbol(fns, 2)->kind, Kind::Global);
  }
  {  // (fn [a] (fn [] a)): captured directly, once however often it is read
    auto fns = nested_functions(2);
    auto r = resolve_symbol(fns, 1);
    EXPECT_EQ(r->kind, Kind::Upvalue);
    EXPECT_EQ(r->index, 0);
    // Resolving the same name again returns the existing upvalue instead of appending a second
    // one.
    EXPECT_EQ(resolve_symbol(fns, 1)->index, 0);
    EXPECT_EQ(fns[2].upvalues(), (std::vector<UpvalueDesc>{{UK::Local, 0}}));
  }
  {  // (fn [a] (fn [] (fn [] a))): threaded through the middle function
    auto fns = nested_functions(3);
    auto r = resolve_symbol(fns, 1);
    EXPECT_EQ(r->kind, Kind::Upvalue);
    EXPECT_EQ(r->index, 0);
    EXPECT_EQ(fns[2].upvalues(), (std::vector<UpvalueDesc>{{UK::Local, 0}}));
    EXPECT_EQ(fns[3].upvalues(), (std::vector<UpvalueDesc>{{UK::Upvalue, 0}}));
    EXPECT_EQ(resolve_symbol(fns, 1)->index, 0);  // found again, not appended
    EXPECT_EQ(fns[3].upvalues().size(), 1u);
  }
  {  // (fn [a] (fn [] (fn [] (fn [] (fn [] a))))): the capture is threaded through every level
    auto fns = nested_functions(5);
    auto r = resolve_symbol(fns, 1);
    EXPECT_EQ(r->kind, Kind::Upvalue);
    ASSERT_EQ(fns.size(), 6u);
    EXPECT_EQ(fns[2].upvalues(), (std::vector<UpvalueDesc>{{UK::Local, 0}}));
    for (size_t level = 3; level < 6; ++level) {
      EXPECT_EQ(fns[level].upvalues(), (std::vector<UpvalueDesc>{{UK::Upvalue, 0}}));
    }
  }
  {  // (let [a 1] (fn [] a)) at top level: the top-level function's locals are captured too
    // Here the owning function is the top-level builder itself, holding a let local. Its child
    // still captures it as a Local.
    std::vector<FunctionBuilder> fns;
    fns.emplace_back(std::nullopt, 0, false);
    fns.back().begin_scope();
    ASSERT_TRUE(fns.back().declare_local(1).has_value());
    fns.emplace_back(std::nullopt, 0, false);
    auto r = resolve_symbol(fns, 1);
    EXPECT_EQ(r->kind, Kind::Upvalue);
    EXPECT_EQ(fns[1].upvalues(), (std::vector<UpvalueDesc>{{UK::Local, 0}}));
  }
}

TEST(CompilerResolve, UpvaluePositionsAreLimited) {
  // fns[1] declares kMaxLocals locals, and the function nested inside it captures every one of
  // them.
  std::vector<FunctionBuilder> fns;
  fns.emplace_back(std::nullopt, 0, false);
  fns.emplace_back(std::nullopt, 0, false);
  fns.back().begin_scope();
  for (InternKey name = 1; name <= kMaxLocals; ++name) {
    ASSERT_TRUE(fns.back().declare_local(name).has_value());
  }
  fns.emplace_back(std::nullopt, 0, false);
  for (InternKey name = 1; name <= kMaxLocals; ++name) {
    ASSERT_TRUE(resolve_symbol(fns, name).has_value());
  }
  // 256 captures: every position still fits its byte, and the next one is refused.
  EXPECT_EQ(fns.back().upvalues().size(), kMaxUpvalues);
  // The 256th capture has index 255, the largest value its byte operand can hold.
  EXPECT_EQ(fns.back().upvalues().back().index, 255);
  FunctionBuilder& inner = fns.back();
  // reuse=false asks for a new entry even if one matches, so this request can only fail on the
  // limit.
  auto overflow = inner.add_upvalue({UpvalueDesc::Kind::Upvalue, 0}, /*reuse=*/false);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().display(), "invalid syntax: too many upvalues");
}

// ---- disassembler ----------------------------------------------------------------------------

TEST(Disasm, OneLinePerInstructionInEveryOperandFormat) {
  // encode places byte operands after the opcode. encode_u16 packs a 16-bit operand, plus an
  // optional byte. uint16_t(-2) reads back as a signed −2 for Jump, so the target is 3 + 1 − 2 =
  // 2. 0x1234 prints in decimal as 4660.
  const std::vector<uint32_t> code = {
      encode(OpCode::Pop),
      encode(OpCode::GetLocal, 7),
      encode_u16(OpCode::Const, 0x1234),
      encode_u16(OpCode::Jump, uint16_t(-2)),
      encode_u16(OpCode::CallNative, 300, 4),
      encode(OpCode::PerformOp, 1, 2, 3),
      kOpcodeCount,
      0xFF,
  };
  EXPECT_EQ(disassemble(code),
            "0000 Pop\n"
            "0001 GetLocal 7\n"
            "0002 Const 4660\n"
            "0003 Jump -2 -> 0002\n"
            "0004 CallNative 300 4\n"
            "0005 PerformOp 1 2 3\n"
            "0006 <invalid opcode 63>\n"
            "0007 <invalid opcode 255>\n");
}

TEST(Disasm, EveryOpcodeHasItsName) {
  // Each opcode below kOpcodeCount, encoded with zero operands, disassembles to a line that starts
  // with its name from kOpcodeInfo.
  for (uint8_t op = 0; op < kOpcodeCount; ++op) {
    const std::string line = disassemble_instruction(encode(OpCode(op)), 0);
    EXPECT_EQ(line.substr(0, kOpcodeInfo[op].name.size()), kOpcodeInfo[op].name);
  }
}

TEST(Disasm, StackEffects) {
  // Effects are net changes in stack height. Call 3 pops three arguments and the callee, then
  // pushes one result, giving −3. CallNative 2 gives −1 and CallNative 0 gives +1. MakeMap 2 pops
  // four values for two entries and pushes the map. Return and MakeVariant report none.
  const std::pair<uint32_t, std::optional<int>> cases[] = {
      {encode(OpCode::Const), 1},
      {encode(OpCode::SetLocal, 3), -1},
      {encode(OpCode::Call, 3), -3},
      {encode_u16(OpCode::CallNative, 9, 2), -1},
      {encode_u16(OpCode::CallNative, 9, 0), 1},
      {encode_u16(OpCode::MakeVector, 4), -3},
      {encode_u16(OpCode::MakeMap, 2), -3},
      {encode_u16(OpCode::MakeList, 0), 1},
      {encode_u16(OpCode::MakeClosure, 5, 2), -1},
      {encode(OpCode::PerformOp, 0, 1, 2), -1},
      {encode(OpCode::Return), std::nullopt},
      {encode_u16(OpCode::MakeVariant, 1, 0), std::nullopt},
  };
  for (const auto& [word, effect] : cases) {
    EXPECT_EQ(stack_effect(*decode(word)), effect) << disassemble_instruction(word, 0);
  }
}

// ---- end to end ------------------------------------------------------------------------------

// Compiles each form of `source`, installs the unit the way the runtime does, and runs it.
Result<VMValue, std::string> eval(VM& vm, std::string_view source) {
  // Each form gets its own Compiler and unit. install_code moves the unit's heap and prototypes
  // into the VM and returns their installed handles, and the compile-time index picks the form's
  // prototype among them.
  auto forms = Reader(source).read_all();
  if (!forms) return fail(forms.error().display());
  VMValue last;
  for (const Value& form : *forms) {
    Compiler compiler(vm);
    auto index = compiler.compile(form);
    if (!index) return fail(index.error().display());
    CompilationUnit unit = compiler.finish();
    auto installed = vm.install_code(std::move(unit.heap), std::move(unit.prototypes));
    if (!installed) return fail(installed.error());
    // Docs are merged after installation, and the prototype then runs with no arguments. Any read,
    // compile, install or run failure is returned as display text.
    vm.merge_docs(std::move(unit.docs));
    auto result = vm.run((*installed)[*index], {});
    if (!result) return fail(result.error().display());
    // Later forms see the globals of earlier ones because they share the VM. Only the last form's
    // value is returned.
    last = *result;
  }
  return last;
}

TEST(CompilerRun, FormsEvaluate) {
  const std::pair<const char*, VMValue> cases[] = {
      {"(if false 1 2)", VMValue::integer(2)},
      {"(if nil 1)", VMValue::nil()},
      {"(if true)", VMValue::nil()},
      {"(do)", VMValue::nil()},
      {"(do 1 2)", VMValue::integer(2)},
      {"(if 0 1 2)", VMValue::integer(1)},  // only nil and false are false
      {"(if (if nil false 0) (do 3 4) 5)", VMValue::integer(4)},
      {"(def x 5) [x] x", VMValue::integer(5)},
      {"(def x \"doc\" 5) x", VMValue::integer(5)},
      {"(do (if false (def a 1)) (def b 2) (def c 3) b)", VMValue::integer(2)},
      {"(do (if false (def a 1)) (def b 2) (def c 3) c)", VMValue::integer(3)},
  };
  // A new VM per case, but several forms in one source share it, as in "(def x 5) [x] x".
  for (const auto& [source, expected] : cases) {
    VM vm(native_table());
    auto result = eval(vm, source);
    ASSERT_TRUE(result.has_value()) << source << ": " << result.error();
    EXPECT_EQ(*result, expected) << source;
  }
}

TEST(CompilerRun, ADefThatNeverRanLeavesItsNameUndefined) {
  VM vm(native_table());
  // The def of a inside the false branch reserved a slot but never ran, so a later read of a fails
  // at run time.
  ASSERT_TRUE(eval(vm, "(do (if false (def a 1)) (def b 2) b)").has_value());
  auto a = eval(vm, "a");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "Undefined variable: a");
  // The same holds inside one form: d has a slot but no value when the do reads it.
  auto inside = eval(vm, "(do (if false (def d 1)) d)");
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error(), "Undefined variable: d");
}

TEST(CompilerRun, QuotedDataSurvivesInstallation) {
  VM vm(native_table());
  auto result = eval(vm, "'(a ns/b [1 \"two\" {:k #{3}}])");
  ASSERT_TRUE(result.has_value()) << result.error();
  // The installed list is converted back into a reader Value and must equal the form read from the
  // same text. Nested namespaced symbols, vectors, strings, maps and sets all survive
  // installation.
  auto back = vmvalue_to_value(*result, vm.heap(), vm.interner());
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, read_one("(a ns/b [1 \"two\" {:k #{3}}])"));
  auto text = eval(vm, "\"hi\"");
  ASSERT_TRUE(text.has_value()) << text.error();
  // A string literal comes back as a heap reference into the VM's heap after installation, holding
  // the original text.
  ASSERT_NE(vm.heap().get_as<std::string>(*text), nullptr);
  EXPECT_EQ(*vm.heap().get_as<std::string>(*text), "hi");
}

}  // namespace
}  // namespace lv
