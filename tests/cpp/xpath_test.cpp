// Path texts and the optics they parse to, read back from the heap as a compact structure
// ("Compose[Each, Compare(:age > 30)]"), so the grammar is checked without reading any data
// through the optics; and path texts that fail, with their exact error texts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stdlib/natives.hpp"
#include "stdlib/print.hpp"
#include "stdlib/xpath.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

constexpr std::string_view kOpNames[] = {">", "<", ">=", "<=", "=", "!="};

struct PathCase {
  std::string path;
  std::string expected;  // the optic's structure, or the error's display text
};

class XPathTest : public ::testing::Test {
 protected:
  Result<VMValue, VMError> xpath(std::string_view path) {
    const VMValue text = vm.alloc_string(std::string(path));
    return vm.apply(*vm.get_global(vm.intern("xpath")), std::vector<VMValue>{text});
  }

  // The structure of the optic `path` parses to, or the display text of its error.
  std::string parse(std::string_view path) {
    const auto result = xpath(path);
    if (!result) return result.error().display();
    return result->is(VMTag::HeapRef) ? describe(result->as_key()) : "<not a heap object>";
  }

  void expect_paths(std::initializer_list<PathCase> cases) {
    for (const PathCase& c : cases) EXPECT_EQ(parse(c.path), c.expected) << "path: " << c.path;
  }

  std::string boxed(HeapKey key) {
    const auto* box = vm.heap().get_as<KeyBox>(key);
    return box ? value_to_pr_string(vm, box->value) : "<no key box>";
  }

  // Floats are marked: the printed form of a whole float has no fraction.
  std::string literal(VMValue value) {
    const std::string text = value_to_pr_string(vm, value);
    return value.is(VMTag::Float) ? "Float(" + text + ")" : text;
  }

  std::string describe(HeapKey key) {
    const auto* object = vm.heap().get_as<std::unique_ptr<OpticKind>>(key);
    if (!object) return "<no optic>";
    const OpticKind& optic = **object;
    const auto bound = [](const std::optional<int64_t>& b) {
      return b ? std::to_string(*b) : std::string("nil");
    };
    using Tag = OpticKind::Tag;
    switch (optic.tag) {
      case Tag::Key:
        return "Key(" + boxed(optic.key) + ")";
      case Tag::Index:
        return "Index(" + std::to_string(optic.index) + ")";
      case Tag::Slice:
        return "Slice(" + bound(optic.from) + "," + bound(optic.to) + ")";
      case Tag::Each:
        return "Each";
      case Tag::Vals:
        return "Vals";
      case Tag::Keys:
        return "Keys";
      case Tag::Deep:
        return "Deep";
      case Tag::Compose: {
        std::string out = "Compose[";
        for (size_t i = 0; i < optic.parts.size(); ++i) {
          out += (i ? ", " : "") + describe(optic.parts[i]);
        }
        return out + "]";
      }
      case Tag::Filtered:
        return "Filtered(" + boxed(optic.key) + ")";
      case Tag::First:
        return "First(" + describe(optic.key) + ")";
      case Tag::FalsyKey:
        return "FalsyKey(" + boxed(optic.key) + ")";
      case Tag::Compare:
        return "Compare(" + boxed(optic.key) + " " +
               std::string(kOpNames[static_cast<size_t>(optic.op)]) + " " +
               literal(optic.value) + ")";
      case Tag::Some:
      case Tag::When:
      case Tag::Custom:
        return "<kind paths never make>";
    }
    return "<bad tag>";
  }

  VM vm{native_table()};
};

TEST_F(XPathTest, StepsAndSeparators) {
  expect_paths({
      {"/", "Compose[]"},
      {" \t\n/", "Compose[]"},
      {"/a", "Key(:a)"},
      {"/a/b", "Compose[Key(:a), Key(:b)]"},
      {"/a//b", "Compose[Key(:a), Key(:b)]"},
      {"//", "Compose[]"},
      {"/a/", "Key(:a)"},
      {" / a / b ", "Compose[Key(:a), Key(:b)]"},
      // Text after a complete step that is not "/" ends the path.
      {"/a b/c", "Key(:a)"},
      {"/a[:x][:y]", "Compose[Key(:a), Filtered(:x)]"},
      {"/a$/b", "Key(:a)"},
      // A character that starts no segment is a key with an empty name, then the end.
      {"/$", "Key(:)"},
      {"/*", "Each"},
      {"/**", "Deep"},
      {"/***", "Deep"},
      {"/**[:x]", "Deep"},
      {"/a/**/b", "Compose[Key(:a), Deep, Key(:b)]"},
      {"/@", "Vals"},
      {"/@keys", "Keys"},
      {"/@vals", "Vals"},
      {"/@keysx/a", "Keys"},
      {"/@/a", "Compose[Vals, Key(:a)]"}});
}

