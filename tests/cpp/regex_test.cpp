// Regex: compile errors as values (also for hostile patterns) on one line, the refused byte
// escape, leftmost-first search with context,
// group extraction, iteration over empty and multi-byte matches (agreeing with RE2's own global
// replace), and every form of replacement expansion.
#include "common/regex.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lv {
namespace {

using Span = std::pair<size_t, size_t>;

std::shared_ptr<const Regex> compiled(std::string_view pattern) {
  auto re = Regex::compile(pattern);
  if (!re) ADD_FAILURE() << "pattern " << pattern << ": " << re.error();
  return re ? *re : nullptr;
}

std::optional<Span> span_of(const std::optional<Regex::Match>& m) {
  if (!m) return std::nullopt;
  return Span{m->start, m->end};
}

TEST(Regex, CompileErrorsCarryRe2Text) {
  const struct {
    std::string_view pattern;
    const char* error;
  } cases[] = {
      {"(", "missing ): ("},
      {"[a", "missing ]: [a"},
      {"a**", "bad repetition operator: **"},
      {"a{1001}", "invalid repetition size: {1001}"},
      {"[z-a]", "invalid character class range: z-a"},
      {"\\8", "invalid escape sequence: \\8"},
      {"(?P<n", "invalid named capture group: (?P<n"},
      {"(?<n>a)", "invalid perl operator: (?<"},
      {"\xFF", "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re) << c.pattern;
    EXPECT_EQ(re.error(), c.error) << c.pattern;
  }
}

// An error quotes the pattern; line breaks and other control characters in it come out as
// escapes so the message stays on one line.
TEST(Regex, CompileErrorsAreOneLine) {
  const struct {
    std::string_view pattern;
    const char* error;
  } cases[] = {
      {"a\n(", "missing ): a\\n("},
      {"(\r\t", "missing ): (\\r\\t"},
      {"[\x01\x7f", "missing ]: [\\x{1}\\x{7f}"},
      {"(\u2028\u2029\u0085é", "missing ): (\\x{2028}\\x{2029}\\x{85}é"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re) << c.pattern;
    EXPECT_EQ(re.error(), c.error) << c.pattern;
  }
}

TEST(Regex, OneLineTextKeepsPrintableAndInvalidBytes) {
  EXPECT_EQ(one_line_text("a\\n b€"), "a\\n b€");  // already an escape: unchanged
  EXPECT_EQ(one_line_text("\xFF\n\xC3"), "\xFF\\n\xC3");
  EXPECT_EQ(one_line_text(std::string_view("\0x", 2)), "\\x{0}x");
}

// `\C` matches one byte and could cut a character in half; it is refused wherever it is an
// escape, and only there.
TEST(Regex, ByteEscapeIsRefused) {
  const struct {
    std::string_view pattern;
    const char* error;       // nullptr: compiles
    std::string_view text;   // matched in full when the pattern compiles
  } cases[] = {
      {"\\C", "unsupported escape sequence: \\C", ""},
      {"a\\C+b", "unsupported escape sequence: \\C", ""},
      {"\\\\\\C", "unsupported escape sequence: \\C", ""},  // escaped backslash, then \C
      {"\\Qa\\E\\C", "unsupported escape sequence: \\C", ""},
      {"\\Q\\\\E\\C", "unsupported escape sequence: \\C", ""},  // \Q ends at the first \E
      {"[\\C]", "invalid escape sequence: \\C", ""},           // RE2's own refusal in a class
      {"\\\\C", nullptr, "\\C"},                              // a backslash, then C
      {"\\Q\\C\\E", nullptr, "\\C"},                          // quoted: literal text
      {"\\Q\\C", nullptr, "\\C"},                              // quoted up to the end
      {"[\\\\C]+", nullptr, "C\\"},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile(c.pattern);
    if (c.error) {
      EXPECT_EQ(re ? std::string("compiled") : re.error(), c.error) << c.pattern;
    } else {
      ASSERT_TRUE(re) << c.pattern << ": " << re.error();
      EXPECT_TRUE((*re)->full_match(c.text)) << c.pattern;
    }
  }
}

// Patterns built to exhaust memory, nesting or the parser's budgets fail with an error or compile
// to a bounded expression; either way nothing aborts and nothing is written to stderr.
TEST(Regex, HostilePatternsAreContained) {
  const struct {
    std::string pattern;
    const char* error;  // nullptr: compiles
  } cases[] = {
      {std::string(100000, '(') + std::string(100000, ')'), nullptr},
      {std::string(1000000, '(') + std::string(1000000, ')'), "pattern too large - compile failed"},
      {std::string(300000, '|'), "pattern too large - compile failed"},
      {"((a{1000}){1000}){1000}", "invalid repetition size: {1000}"},
      {"\\pL{1000}", "pattern too large - compile failed"},
      {"[\\x{0}-\\x{10FFFF}]{1000}", nullptr},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto re = Regex::compile(c.pattern);
    const bool matched = re && (*re)->is_match(std::string(2000, 'x'));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.pattern.substr(0, 30);
    if (c.error) {
      EXPECT_EQ(re ? std::string("compiled") : re.error(), c.error) << c.pattern.substr(0, 30);
    } else {
      EXPECT_TRUE(re) << c.pattern.substr(0, 30);
      EXPECT_TRUE(matched) << c.pattern.substr(0, 30);
    }
  }
  // Exponential for a backtracking engine; linear here.
  auto re = compiled("(a+)+$");
  ASSERT_TRUE(re);
  EXPECT_FALSE(re->is_match(std::string(100000, 'a') + "!"));
}

TEST(Regex, PatternAndGroupCount) {
  const struct {
    std::string_view pattern;
    int groups;
  } cases[] = {{"abc", 0}, {"(a)(?:b)(c)", 2}, {"(?P<year>\\d{4})-(\\d\\d)", 2}, {"((a)|(b))*", 3}};
  for (const auto& c : cases) {
    auto re = compiled(c.pattern);
    ASSERT_TRUE(re);
    EXPECT_EQ(re->pattern(), c.pattern);
    EXPECT_EQ(re->group_count(), c.groups) << c.pattern;
  }
}

TEST(Regex, FindIsLeftmostFirstFromAnOffset) {
  const struct {
    std::string_view pattern, text;
    size_t from;
    std::optional<Span> want;
  } cases[] = {
      {"[0-9]+", "ab12cd345", 0, Span{2, 4}},
      {"[0-9]+", "ab12cd345", 3, Span{3, 4}},
      {"[0-9]+", "ab12cd345", 4, Span{6, 9}},
      {"[0-9]+", "ab12cd345", 9, std::nullopt},
      {"[0-9]*", "ab12cd345", 9, Span{9, 9}},  // empty match at the very end
      {"[0-9]*", "ab", 3, std::nullopt},       // past the end: nothing
      {"a|ab", "ab", 0, Span{0, 1}},           // first alternative wins, not the longest
      {"^a", "aa", 1, std::nullopt},           // the text before `from` is context for ^
      {"\\bb", "ab b", 1, Span{3, 4}},         // ... and for \b
      {"é+", "caféé!", 0, Span{3, 7}},
      {".", "€x", 0, Span{0, 3}},  // one character, three bytes
      {"x*", "", 0, Span{0, 0}},
      {"q", "abc", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto re = compiled(c.pattern);
    ASSERT_TRUE(re);
    EXPECT_EQ(span_of(re->find(c.text, c.from)), c.want)
        << c.pattern << " in " << c.text << " from " << c.from;
  }
}

TEST(Regex, GroupsDistinguishEmptyFromUnset) {
  const struct {
    std::string_view pattern, text;
    std::vector<std::optional<Span>> groups;
  } cases[] = {
      {"(a)|(b)", "b", {Span{0, 1}, std::nullopt, Span{0, 1}}},
      {"x(a*)", "xb", {Span{0, 1}, Span{1, 1}}},  // participated, matched nothing
      {"(\\w+)@(\\w+)", "mail joe@ex", {Span{5, 11}, Span{5, 8}, Span{9, 11}}},
      {"(é)(€)?", "é", {Span{0, 2}, Span{0, 2}, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto re = compiled(c.pattern);
    ASSERT_TRUE(re);
    auto m = re->find(c.text);
    ASSERT_TRUE(m) << c.pattern;
    ASSERT_EQ(m->groups.size(), static_cast<size_t>(re->group_count()) + 1);
    EXPECT_EQ(m->groups, c.groups) << c.pattern;
    EXPECT_EQ(Span(m->start, m->end), *m->groups[0]);
  }
}

TEST(Regex, IsMatchAndFullMatch) {
  const struct {
    std::string_view pattern, text;
    bool is_match;
    std::optional<Span> full;
  } cases[] = {
      {"a", "xay", true, std::nullopt},
      {"^a$", "xa", false, std::nullopt},
      {"[0-9]+", "12a", true, std::nullopt},
      {"[0-9]+", "123", true, Span{0, 3}},
      {"a|ab", "ab", true, Span{0, 2}},  // a full match may need the later alternative
      {"", "", true, Span{0, 0}},
      {"é", "cafe", false, std::nullopt},
      {"caf.", "café", true, Span{0, 5}},
  };
  for (const auto& c : cases) {
    auto re = compiled(c.pattern);
    ASSERT_TRUE(re);
    EXPECT_EQ(re->is_match(c.text), c.is_match) << c.pattern << " in " << c.text;
    EXPECT_EQ(span_of(re->full_match(c.text)), c.full) << c.pattern << " in " << c.text;
  }
}

TEST(Regex, FindAllStepsOverEmptyMatchesByCharacter) {
  const struct {
    std::string_view pattern, text;
    std::vector<Span> want;
  } cases[] = {
      {"[0-9]+", "ab12cd345", {{2, 4}, {6, 9}}},
      {"aa", "aaaaa", {{0, 2}, {2, 4}}},
      {"q", "abc", {}},
      {"a*", "baaa", {{0, 0}, {1, 4}}},  // no empty match right where "aaa" ended
      {"", "aé€", {{0, 0}, {1, 1}, {3, 3}, {6, 6}}},
      {"x*", "€x", {{0, 0}, {3, 4}}},
      {"a|", "ab", {{0, 1}, {2, 2}}},
      {"\\b", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
      {"^", "ab", {{0, 0}}},
      {"", "", {{0, 0}}},
      {"", "\xFF\xFE", {{0, 0}, {1, 1}, {2, 2}}},  // invalid bytes step one at a time
  };
  for (const auto& c : cases) {
    auto re = compiled(c.pattern);
    ASSERT_TRUE(re);
    std::vector<Span> got;
    for (const Regex::Match& m : re->find_all(c.text)) got.emplace_back(m.start, m.end);
    EXPECT_EQ(got, c.want) << c.pattern << " in " << c.text;
  }
}

// Iteration must agree with RE2's own global replace, the reference for where empty matches fall.
TEST(Regex, ReplaceAllAgreesWithRe2GlobalReplace) {
  const char* patterns[] = {"a*", "", "x*", "\\b", "a|", "(?:)|b", "é*", "[^a]"};
  const char* texts[] = {"baaa", "abc", "é€x", "", "aaa", "xéx", "a b"};
  for (const char* pattern : patterns) {
    auto re = compiled(pattern);
    ASSERT_TRUE(re);
    for (const char* text : texts) {
      std::string reference = text;
      RE2::GlobalReplace(&reference, RE2(pattern), "-");
      EXPECT_EQ(re->replace(text, "-", /*all=*/true), reference) << pattern << " in " << text;
    }
  }
}

TEST(Regex, ReplaceExpandsGroupReferences) {
  const struct {
    std::string_view pattern, text, replacement;
    bool all;
    std::string_view want;
  } cases[] = {
      {"(b)", "abc", "[$1]", true, "a[b]c"},
      {"\\.", "a.b.c", "-", true, "a-b-c"},
      {"\\.", "a.b.c", "-", false, "a-b.c"},
      {"a", "aaa", "b", false, "baa"},
      {"q", "abc", "$1", true, "abc"},
      {"(\\w+)@(\\w+)", "x joe@ex y", "$2 at $1", true, "x ex at joe y"},
      {"(a)(b)", "ab", "${2}${1}", true, "ba"},
      {"(a)(b)", "ab", "$0|${0}", true, "ab|ab"},
      {"(a)", "a", "$1x", true, "ax"},  // the longest digit run, then text
      {"(a)", "a", "$10", true, ""},    // group 10 does not exist
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10", true, "j"},
      {"(a)", "a", "$99999999999999999999999", true, ""},
      {"(a)", "a", "$2", true, ""},
      {"(?P<word>\\w+)", "hi there", "<${word}>", true, "<hi> <there>"},
      {"(?P<word>\\w+)", "hi", "<${nope}>", true, "<>"},
      {"(?P<word>\\w+)", "hi", "<${}>", true, "<>"},
      {"(a)|(b)", "b", "[$1|$2]", true, "[|b]"},  // group 1 did not participate
      {"a", "a", "$$1", true, "$1"},
      {"(a)", "a", "$$$1", true, "$a"},
      {"a", "xa", "cost$", true, "xcost$"},
      {"(a)", "a", "${1", true, "${1"},
      {"(a)", "a", "$x$", true, "$x$"},
      {"(a)", "a", "${1$}", true, ""},  // a name that is no group
      {"", "abc", "-", true, "-a-b-c-"},
      {"", "é€", "|", true, "|é|€|"},
      {"(é)", "aéb", "<$1$1>", true, "a<éé>b"},
  };
  for (const auto& c : cases) {
    auto re = compiled(c.pattern);
    ASSERT_TRUE(re);
    EXPECT_EQ(re->replace(c.text, c.replacement, c.all), c.want)
        << c.pattern << " in " << c.text << " by " << c.replacement;
  }
}

// A replacement full of "${" that never close (the only "}" comes first) is copied as it is, and
// parsed in linear time: rescanning the rest for a "}" at every "${" would make this take minutes.
TEST(Regex, UnclosedBracesInLongReplacementAreLiteral) {
  std::string replacement = "}";
  for (int i = 0; i < 200000; ++i) replacement += "${";
  auto re = compiled("a");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->replace("a", replacement, /*all=*/false), replacement);
}

}  // namespace
}  // namespace lv
