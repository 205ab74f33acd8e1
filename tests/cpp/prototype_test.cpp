// Prototype queries and install-time rewrites: span lookup, shifting closure-creation operands
// (never wrapping), remapping heap-reference constants, and the forward scan that finds where a
// handled region ends.
#include "vm/prototype.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "vm/opcode.hpp"

namespace lv {
namespace {

// A span whose start identifies it; the tests compare only start.
BcSpan span_at(uint32_t start) { return BcSpan{start, start + 1, 0, start, std::nullopt}; }

// spans holds (ip, span) pairs; the lookup takes the entry with the greatest ip not above the
// query. With entries at 0 and 5, ips 0 to 4 give the span starting at 10 and 5, 6 or 1000 give
// the one at 20; with a single entry at 3, ips 0 to 2 have none.
TEST(PrototypeTest, SpanForIpTakesTheLastEntryAtOrBefore) {
  Prototype p;
  EXPECT_EQ(p.span_for_ip(0), std::nullopt) << "no spans";
  p.spans = {{0, span_at(10)}, {5, span_at(20)}};
  for (uint32_t ip = 0; ip < 5; ++ip) EXPECT_EQ(p.span_for_ip(ip)->start, 10u) << ip;
  for (uint32_t ip : {5u, 6u, 1000u}) EXPECT_EQ(p.span_for_ip(ip)->start, 20u) << ip;

  p.spans = {{3, span_at(30)}};
  for (uint32_t ip = 0; ip < 3; ++ip) EXPECT_EQ(p.span_for_ip(ip), std::nullopt) << ip;
  EXPECT_EQ(p.span_for_ip(3)->start, 30u);
}

TEST(PrototypeTest, SpansNarrowBySaturating) {
  // A start of 2^40 does not fit 32 bits; narrowing clamps it to the largest uint32 instead of
  // wrapping, and the other four fields pass through unchanged in both directions.
  const Span wide{size_t{1} << 40, 7, 3, 2, 9};
  const BcSpan narrow = BcSpan::from(wide);
  EXPECT_EQ(narrow.start, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(narrow.to_span(), (Span{std::numeric_limits<uint32_t>::max(), 7, 3, 2, 9}));
}

TEST(PrototypeTest, RemapProtoRefsMapsOnlyMakeClosure) {
  Prototype p;
  p.code = {encode_u16(OpCode::MakeClosure, 2, 3), encode_u16(OpCode::Const, 2),
            encode_u16(OpCode::MakeMultiClosure, 2, 1), encode_u16(OpCode::MakeClosure, 0, 0)};
  // installed maps unit-local prototype indices to installed ones. Only MakeClosure's first
  // operand is rewritten: operand 2 becomes installed[2] = 12 and operand 0 becomes installed[0] =
  // 0x0109, while its second operand, Const and MakeMultiClosure stay as they were.
  const uint32_t installed[] = {0x0109, 7, 12};
  ASSERT_TRUE(p.remap_proto_refs(installed).has_value());
  EXPECT_EQ(p.code, (std::vector<uint32_t>{encode_u16(OpCode::MakeClosure, 12, 3),
                                           encode_u16(OpCode::Const, 2),
                                           encode_u16(OpCode::MakeMultiClosure, 2, 1),
                                           encode_u16(OpCode::MakeClosure, 0x0109, 0)}));
  // closure_protos lists the new targets in code order.
  EXPECT_EQ(p.closure_protos, (std::vector<uint32_t>{12, 0x0109}));
}

TEST(PrototypeTest, RemapProtoRefsRefusesWithoutChanging) {
  const struct {
    uint16_t operand;
    uint32_t target;
    bool fits;
  } cases[] = {{1, 65535, true}, {1, 65536, false}, {2, 5, false} /* outside the unit */};
  for (const auto& c : cases) {
    Prototype p;
    p.code = {encode_u16(OpCode::Const, 1), encode_u16(OpCode::MakeClosure, 0, 2),
              encode_u16(OpCode::MakeClosure, c.operand, 4)};
    const std::vector<uint32_t> before = p.code;
    const uint32_t installed[] = {3, c.target};
    const auto result = p.remap_proto_refs(installed);
    EXPECT_EQ(result.has_value(), c.fits) << c.operand << " -> " << c.target;
    if (!c.fits) {
      EXPECT_FALSE(result.error().empty());
      EXPECT_EQ(p.code, before) << "a refusal changes nothing, not even the words that fit";
    }
  }
}

TEST(PrototypeTest, RemapHeapKeysRewritesMappedReferencesOnly) {
  Prototype p;
  // Only heap references whose key is in the map change: {1, 1} becomes {40, 5}, while {1, 3}, {2,
  // 1} and the integer are left alone.
  p.constants = {VMValue::heap_ref({1, 1}), VMValue::heap_ref({2, 1}), VMValue::integer(1),
                 VMValue::heap_ref({1, 3})};
  KeyRemap remap;
  remap.emplace(HeapKey{1, 1}, HeapKey{40, 5});
  p.remap_heap_keys(remap);
  EXPECT_EQ(p.constants,
            (std::vector<VMValue>{VMValue::heap_ref({40, 5}), VMValue::heap_ref({2, 1}),
                                  VMValue::integer(1), VMValue::heap_ref({1, 3})}));
}

TEST(PrototypeTest, HandledRegionEndsAfterTheMatchingPopHandler) {
  const uint32_t push = encode_u16(OpCode::PushHandler, 0);
  const uint32_t pop = encode(OpCode::PopHandler);
  // Operand bytes equal to the PushHandler/PopHandler numbers must not count.
  const uint32_t decoy = encode(OpCode::Const, 35, 36, 36);
  Prototype p;
  // Nesting is counted by opcode: from 0, depth rises at words 0 and 2 and falls at 4 and 5, so
  // the region ends just past word 5, at 6; from 2 the inner pop at 4 gives 5.
  p.code = {push, decoy, push, decoy, pop, pop, encode(OpCode::Return)};
  EXPECT_EQ(p.handled_region_end(0), 6u) << "the outer region, not the inner one";
  EXPECT_EQ(p.handled_region_end(2), 5u);

  // When no matching pop is found, or the start lies past the code, the end is the code's size.
  p.code = {push, decoy, push, pop};  // the outer region is never closed
  EXPECT_EQ(p.handled_region_end(0), 4u);
  EXPECT_EQ(p.handled_region_end(3), 4u) << "starting at the last word";
  EXPECT_EQ(p.handled_region_end(std::numeric_limits<uint32_t>::max()), 4u);
}

// The interpreter runs verified code without checks of its own, so every unsafe shape must be
// refused here, and safe code must get its exact maximum depth.
TEST(PrototypeTest, VerifyRefusesUnsafeCodeAndMeasuresTheDepth) {
  using Op = OpCode;
  const uint32_t ret = encode(Op::Return);
  const struct {
    const char* what;
    std::vector<uint32_t> code;
    // The deepest stack on any path: Const, Dup, Dup reach 3 before the two Adds fold back to 1.
    // Jump offsets count from the next word, so Jump 1 at word 3 lands on the return at 5,
    // skipping the else branch's Const; a JumpIfFalse skipping one of two Consts reaches the
    // return at depths 1 and 2, which is refused.
    std::optional<uint32_t> max_stack;  // none: refused
  } cases[] = {
      {"constant then return", {encode_u16(Op::Const, 0), ret}, 1},
      {"three pushes, a fold", {encode_u16(Op::Const, 0), encode(Op::Dup), encode(Op::Dup),
                                encode(Op::Add), encode(Op::Add), ret}, 3},
      {"if/else meeting at one depth",
       {encode_u16(Op::Const, 0), encode_u16(Op::JumpIfFalse, 2), encode_u16(Op::Const, 0),
        encode_u16(Op::Jump, 1), encode_u16(Op::Const, 0), ret}, 1},
      {"empty code", {}, std::nullopt},
      {"falls off the end", {encode_u16(Op::Const, 0)}, std::nullopt},
      {"pops an empty stack", {encode(Op::Pop), encode_u16(Op::Const, 0), ret}, std::nullopt},
      {"returns nothing", {ret}, std::nullopt},
      {"jumps outside the code", {encode_u16(Op::Jump, 5), ret}, std::nullopt},
      {"jumps before the start", {encode_u16(Op::Jump, static_cast<uint16_t>(-3)), ret}, std::nullopt},
      {"paths meet at different depths",
       {encode_u16(Op::Const, 0), encode_u16(Op::JumpIfFalse, 1), encode_u16(Op::Const, 0),
        encode_u16(Op::Const, 0), ret}, std::nullopt},
      {"constant out of range", {encode_u16(Op::Const, 1), ret}, std::nullopt},
      {"local out of range", {encode(Op::GetLocal, 1), ret}, std::nullopt},
      {"upvalue out of range", {encode(Op::GetUpvalue, 0), ret}, std::nullopt},
      {"prototype out of range", {encode_u16(Op::MakeClosure, 3), ret}, std::nullopt},
      {"call takes more than the stack holds", {encode_u16(Op::Const, 0), encode(Op::Call, 1), ret},
       std::nullopt},
      {"invalid opcode", {0xFFu, ret}, std::nullopt},
      {"fused run",
       {encode(Op::AddLocalConst, 0), encode_u16(Op::Const, 0), encode(Op::Add), ret}, 2},
      {"fused run broken",
       {encode(Op::AddLocalConst, 0), encode_u16(Op::Const, 0), encode(Op::Sub), ret},
       std::nullopt},
      {"fused run cut off", {encode(Op::ReturnLocal, 0)}, std::nullopt},
      {"fused lead's local out of range", {encode(Op::ReturnLocal, 1), ret}, std::nullopt},
      {"fused return whose jump lands on a return",
       {encode(Op::ReturnLocal, 0), encode_u16(Op::Jump, 1), encode(Op::Dup), ret}, 1},
      {"fused return whose jump lands elsewhere",
       {encode(Op::ReturnLocal, 0), encode_u16(Op::Jump, 0), encode(Op::Dup), encode(Op::Pop), ret},
       std::nullopt},
  };
  // Every case runs with one local and one constant, so Const 1, GetLocal 1 and MakeClosure 3
  // (with two prototypes) are out of range, and GetUpvalue 0 is refused as well.
  for (const auto& c : cases) {
    Prototype proto;
    proto.locals = 1;
    proto.constants = {VMValue::integer(1)};
    proto.code = c.code;
    // Two prototypes exist, so closure indices 0 and 1 are valid.
    const auto verified = proto.verify(/*prototype_count=*/2);
    EXPECT_EQ(verified.has_value(), c.max_stack.has_value()) << c.what;
    if (verified && c.max_stack) {
      // max_stack is checked only for accepted code.
      EXPECT_EQ(proto.max_stack, *c.max_stack) << c.what;
    }
  }
}

// MakeVariant pops its variant's field count, which only the type registry knows: without one
// the verifier refuses the code, with one it checks the stack against the answer.
TEST(PrototypeTest, VerifyAsksForTheFieldCountOfMakeVariant) {
  Prototype proto;
  proto.constants = {VMValue::integer(1)};
  proto.code = {encode_u16(OpCode::Const, 0), encode_u16(OpCode::Const, 0),
                encode_u16(OpCode::MakeVariant, 7, 1), encode(OpCode::Return)};
  EXPECT_FALSE(proto.verify(0));
  auto fields = [](uint32_t n) {
    // The callback knows only variant 1 of type 7; any other pair has no count.
    return [n](uint16_t type, uint8_t variant) -> std::optional<uint32_t> {
      return type == 7 && variant == 1 ? std::optional(n) : std::nullopt;
    };
  };
  // With two fields the two Consts are exactly consumed, and the deepest point is 2.
  EXPECT_TRUE(proto.verify(0, fields(2)));
  EXPECT_EQ(proto.max_stack, 2u);
  EXPECT_FALSE(proto.verify(0, fields(3))) << "more fields than values on the stack";
}

// An owned update names three distinct locals of the frame; any other shape is refused.
TEST(PrototypeTest, VerifyChecksTheSlotsOfOwnedUpdates) {
  using Op = OpCode;
  // With three locals, each slot must be below 3 and the three must differ.
  const struct {
    const char* what;
    uint32_t update;
    bool accepted;
  } cases[] = {
      {"conj, three slots", encode(Op::ConjLocal, 0, 1, 2), true},
      {"assoc, three slots", encode(Op::AssocLocal, 2, 0, 1), true},
      {"variable out of range", encode(Op::ConjLocal, 3, 1, 2), false},
      {"owner out of range", encode(Op::ConjLocal, 0, 3, 2), false},
      {"token out of range", encode(Op::AssocLocal, 0, 1, 9), false},
      {"variable is its owner record", encode(Op::ConjLocal, 1, 1, 2), false},
      {"owner is the token", encode(Op::AssocLocal, 0, 2, 2), false},
      {"variable is the token", encode(Op::ConjLocal, 0, 1, 0), false},
  };
  for (const auto& c : cases) {
    Prototype proto;
    proto.locals = 3;
    proto.constants = {VMValue::integer(1)};
    // Two constants are pushed before each update, enough for assoc's key and value.
    proto.code = {encode_u16(Op::Const, 0), encode_u16(Op::Const, 0), c.update, encode(Op::Return)};
    EXPECT_EQ(proto.verify(0).has_value(), c.accepted) << c.what;
  }
  Prototype short_stack;
  short_stack.locals = 3;
  short_stack.constants = {VMValue::integer(1)};
  short_stack.code = {encode_u16(Op::Const, 0), encode(Op::AssocLocal, 0, 1, 2), encode(Op::Return)};
  EXPECT_FALSE(short_stack.verify(0)) << "assoc takes a key and a value from the stack";
}

}  // namespace
}  // namespace lv