TEST_F(XPathTest, IdentifiersAndWhiteSpaceAreUnicode) {
  expect_paths({
      {"/naïve/日本語/x٣", "Compose[Key(:naïve), Key(:日本語), Key(:x٣)]"},
      {"/a-b_c?", "Key(:a-b_c?)"},
      {"/a.b", "Key(:a)"},
      {"\u00a0/\u3000a\u2003/\u2028b", "Compose[Key(:a), Key(:b)]"},
      // An invalid byte is one character of no class: it ends the identifier and the path.
      {"/a\xff/b", "Key(:a)"},
      {"/\xc3", "Key(:)"},
      {"/é\xe2\x82/b", "Key(:é)"}});
}

TEST_F(XPathTest, IndicesAndSlices) {
  expect_paths({
      {"/1", "Index(1)"},
      {"/-1", "Index(-1)"},
      {"/007", "Index(7)"},
      {"/9223372036854775807", "Index(9223372036854775807)"},
      {"/-9223372036854775808", "Index(-9223372036854775808)"},
      {"/1:", "Slice(1,nil)"},
      {"/:2", "Slice(nil,2)"},
      {"/-2:-1", "Slice(-2,-1)"},
      {"/:", "Slice(nil,nil)"},
      // A bound that does not convert is absent, its characters consumed.
      {"/-:", "Slice(nil,nil)"},
      {"/99999999999999999999:1", "Slice(nil,1)"},
      {"/0:-", "Slice(0,nil)"},
      {"/1/:3/a", "Compose[Index(1), Slice(nil,3), Key(:a)]"},
      {"/1x", "Index(1)"},
      {"/1[:ok]", "Compose[Index(1), Filtered(:ok)]"},
      {"/1:2[!:ok]", "Compose[Slice(1,2), FalsyKey(:ok)]"},
      {"/-", "Value error: expected number in xpath"},
      {"/-[:x]", "Value error: expected number in xpath"},
      {"/99999999999999999999", "Value error: expected number in xpath"}});
}

TEST_F(XPathTest, Predicates) {
  expect_paths({
      {"/*[:ok]", "Compose[Each, Filtered(:ok)]"},
      {"/*[ \t:ok\n ]", "Compose[Each, Filtered(:ok)]"},
      {"/*[!:ok]", "Compose[Each, FalsyKey(:ok)]"},
      {"/*[:]", "Compose[Each, Filtered(:)]"},
      {"/users[:admin]/name", "Compose[Compose[Key(:users), Filtered(:admin)], Key(:name)]"},
      {"/*[.age > 30]/name", "Compose[Compose[Each, Compare(:age > 30)], Key(:name)]"},
      {"/*[.n=1]", "Compose[Each, Compare(:n = 1)]"},
      {"/*[.n != 1]", "Compose[Each, Compare(:n != 1)]"},
      {"/*[.n < 1]", "Compose[Each, Compare(:n < 1)]"},
      {"/*[.n <= 1]", "Compose[Each, Compare(:n <= 1)]"},
      {"/*[.n>1]", "Compose[Each, Compare(:n > 1)]"},
      {"/*[.n >= 1]", "Compose[Each, Compare(:n >= 1)]"},
      // A space between the two characters of an operator makes the second one the literal's.
      {"/*[.n < =1]", "Value error: expected literal value"}});
}

TEST_F(XPathTest, Literals) {
  expect_paths({
      {"/*[.x = -7]", "Compose[Each, Compare(:x = -7)]"},
      {"/*[.x = 2.5]", "Compose[Each, Compare(:x = Float(2.5))]"},
      {"/*[.x = 5.]", "Compose[Each, Compare(:x = Float(5))]"},
      {"/*[.x = -.5]", "Compose[Each, Compare(:x = Float(-0.5))]"},
      {"/*[.x = 1.2.3]", "Value error: expected ] after predicate"},
      {"/*[.x = -9223372036854775808]", "Compose[Each, Compare(:x = -9223372036854775808)]"},
      // Out of the double range, a float rounds to infinity or zero rather than failing.
      {"/*[.x = 1" + std::string(400, '0') + ".5]", "Compose[Each, Compare(:x = Float(inf))]"},
      {"/*[.x = 0." + std::string(400, '0') + "1]", "Compose[Each, Compare(:x = Float(0))]"},
      {"/*[.s = abc]", "Compose[Each, Compare(:s = \"abc\")]"},
      {"/*[.s = true]", "Compose[Each, Compare(:s = \"true\")]"},
      {"/*[.s = _a-1?]", "Compose[Each, Compare(:s = \"_a-1?\")]"},
      {"/*[.s = été]", "Compose[Each, Compare(:s = \"été\")]"},
      {"/*[.s = \"a b]\"]", "Compose[Each, Compare(:s = \"a b]\")]"},
      {"/*[.s = \"\"]", "Compose[Each, Compare(:s = \"\")]"},
      {"/*[.s=\"x\"]", "Compose[Each, Compare(:s = \"x\")]"},
      // An unterminated quote takes the rest of the text, so the bracket is missing.
      {"/*[.s = \"a]", "Value error: expected ] after predicate"},
      {"/#s=\"a b", "First(Compose[Deep, Compare(:s = \"a b\")])"}});
}

