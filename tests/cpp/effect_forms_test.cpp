// Effect forms: golden disassembly of effect, perform, both forms of with-handler, handler
// functions and namespaced operation calls (every prototype also passes the VM's verifier, and
// every region ends where the VM will look for its end); the syntax errors with their spans; the
// byte-sized limits that must fail instead of wrapping; and regions never in tail position.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler.hpp"
#include "reader/reader.hpp"
#include "stdlib/natives.hpp"
#include "vm/disasm.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// ---- helpers ---------------------------------------------------------------------------------

std::string render_constant(const VMValue& v, const Heap& heap, const Interner& names) {
  if (v.is(VMTag::Nil)) return "nil";
  if (v.is(VMTag::Int)) return std::to_string(v.as_int());
  if (v.is(VMTag::Symbol)) return std::string(names.resolve(v.as_name()));
  if (const auto* s = heap.get_as<std::string>(v)) return fmt::format("\"{}\"", *s);
  return "<other>";
}

struct Compiled {
  CompilationUnit unit;
  uint32_t top = 0;
  std::string code;       // the top-level prototype's disassembly
  std::string constants;  // its constants, space-separated

  const Prototype& top_proto() const { return unit.prototypes.at(top); }
};

Result<Compiled, CompileError> compile_text(VM& vm, std::string_view source) {
  auto forms = Reader(source).read_all();
  EXPECT_TRUE(forms && forms->size() == 1) << source.substr(0, 60);
  Compiler compiler(vm);
  const uint32_t top = LV_TRY(compiler.compile(forms->front()));
  Compiled out{compiler.finish(), top, "", ""};
  out.code = disassemble(out.top_proto());
  for (const VMValue& c : out.top_proto().constants) {
    if (!out.constants.empty()) out.constants += ' ';
    out.constants += render_constant(c, out.unit.heap, vm.interner());
  }
  return out;
}

// What the VM relies on in every prototype the compiler makes: it verifies, it records no
// handler table, it never resumes or tail-calls, and each PushHandler's region ends just after
// its own PopHandler. Empty when all hold.
std::string region_contract_violation(Prototype proto, size_t prototype_count) {
  if (auto verified = proto.verify(prototype_count); !verified) return verified.error();
  if (!proto.handlers.empty()) return "handler table recorded";
  std::vector<uint32_t> open;
  for (uint32_t ip = 0; ip < proto.code.size(); ++ip) {
    const Instruction ins = *decode(proto.code[ip]);
    if (ins.op == OpCode::Resume) return fmt::format("Resume at {}", ip);
    if (ins.op == OpCode::TailCall) return fmt::format("TailCall at {}", ip);
    if (ins.op == OpCode::PushHandler) open.push_back(ip);
    if (ins.op == OpCode::PopHandler) {
      if (open.empty()) return fmt::format("unmatched PopHandler at {}", ip);
      const uint32_t end = proto.handled_region_end(open.back());
      if (end != ip + 1) return fmt::format("region from {} ends at {}, not {}", open.back(), end, ip + 1);
      open.pop_back();
    }
  }
  if (!open.empty()) return "unclosed region";
  return "";
}

// "{open} 0 1 ... n-1{close}", each number preceded by `prefix`.
std::string numbered(std::string_view open, size_t n, std::string_view close,
                     std::string_view prefix = "") {
  std::string out(open);
  for (size_t i = 0; i < n; ++i) out += fmt::format(" {}{}", prefix, i);
  return out + std::string(close);
}

