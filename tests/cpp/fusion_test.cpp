// Fused instructions: which runs the compiler marks (never overlapping, never a backward jump
// taken as a return), that marking leaves every word but the lead's opcode byte alone, and that
// an error inside a run is reported where the unfused instruction would report it.
#include "vm/fusion.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/runtime.hpp"
#include "vm/disasm.hpp"

namespace lv {
namespace {

using Op = OpCode;

TEST(Fusion, MarksRunsInPlace) {
  const uint32_t ret = encode(Op::Return);
  const struct {
    const char* what;
    std::vector<uint32_t> code;
    const char* fused;
  } cases[] = {
      {"compare with a constant and branch",
       {encode(Op::GetLocal, 2), encode_u16(Op::Const, 1), encode(Op::Le),
        encode_u16(Op::JumpIfFalse, 0), ret},
       "0000 BranchLeLocalConst 2\n0001 Const 1\n0002 Le\n0003 JumpIfFalse 0 -> 0004\n"
       "0004 Return\n"},
      {"a comparison that is not branched on",
       {encode(Op::GetLocal, 0), encode(Op::GetLocal, 1), encode(Op::Lt), ret},
       "0000 GetLocal 0\n0001 GetLocal 1\n0002 Lt\n0003 Return\n"},
      {"the run starts at the second local",
       {encode(Op::GetLocal, 0), encode(Op::GetLocal, 1), encode_u16(Op::Const, 0), encode(Op::Sub),
        ret},
       "0000 GetLocal 0\n0001 SubLocalConst 1\n0002 Const 0\n0003 Sub\n0004 Return\n"},
      {"three recur stores: the last two join the jump",
       {encode(Op::SetLocal, 0), encode(Op::SetLocal, 1), encode(Op::SetLocal, 2),
        encode_u16(Op::Jump, uint16_t(-4))},
       "0000 SetLocal 0\n0001 SetTwoLocalsJump 1\n0002 SetLocal 2\n0003 Jump -4 -> 0000\n"},
      {"a local then a forward jump to a return",
       {encode(Op::GetLocal, 3), encode_u16(Op::Jump, 1), encode(Op::Pop), ret},
       "0000 ReturnLocal 3\n0001 Jump 1 -> 0003\n0002 Pop\n0003 Return\n"},
      {"a local then a forward jump elsewhere",
       {encode(Op::GetLocal, 3), encode_u16(Op::Jump, 0), encode(Op::Pop), ret},
       "0000 GetLocal 3\n0001 Jump 0 -> 0002\n0002 Pop\n0003 Return\n"},
      {"a local then a backward jump to a return (a collection point)",
       {encode_u16(Op::Jump, 2), ret, encode(Op::GetLocal, 0), encode_u16(Op::Jump, uint16_t(-3))},
       "0000 Jump 2 -> 0003\n0001 Return\n0002 GetLocal 0\n0003 Jump -3 -> 0001\n"},
      {"a run cut off by the end of the code",
       {encode(Op::GetLocal, 0), encode_u16(Op::Const, 0)},
       "0000 GetLocal 0\n0001 Const 0\n"},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> code = c.code;
    fuse_instructions(code);
    EXPECT_EQ(disassemble(code), c.fused) << c.what;
    for (size_t i = 0; i < code.size(); ++i) {
      EXPECT_EQ(code[i] >> 8, c.code[i] >> 8) << c.what << ": operands at " << i;
    }
    const std::vector<uint32_t> once = code;
    fuse_instructions(code);
    EXPECT_EQ(code, once) << c.what << ": marking twice";
  }
}

// The run's own instructions report errors: the span is the comparison's form, the trace the
// function's, and the engine goes on.
TEST(Fusion, ErrorsInsideARunKeepTheirSpanAndTrace) {
  Runtime runtime;
  ASSERT_TRUE(runtime.eval_str("(defn f [n]\n  (if (< n 2) n 0))"));
  auto failed = runtime.eval_str("(f :k)");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Type error: expected numbers");
  const auto& rich = std::get<RichVMError>(failed.error().rep);
  ASSERT_TRUE(rich.span);
  EXPECT_EQ(rich.span->line, 1u);
  EXPECT_EQ(rich.span->col, 6u);
  ASSERT_EQ(rich.stack_trace.size(), 2u);
  EXPECT_EQ(rich.stack_trace[0].name, std::optional<std::string>("f"));
  EXPECT_TRUE(runtime.eval_str("(f 1)"));
}

}  // namespace
}  // namespace lv
