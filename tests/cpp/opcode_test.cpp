// Instruction words: the opcode numbering, encode/decode round trips, refusal of bytes that are not
// opcodes, and the 16-bit operand views with the jump arithmetic they imply.
#include "vm/opcode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace lv {
namespace {

// kOpcodeInfo is indexed by opcode number, so its names must follow exactly this order. An opcode
// inserted or moved anywhere renumbers every later one and fails here.
TEST(OpcodeTest, NumberingIsTheInstructionSetOrder) {
  constexpr std::string_view kNames[] = {"Const",
                                         "Pop",
                                         "Dup",
                                         "GetLocal",
                                         "SetLocal",
                                         "GetUpvalue",
                                         "SetUpvalue",
                                         "GetGlobal",
                                         "SetGlobal",
                                         "DefGlobal",
                                         "Add",
                                         "Sub",
                                         "Mul",
                                         "Div",
                                         "Rem",
                                         "Neg",
                                         "Eq",
                                         "Ne",
                                         "Lt",
                                         "Le",
                                         "Gt",
                                         "Ge",
                                         "Not",
                                         "Jump",
                                         "JumpIfFalse",
                                         "JumpIfTrue",
                                         "Call",
                                         "TailCall",
                                         "Return",
                                         "MakeClosure",
                                         "MakeMultiClosure",
                                         "MakeList",
                                         "MakeVector",
                                         "MakeMap",
                                         "MakeSet",
                                         "PushHandler",
                                         "PopHandler",
                                         "Perform",
                                         "Resume",
                                         "PerformOp",
                                         "CallNative",
                                         "GetGlobalSlot",
                                         "MakeVariant",
                                         "ConjLocal",
                                         "AssocLocal",
                                         "BranchLtLocalConst",
                                         "BranchLeLocalConst",
                                         "BranchGtLocalConst",
                                         "BranchGeLocalConst",
                                         "BranchEqLocalConst",
                                         "BranchLtLocals",
                                         "BranchLeLocals",
                                         "BranchGtLocals",
                                         "BranchGeLocals",
                                         "BranchEqLocals",
                                         "AddLocalConst",
                                         "SubLocalConst",
                                         "AddLocals",
                                         "SubLocals",
                                         "CallGlobal",
                                         "ReturnLocal",
                                         "SetLocalJump",
                                         "SetTwoLocalsJump"};
  // Fails at compile time when an opcode is added without a name in this list.
  static_assert(std::size(kNames) == kOpcodeCount);
  // A uint8_t counter is enough only while kOpcodeCount stays below 256.
  for (uint8_t i = 0; i < kOpcodeCount; ++i) EXPECT_EQ(kOpcodeInfo[i].name, kNames[i]) << int(i);
}

// A word holds four bytes, low to high: opcode, a, b, c. For op 0 with operands {1, 2, 3} the word
// is 256*1 + 65536*2 + 16777216*3 = 50462976.
TEST(OpcodeTest, EncodeDecodeRoundTrip) {
  // Bytes with the top bit set show that no operand is sign-extended into the next byte.
  const uint8_t operands[][3] = {{0, 0, 0}, {1, 2, 3}, {0xFF, 0xFF, 0xFF}, {0x80, 0x00, 0x7F}};
  for (uint8_t op = 0; op < kOpcodeCount; ++op) {
    for (const auto& [a, b, c] : operands) {
      const uint32_t word = encode(OpCode(op), a, b, c);
      EXPECT_EQ(word, op + 256u * a + 65536u * b + 16777216u * c);
      const auto decoded = decode(word);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->op, OpCode(op));
      EXPECT_EQ(decoded->a, a);
      EXPECT_EQ(decoded->b, b);
      EXPECT_EQ(decoded->c, c);
    }
  }
  // encode_u16 puts the low byte of its 16-bit operand in a and the high byte in b: 0x1234 gives a
  // = 0x34 and b = 0x12.
  EXPECT_EQ(encode_u16(OpCode::MakeClosure, 0x1234, 7), encode(OpCode::MakeClosure, 0x34, 0x12, 7));
}

TEST(OpcodeTest, BytesBeyondTheLastOpcodeDoNotDecode) {
  // Only the low byte decides. A low byte of kOpcodeCount or more is refused whatever the operand
  // bytes hold, as the word with operands 1, 2 and 3 shows.
  for (const uint32_t word : {uint32_t{kOpcodeCount}, 255u, 0x01020300u | kOpcodeCount, 0xFFFFFFFFu}) {
    EXPECT_FALSE(decode(word).has_value()) << std::hex << word;
  }
  // The last opcode still decodes, so the bound is exclusive.
  EXPECT_TRUE(decode(kOpcodeCount - 1u).has_value());
}

TEST(OpcodeTest, SixteenBitOperands) {
  // a is the low byte and b is the high byte.
  EXPECT_EQ(arg_u16(0x34, 0x12), 0x1234);
  EXPECT_EQ(arg_u16(0xFF, 0xFF), 0xFFFF);
  // A jump at index j continues at j + 1 + offset: the ip has already passed the jump word.
  const struct {
    uint8_t a, b;
    int16_t offset;
    int target_from_j;
  } jumps[] = {{0xFE, 0xFF, -2, -1}, {0xFF, 0xFF, -1, 0},          {0x00, 0x00, 0, 1},
               {0x05, 0x00, 5, 6},   {0x00, 0x80, -32768, -32767}, {0xFF, 0x7F, 32767, 32768}};
  for (const auto& j : jumps) {
    // arg_i16 reads the same bytes as two's complement: 0x8000 is -32768 and 0x7FFF is 32767. A
    // jump at j can therefore reach from j - 32767 to j + 32768.
    EXPECT_EQ(arg_i16(j.a, j.b), j.offset);
    // An offset of -1 targets the jump word itself, which is an endless loop.
    EXPECT_EQ(1 + arg_i16(j.a, j.b), j.target_from_j);
  }
}

}  // namespace
}  // namespace lv