TEST_F(XPathTest, IdSearch) {
  expect_paths({
      {"/#id=2", "First(Compose[Deep, Compare(:id = 2)])"},
      {"/#id=2/v", "Compose[First(Compose[Deep, Compare(:id = 2)]), Key(:v)]"},
      {"/#name=ann", "First(Compose[Deep, Compare(:name = \"ann\")])"},
      {"/#=1", "First(Compose[Deep, Compare(: = 1)])"},
      {"/#id", "Value error: expected '=' after #identifier in xpath"},
      {"/#id =2", "Value error: expected '=' after #identifier in xpath"},
      {"/#id= 2", "Value error: expected literal value"},
      {"/#id=", "Value error: expected literal value"},
      {"/#id=-", "Value error: invalid integer"}});
}

TEST_F(XPathTest, Errors) {
  expect_paths({
      {"", "Value error: xpath must start with /"},
      {"  ", "Value error: xpath must start with /"},
      {"a/b", "Value error: xpath must start with /"},
      {"\xff/", "Value error: xpath must start with /"},
      {"/*[]", "Value error: unsupported predicate syntax"},
      {"/*[ \u00a0]", "Value error: unsupported predicate syntax"},
      {"/*[x]", "Value error: expected ] after predicate"},
      {"/*[", "Value error: expected ] after predicate"},
      {"/*[:x", "Value error: expected ] after predicate"},
      {"/*[:x y]", "Value error: expected ] after predicate"},
      {"/*[.x > 1 y]", "Value error: expected ] after predicate"},
      {"/*[[:x]]", "Value error: expected ] after predicate"},
      {"/*[!x]", "Value error: expected : after ! in predicate"},
      {"/*[!]", "Value error: expected : after ! in predicate"},
      {"/*[.x]", "Value error: expected comparison operator"},
      {"/*[.x", "Value error: expected comparison operator"},
      {"/*[.x ~ 1]", "Value error: expected comparison operator"},
      {"/*[.x ! 1]", "Value error: expected = after !"},
      {"/*[.x !", "Value error: expected = after !"},
      {"/*[.x >]", "Value error: expected literal value"},
      {"/*[.x >", "Value error: expected literal value"},
      {"/*[.n == 1]", "Value error: expected literal value"},
      {"/*[.x = ٣]", "Value error: expected literal value"},
      {"/*[.x = -]", "Value error: invalid integer"},
      {"/*[.x = 99999999999999999999]", "Value error: invalid integer"},
      {"/*[.x = -.]", "Value error: invalid float"},
      // The first error ends the parse: later steps are never read.
      {"/*[.x = -]/*[]", "Value error: invalid integer"}});
}

// The path loop never parses a segment at the end of the text nor a predicate without its
// bracket; the operations themselves still refuse both.
TEST_F(XPathTest, OperationsRefuseWhatThePathLoopNeverAsks) {
  VmXPathParser at_end(vm, "  ");
  const auto segment = at_end.parse_segment();
  ASSERT_FALSE(segment);
  EXPECT_EQ(segment.error().display(), "Value error: unexpected end of xpath");
  VmXPathParser no_bracket(vm, ":ok]");
  const auto predicate = no_bracket.parse_predicate();
  ASSERT_FALSE(predicate);
  EXPECT_EQ(predicate.error().display(), "Value error: expected [ in predicate");
  EXPECT_EQ(no_bracket.pos(), 0u);
}

// Nothing in the grammar nests, so long or bracket-heavy texts cost time and heap in proportion
// to their length and never native stack.
TEST_F(XPathTest, LongAndBracketHeavyTextsAreFlat) {
  constexpr size_t kSteps = 100'000;
  std::string many_steps;
  for (size_t i = 0; i < kSteps; ++i) many_steps += "/a";
  const auto path = xpath(many_steps);
  ASSERT_TRUE(path);
  const auto* optic = vm.heap().get_as<std::unique_ptr<OpticKind>>(*path);
  ASSERT_NE(optic, nullptr);
  EXPECT_EQ((*optic)->parts.size(), kSteps);

  std::string brackets = "/*";
  for (size_t i = 0; i < kSteps; ++i) brackets += "[";
  EXPECT_EQ(parse(brackets), "Value error: expected ] after predicate");
  std::string predicates = "/*";
  for (size_t i = 0; i < kSteps; ++i) predicates += "[:a]";
  EXPECT_EQ(parse(predicates), "Compose[Each, Filtered(:a)]");
}

// Every object a path allocates is reachable from the optic it returns: rooted by a global, the
// optic survives a collection whole, literal strings and key boxes included.
TEST_F(XPathTest, EveryPartSurvivesACollectionWhileTheOpticIsRooted) {
  const std::string_view text = "/#id=\"x\"/*[.s = word]/1:2[!:ok]/**";
  const std::string before = parse(text);
  vm.set_global(vm.intern("p"), xpath(text).value());
  vm.collect_garbage();
  const VMValue rooted = *vm.get_global(vm.intern("p"));
  EXPECT_EQ(describe(rooted.as_key()), before);
  EXPECT_EQ(before,
            "Compose[First(Compose[Deep, Compare(:id = \"x\")]), "
            "Compose[Each, Compare(:s = \"word\")], Compose[Slice(1,2), FalsyKey(:ok)], Deep]");
}

}  // namespace
}  // namespace lv