std::string repeated(std::string_view text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

// ---- golden disassembly ----------------------------------------------------------------------

struct GoldenCase {
  const char* source;
  const char* code;
  const char* constants;
};

const GoldenCase kGolden[] = {
    // effect: a name/arity vector handed to __make_effect__
    {"(effect (read []) (write [x]))",
     "0000 Const 0\n0001 Const 1\n0002 Const 2\n0003 Const 3\n0004 MakeVector 4\n"
     "0005 GetGlobal 4\n0006 Call 1\n0007 Return\n",
     "read 0 write 1 __make_effect__"},
    {"(effect)", "0000 MakeVector 0\n0001 GetGlobal 0\n0002 Call 1\n0003 Return\n",
     "__make_effect__"},
    {"(effect (tick))",
     "0000 Const 0\n0001 Const 1\n0002 MakeVector 2\n0003 GetGlobal 2\n0004 Call 1\n0005 Return\n",
     "tick 0 __make_effect__"},
    // the second element is not a vector: arity 0, the rest ignored
    {"(effect (log \"text\" [a b]))",
     "0000 Const 0\n0001 Const 1\n0002 MakeVector 2\n0003 GetGlobal 2\n0004 Call 1\n0005 Return\n",
     "log 0 __make_effect__"},
    {"(effect (put [k v] \"doc\" extra))",
     "0000 Const 0\n0001 Const 1\n0002 MakeVector 2\n0003 GetGlobal 2\n0004 Call 1\n0005 Return\n",
     "put 2 __make_effect__"},
    // perform: arguments, then the effect by name
    {"(perform E)", "0000 Perform 0 0\n0001 Return\n", "E"},
    {"(perform E 1 (f 2))",
     "0000 Const 0\n0001 Const 1\n0002 GetGlobal 2\n0003 Call 1\n0004 Perform 3 2\n0005 Return\n",
     "1 2 f E"},
    {"(perform ns/E 1)", "0000 Const 0\n0001 Perform 1 1\n0002 Return\n", "1 E"},
    // namespaced calls: PerformOp with the effect and operation as symbol constants
    {"(console/print \"x\")", "0000 Const 0\n0001 PerformOp 1 2 1\n0002 Return\n",
     "\"x\" console print"},
    {"(E/op)", "0000 PerformOp 0 1 0\n0001 Return\n", "E op"},
    {"(E/op 1 (E/op 2))",
     "0000 Const 0\n0001 Const 1\n0002 PerformOp 2 3 1\n0003 PerformOp 2 3 2\n0004 Return\n",
     "1 2 E op"},
    // with-handler, short form: the handler, PushHandler, the region, PopHandler
    {"(with-handler E h)",
     "0000 GetGlobal 0\n0001 PushHandler 1\n0002 Const 2\n0003 PopHandler\n0004 Return\n",
     "h E nil"},
    {"(with-handler E h 1 (perform E))",
     "0000 GetGlobal 0\n0001 PushHandler 1\n0002 Const 2\n0003 Pop\n0004 Perform 1 0\n"
     "0005 PopHandler\n0006 Return\n",
     "h E 1"},
    {"(with-handler E nil (with-handler F {} 1))",
     "0000 Const 0\n0001 PushHandler 1\n0002 MakeMap 0\n0003 PushHandler 2\n0004 Const 3\n"
     "0005 PopHandler\n0006 PopHandler\n0007 Return\n",
     "nil E F 1"},
    // the effect is named, never resolved as a local
    {"(let [e 1] (with-handler e h e))",
     "0000 Const 0\n0001 SetLocal 0\n0002 GetGlobal 1\n0003 PushHandler 2\n0004 GetLocal 0\n"
     "0005 PopHandler\n0006 Return\n",
     "1 h e"},
    // with-handler, clause form: a map from operation name to handler closure
    {"(with-handler [E] :handle (ask [k] (k 1)))",
     "0000 Const 0\n0001 MakeClosure 0 0\n0002 MakeMap 1\n0003 PushHandler 1\n0004 Const 2\n"
     "0005 PopHandler\n0006 Return\n",
     "ask E nil"},
    {"(with-handler [E] 1 x :handle (a [k] 1) (b [v k] 2))",
     "0000 Const 0\n0001 MakeClosure 0 0\n0002 Const 1\n0003 MakeClosure 1 0\n0004 MakeMap 2\n"
     "0005 PushHandler 2\n0006 Const 3\n0007 Pop\n0008 GetGlobal 4\n0009 PopHandler\n"
     "0010 Return\n",
     "a b E 1 x"},
    // every :handle is a separator: the same code as above
    {"(with-handler [E] 1 x :handle (a [k] 1) :handle (b [v k] 2))",
     "0000 Const 0\n0001 MakeClosure 0 0\n0002 Const 1\n0003 MakeClosure 1 0\n0004 MakeMap 2\n"
     "0005 PushHandler 2\n0006 Const 3\n0007 Pop\n0008 GetGlobal 4\n0009 PopHandler\n"
     "0010 Return\n",
     "a b E 1 x"},
    // a handler capturing locals of the enclosing function
    {"(let [n 1 m 2] (with-handler [E] n :handle (ask [k] (k m n))))",
     "0000 Const 0\n0001 SetLocal 0\n0002 Const 1\n0003 SetLocal 1\n0004 Const 2\n"
     "0005 GetLocal 1\n0006 GetLocal 0\n0007 MakeClosure 0 2\n0008 MakeMap 1\n"
     "0009 PushHandler 3\n0010 GetLocal 0\n0011 PopHandler\n0012 Return\n",
     "1 2 ask E"},
};

TEST(EffectFormsGolden, DisassemblyConstantsAndRegionContract) {
  for (const GoldenCase& c : kGolden) {
    VM vm(native_table());
    auto compiled = compile_text(vm, c.source);
    ASSERT_TRUE(compiled.has_value()) << c.source << ": " << compiled.error().display();
    EXPECT_EQ(compiled->code, c.code) << c.source;
    EXPECT_EQ(compiled->constants, c.constants) << c.source;
    for (const Prototype& proto : compiled->unit.prototypes) {
      EXPECT_EQ(region_contract_violation(proto, compiled->unit.prototypes.size()), "") << c.source;
    }
  }
}

// Handler functions: anonymous, one parameter per element of the vector (the continuation
// last), locals in parameter order, the body's value returned. A body whose value is always the
// single use of its continuation, (k e), is compiled as e and marked to run in place.
TEST(EffectFormsGolden, HandlerFunctions) {
  struct Case {
    const char* source;
    size_t proto;
    uint8_t arity, locals, upvalues;
    const char* code;
    bool resumes_last;
  };
  const Case cases[] = {
      {"(with-handler [E] :handle (ask [k] (k 1)))", 0, 1, 1, 0, "0000 Const 0\n0001 Return\n",
       true},
      {"(with-handler [E] :handle (ask [prompt k] (let [p prompt] (k p))))", 0, 2, 3, 0,
       "0000 GetLocal 0\n0001 SetLocal 2\n0002 ReturnLocal 2\n0003 Return\n", true},
      {"(with-handler [E] :handle (ask [k] (do (k 1) (k 2))))", 0, 1, 1, 0,
       "0000 Const 0\n0001 GetLocal 0\n0002 Call 1\n0003 Pop\n0004 Const 1\n0005 GetLocal 0\n"
       "0006 Call 1\n0007 Return\n",
       false},
      {"(with-handler [E] :handle (ask [x k] (if x (k 1) 2)))", 0, 2, 2, 0,
       "0000 GetLocal 0\n0001 JumpIfFalse 4 -> 0006\n0002 Const 0\n0003 GetLocal 1\n0004 Call 1\n"
       "0005 Jump 1 -> 0007\n0006 Const 1\n0007 Return\n",
       false},
      {"(with-handler [E] :handle (stop []))", 0, 0, 0, 0, "0000 Const 0\n0001 Return\n", false},
      // & is an ordinary name, and a repeated name shadows the earlier slot
      {"(with-handler [E] :handle (op [& x x] x))", 0, 3, 3, 0,
       "0000 ReturnLocal 2\n0001 Return\n", false},
      {"(with-handler [E] nil :handle (a [k] 1) (b [v k] (let [w v] w)))", 1, 2, 3, 0,
       "0000 GetLocal 0\n0001 SetLocal 2\n0002 ReturnLocal 2\n0003 Return\n", false},
      {"(let [n 1 m 2] (with-handler [E] n :handle (ask [k] (k m n))))", 0, 1, 1, 2,
       "0000 GetUpvalue 0\n0001 GetUpvalue 1\n0002 GetLocal 0\n0003 Call 2\n0004 Return\n",
       false},
      // a parameter pattern: a hidden local, taken apart before the body runs
      {"(with-handler [E] :handle (put [[a b] k] (k a)))", 0, 2, 5, 0,
       "0000 GetLocal 0\n0001 Dup\n0002 SetLocal 2\n0003 GetLocal 2\n0004 Const 0\n"
       "0005 CallNative 0 2\n0006 SetLocal 3\n0007 GetLocal 2\n0008 Const 1\n"
       "0009 CallNative 0 2\n0010 SetLocal 4\n0011 Pop\n0012 ReturnLocal 3\n0013 Return\n",
       true},
      // the continuation's name bound over by a pattern: (k 1) is no resumption
      {"(with-handler [E] :handle (put [{:keys [k]} k] (k 1)))", 0, 2, 3, 0,
       "0000 GetLocal 0\n0001 Dup\n0002 Const 0\n0003 CallNative 8 2\n0004 SetLocal 2\n"
       "0005 Pop\n0006 Const 1\n0007 GetLocal 2\n0008 Call 1\n0009 Return\n",
       false},
      // a macro's expansion may use the continuation where the analysis cannot see it
      {"(do (defmacro the-k [] 'k) (with-handler [E] :handle (ask [k] (do (the-k) (k 1)))))", 0,
       1, 1, 0,
       "0000 GetLocal 0\n0001 Pop\n0002 Const 0\n0003 GetLocal 0\n0004 Call 1\n0005 Return\n",
       false},
      {"(with-handler [E] :handle (ask [k] (do (defmacro the-k [] 'k) (k 1))))", 0, 1, 1, 0,
       "0000 Const 0\n0001 Pop\n0002 Const 1\n0003 GetLocal 0\n0004 Call 1\n0005 Return\n",
       false},
  };
  for (const Case& c : cases) {
    VM vm(native_table());
    auto compiled = compile_text(vm, c.source);
    ASSERT_TRUE(compiled.has_value()) << c.source << ": " << compiled.error().display();
    const Prototype& handler = compiled->unit.prototypes.at(c.proto);
    EXPECT_FALSE(handler.name.has_value()) << c.source;
    EXPECT_FALSE(handler.is_variadic) << c.source;
    EXPECT_EQ(handler.arity, c.arity) << c.source;
    EXPECT_EQ(handler.locals, c.locals) << c.source;
    EXPECT_EQ(handler.upvalues, c.upvalues) << c.source;
    EXPECT_EQ(disassemble(handler), c.code) << c.source;
    EXPECT_EQ(handler.resumes_last, c.resumes_last) << c.source;
  }
}

// Handlers nested in functions and regions nested in handlers: the region contract holds in
// every prototype of the unit.
TEST(EffectFormsGolden, NestedRegionsAndHandlersKeepTheContract) {
  const char* sources[] = {
      "(defn f [x] (with-handler [E] (g x) :handle (ask [k] (with-handler F h (k (perform F))))))",
      "(fn [x] (with-handler E (fn [& a] (last a)) (with-handler [F] (E/op x) :handle (o [k] 1))))",
      "(loop [i 0] (if (< i 3) (recur (with-handler E h (loop [j i] (if (< j 1) (recur 1) j)))) i))",
  };
  for (const char* source : sources) {
    VM vm(native_table());
    auto compiled = compile_text(vm, source);
    ASSERT_TRUE(compiled.has_value()) << source << ": " << compiled.error().display();
    for (const Prototype& proto : compiled->unit.prototypes) {
      EXPECT_EQ(region_contract_violation(proto, compiled->unit.prototypes.size()), "") << source;
    }
  }
}

// ---- errors ----------------------------------------------------------------------------------

struct ErrorCase {
  std::string source;
  std::string display;
  std::string at;  // the error's span starts at the first occurrence of this text
};

std::vector<ErrorCase> error_cases() {
  const std::string named_only =
      "invalid syntax: with-handler requires a named effect; local effects from let bindings are "
      "not supported — use def instead";
  const std::string one_binding =
      "invalid syntax: with-handler effect binding must contain exactly one expression";
  const std::string needs_clause = "invalid syntax: with-handler requires at least one :handle clause";
  const std::string clause_shape =
      "invalid syntax: :handle clause requires (op-name [params] body...)";
  const std::string patterns = "invalid syntax: only simple symbol patterns supported in let bindings";
  return {
      // effect
      {"(effect foo)", "invalid syntax: effect operation must be a list", "foo"},
      {"(effect (a []) [b])", "invalid syntax: effect operation must be a list", "[b]"},
      {"(effect ())", "invalid syntax: empty operation definition", "()"},
      {"(effect (io/read []))", "invalid syntax: operation name must be an unqualified symbol",
       "io/read"},
      {"(effect (\"read\" []))", "invalid syntax: operation name must be an unqualified symbol",
       "\"read\""},
      // perform
      {"(perform)", "invalid syntax: perform requires an effect", "perform"},
      {"(perform \"E\" 1)", "invalid syntax: perform effect must be a symbol", "\"E\""},
      {"(perform (effect) 1)", "invalid syntax: perform effect must be a symbol", "(effect)"},
      // with-handler, both forms
      {"(with-handler)", "invalid syntax: with-handler requires at least effect and body",
       "with-handler"},
      {"(with-handler E)", "invalid syntax: with-handler requires at least effect and body",
       "with-handler"},
      {"(with-handler (effect (ask [])) h body)", named_only, "(effect"},
      {"(with-handler :E h body)", named_only, ":E"},
      {"(with-handler [E F] x :handle (ask [k] 1))", one_binding, "[E F]"},
      {"(with-handler [] x :handle (ask [k] 1))", one_binding, "[]"},
      {"(with-handler [E] x)", needs_clause, "[E]"},
      {"(with-handler [E] x :handle)", needs_clause, "[E]"},
      {"(with-handler [\"E\"] x)", needs_clause, "[\"E\"]"},  // the missing clause is reported first
      {"(with-handler [\"E\"] x :handle (ask [k] 1))", named_only, "\"E\""},
      {"(with-handler [E] x :handle ask)", "invalid syntax: :handle clause must be a list", "ask"},
      {"(with-handler [E] x :handle (a [k] 1) [b])", "invalid syntax: :handle clause must be a list",
       "[b]"},
      {"(with-handler [E] x :handle (ask))", clause_shape, "(ask)"},
      {"(with-handler [E] x :handle ())", clause_shape, "()"},
      {"(with-handler [E] x :handle (\"ask\" [k] 1))",
       "invalid syntax: handler operation name must be a symbol", "\"ask\""},
      {"(with-handler [E] x :handle (ask k 1))", "invalid syntax: handler params must be a vector",
       "k 1"},
      // handler parameters that are no binding pattern
      {"(with-handler [E] x :handle (put [a/b k] 1))", patterns, "a/b"},
      {"(with-handler [E] x :handle (put [[a :b] k] 1))", patterns, ":b"},
      {"(with-handler [E] x :handle (put [1 k] 1))", patterns, "1 k"},
      // a region is never in tail position, so recur cannot leave it past its PopHandler
      {"(loop [i 0] (with-handler E h (recur 1)))",
       "invalid syntax: recur must be in tail position", "(recur"},
      {"(loop [i 0] (with-handler E h 1 (if true (recur 1) 2)))",
       "invalid syntax: recur must be in tail position", "(recur"},
      {"(defn f [i] (with-handler [E] (recur 1) :handle (a [k] 1)))",
       "invalid syntax: recur must be in tail position", "(recur"},
      // a handler function is no recur target, not even of a loop around the region
      {"(loop [i 0] (with-handler [E] 1 :handle (a [k] (recur 1))))",
       "invalid syntax: recur outside of loop", "(recur"},
      // byte-sized operands
      {numbered("(perform E", 256, ")"), "invalid syntax: too many arguments (max 255)", "(perform"},
      {numbered("(E/op", 256, ")"), "invalid syntax: too many arguments (max 255)", "(E/op"},
      {numbered("(effect (op [", 256, "]))", "p"), "invalid syntax: too many parameters (max 255)",
       "[ p0"},
      {numbered("(with-handler [E] x :handle (op [", 256, "] 1))", "p"),
       "invalid syntax: too many parameters (max 255)", "[ p0"},
      // PerformOp names its constants with one byte each
      {numbered("(do", 256, " (E/op))"), "too many constants (max 65536)", "(E/op"},
  };
}

TEST(EffectFormsErrors, DisplayAndSpan) {
  for (const ErrorCase& c : error_cases()) {
    VM vm(native_table());
    auto compiled = compile_text(vm, c.source);
    const std::string shown = c.source.substr(0, 70);
    ASSERT_FALSE(compiled.has_value()) << shown;
    EXPECT_EQ(compiled.error().display(), c.display) << shown;
    ASSERT_TRUE(compiled.error().span().has_value()) << shown;
    EXPECT_EQ(compiled.error().span()->start, c.source.find(c.at)) << shown;
  }
}

TEST(EffectFormsErrors, MostOperandsThatFitAreAccepted) {
  const std::pair<std::string, std::string> cases[] = {
      {numbered("(perform E", 255, ")"), "Perform 255 255\n"},
      {"(E/op" + repeated(" x", 255) + ")", "PerformOp 1 2 255\n"},
      {numbered("(do", 254, " (E/op))"), "PerformOp 254 255 0\n"},  // constants 0..253, E, op
      {numbered("(effect (op [", 255, "]))", "p"), "MakeVector 2\n"},
      {numbered("(with-handler [E] x :handle (op [", 255, "] 1))", "p"), "MakeClosure 0 0\n"},
  };
  for (const auto& [source, expected] : cases) {
    VM vm(native_table());
    auto compiled = compile_text(vm, source);
    ASSERT_TRUE(compiled.has_value()) << source.substr(0, 40) << ": " << compiled.error().display();
    EXPECT_NE(compiled->code.find(expected), std::string::npos) << compiled->code;
  }
  VM vm(native_table());
  auto arity = compile_text(vm, numbered("(effect (op [", 255, "]))", "p"));
  EXPECT_EQ(arity->constants, "op 255 __make_effect__");
  auto handler = compile_text(vm, numbered("(with-handler [E] x :handle (op [", 255, "] 1))", "p"));
  EXPECT_EQ(handler->unit.prototypes.at(0).arity, 255);
}

// A handler closure's capture count travels in MakeClosure's C byte: 255 captures fit, 256 fail.
// Locals are limited to 255 per function too, so the captures come from two enclosing levels.
TEST(EffectFormsErrors, HandlerCaptureLimit) {
  auto source = [](size_t outer, size_t inner) {
    std::string bind_outer = "[", bind_inner = "[", uses = "[";
    for (size_t i = 0; i < outer; ++i) {
      bind_outer += fmt::format(" a{} {}", i, i);
      uses += fmt::format(" a{}", i);
    }
    for (size_t i = 0; i < inner; ++i) {
      bind_inner += fmt::format(" b{} {}", i, i);
      uses += fmt::format(" b{}", i);
    }
    return fmt::format(
        "(let {}] (fn [] (let {}] (with-handler [E] nil :handle (op [k] {}]))))) ",
        bind_outer, bind_inner, uses);
  };
  VM vm(native_table());
  auto fits = compile_text(vm, source(1, 254));
  ASSERT_TRUE(fits.has_value()) << fits.error().display();
  bool found = false;
  for (const Prototype& proto : fits->unit.prototypes) {
    found = found || disassemble(proto).find("MakeClosure 0 255\n") != std::string::npos;
  }
  EXPECT_TRUE(found);
  auto too_many = compile_text(vm, source(2, 254));
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().display(), "invalid syntax: too many upvalues");
}

TEST(EffectFormsErrors, TooManyEffectOperations) {
  std::string source = "(effect";
  for (size_t i = 0; i <= kMaxLiteralElements / 2; ++i) source += " (op)";
  source += ")";
  VM vm(native_table());
  auto compiled = compile_text(vm, source);
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().display(), "invalid syntax: too many effect operations (max 32767)");
}

}  // namespace
}  // namespace lv
