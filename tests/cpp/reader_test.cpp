// The reader: every failure message with its span, form spans (lines, character columns,
// multi-byte text), number classification, names, the quote family, discard, strings, regex and
// path literals, anonymous-function desugaring, map and set literals, and the nesting limit.
#include "reader/reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/regex.hpp"
#include "reader/reader_numbers.hpp"

namespace lv {
namespace {

// ---- building expected values ----
Value i(int64_t x) { return Value::integer(x); }
// Helpers that build bare expected values, without the span wrappers the reader adds.
Value f(double x) { return Value::floating(x); }
Value r(int64_t n, int64_t d) { return Value::ratio(n, d); }
Value s(std::string text) { return Value::string(std::move(text)); }
Value sym(std::string name) { return Value::symbol(std::move(name)); }
// The arguments come namespace first, while `Symbol` takes the name first and the namespace
// second.
Value qsym(std::string ns, std::string name) {
  return Value::symbol(Symbol{make_text(name), make_text(ns)});
}
// A null namespace makes an unqualified keyword.
Value kw(std::string name) { return Value::keyword(Keyword{make_text(name), nullptr}); }
Value qkw(std::string ns, std::string name) {
  return Value::keyword(Keyword{make_text(name), make_text(ns)});
}
Value list(std::vector<Value> items) { return Value::list_from_iter(items); }
// Builds the vector through a transient and turns it persistent once all items are in.
Value vec(std::vector<Value> items) {
  auto b = ValueVec().transient();
  for (auto& v : items) b.push_back(v);
  return Value::vector(std::move(b).persistent());
}

// A debug rendering for failure messages only.
std::string show(const Value& value) {
  const Value& v = value.unwrap_meta();
  auto join = [](const auto& items) {
    std::string out;
    for (const Value& item : items) {
      if (!out.empty()) out += ' ';
      out += show(item);
    }
    return out;
  };
  switch (v.kind()) {
    case ValueKind::Nil:
      return "nil";
    case ValueKind::Bool:
      return v.as_bool() ? "true" : "false";
    case ValueKind::Int:
      return std::to_string(v.as_int());
    case ValueKind::Ratio:
      return fmt::format("{}/{}", v.as_ratio().numer, v.as_ratio().denom);
    case ValueKind::Float:
      return fmt::format("{}f", v.as_float());
    case ValueKind::String:
      return fmt::format("\"{}\"", v.as_string());
    case ValueKind::Symbol:
      return "sym:" + v.as_symbol().full_text();
    case ValueKind::Keyword:
      return ":" + v.as_keyword().full_text();
    case ValueKind::List:
      return "(" + join(v.as_list().items()) + ")";
    case ValueKind::Vector:
      return "[" + join(v.as_vector()) + "]";
    case ValueKind::Map: {
      std::string out;
      v.as_map().for_each(
          [&](const Value& k, const Value& x) { out += show(k) + " " + show(x) + ","; });
      return "{" + out + "}";
    }
    case ValueKind::Set: {
      std::string out;
      v.as_set().for_each([&](const Value& m) { out += show(m) + " "; });
      return "#{" + out + "}";
    }
    case ValueKind::Regex:
      return "#\"" + v.as_regex()->pattern() + "\"";
    case ValueKind::NativeFn:
    case ValueKind::Meta:
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom:
      break;
  }
  // Kinds without their own case print as their type name.
  return std::string(v.type_name());
}

// On failure, records the error text and returns no forms, so the calling test carries on with
// empty results.
std::vector<Value> read_ok(std::string_view text) {
  auto forms = Reader(text).read_all();
  EXPECT_TRUE(forms) << text << ": " << (forms ? "" : forms.error().display());
  return forms ? *forms : std::vector<Value>{};
}

// Expects exactly one form and yields nil when there is none, so callers can go on comparing.
Value read_one(std::string_view text) {
  auto forms = read_ok(text);
  EXPECT_EQ(forms.size(), 1u) << text;
  return forms.empty() ? Value::nil() : forms[0];
}

// Uses source id 7, which the span tests check comes back in every error. If the text reads
// without error, a placeholder reader error stands in so callers still get an `Error`.
Error read_error(std::string_view text) {
  auto forms = Reader(text, 7).read_all();
  EXPECT_FALSE(forms) << text << " read without error";
  return forms ? Error::reader("(no error)", Span{}) : forms.error();
}

// Only reader errors carry this message; any other kind shows as a fixed text that no expected
// message matches.
std::string message_of(const Error& e) {
  const auto* reader = std::get_if<ErrorKind::Reader>(&e.kind);
  return reader ? reader->message : "(not a reader error)";
}

struct ReadCase {
  const char* text;
  Value expected;
};

// The form read still carries its span wrapper while `expected` is bare; the tests rely on `==`
// seeing past that wrapper.
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    Value got = read_one(c.text);
    EXPECT_TRUE(got == c.expected)
        << c.text << " read as " << show(got) << ", expected " << show(c.expected);
  }
}

// ---- failures ----
struct ErrorCase {
  const char* text;
  const char* message;
  // Byte offsets into the text; `start` equal to `end` marks a zero-width error at a single point.
  size_t start, end;
};

TEST(ReaderErrors, MessagesAndSpans) {
  // End-of-input and stray-token errors are zero-width: at the end, or at the token. Unclosed
  // errors run from the innermost opener to the end of input, so "(((" reports 2..3, and "x [1 ;
  // done" includes the trailing comment. Number and map errors cover the whole token or literal.
  // Escape errors run from the opening quote through the bad escape. `#x` must be followed
  // directly by a string, so both "#xy" and "#x \"a\"" fail at offset 2.
  const std::vector<ErrorCase> cases = {
      {"'", "Unexpected EOF", 1, 1},
      {"(a '", "Unexpected EOF", 4, 4},
      {"#_", "Unexpected EOF", 2, 2},
      {"#_a", "Unexpected EOF", 3, 3},
      {"1 #_2", "Unexpected EOF", 5, 5},
      {")", "Unexpected token", 0, 0},
      {"  }", "Unexpected token", 2, 2},
      {"[1 )", "Unexpected token", 3, 3},
      {"(a #_b)", "Unexpected token", 6, 6},
      {"#_) x", "Unexpected token", 2, 2},
      {"(1 2", "Unclosed list", 0, 4},
      {"x [1 ; done", "Unclosed vector", 2, 11},
      {"{:a 1", "Unclosed map", 0, 5},
      {"#{1", "Unclosed set", 0, 3},
      {"#(+ 1", "Unclosed anonymous fn", 0, 5},
      {"(((", "Unclosed list", 2, 3},
      {"{:a}", "Map literal requires even number of forms", 0, 4},
      {"[{1 2 3}]", "Map literal requires even number of forms", 1, 8},
      {":", "Invalid keyword", 0, 1},
      {": a", "Invalid keyword", 0, 1},
      {"(:)", "Invalid keyword", 1, 2},
      {"1/0", "Division by zero in ratio literal", 0, 3},
      {" -5/+0 ", "Division by zero in ratio literal", 1, 6},
      {"0x", "Invalid hex literal", 0, 2},
      {"0xG1", "Invalid hex literal", 0, 4},
      {"0X1.5", "Invalid hex literal", 0, 5},
      {"0xFFFFFFFFFFFFFFFF", "Invalid hex literal", 0, 18},
      {"0x--1", "Invalid hex literal", 0, 5},
      {"2r12", "Invalid radix literal", 0, 4},
      {"2r", "Invalid radix literal", 0, 2},
      {"10rabc", "Invalid radix literal", 0, 6},
      {"2r1/2", "Invalid radix literal", 0, 5},
      {"\"abc", "Unclosed string", 0, 4},
      {"#x\"ab", "Unclosed string", 2, 5},
      {"\"ab\\", "Invalid escape", 0, 4},
      {"\"\\q\"", "Unsupported escape", 0, 3},
      {"\"\\u12\"", "Invalid unicode escape", 0, 6},
      {"\"\\u1", "Invalid unicode escape", 0, 4},
      {"\"\\uz000\"", "Invalid unicode escape", 0, 4},
      {"\"\\ud800\"", "Invalid unicode code point", 0, 7},
      {"\"\\uDFFF\"", "Invalid unicode code point", 0, 7},
      {"#\"abc", "Unclosed regex", 0, 5},
      {"#\"a\\\\\"", "Unclosed regex", 0, 6},  // the second backslash escapes the quote
      {"#xy", "Expected string after #x", 2, 2},
      {"#x", "Expected string after #x", 2, 2},
      {"#x \"a\"", "Expected string after #x", 2, 2},
      {"#?", "Unsupported reader macro", 0, 1},
      {"#", "Unsupported reader macro", 0, 1},
      {"[#}]", "Unsupported reader macro", 1, 2},
  };
  // Each case must fail with exactly its message and offsets.
  for (const auto& c : cases) {
    Error e = read_error(c.text);
    EXPECT_EQ(message_of(e), c.message) << c.text;
    ASSERT_TRUE(e.span) << c.text;
    EXPECT_EQ(e.span->start, c.start) << c.text;
    EXPECT_EQ(e.span->end, c.end) << c.text;
    // Error spans carry offsets and the source, never a line or column.
    EXPECT_EQ(e.span->line, 0u) << c.text;
    EXPECT_EQ(e.span->col, 0u) << c.text;
    // 7 is the source id `read_error` passes to the reader.
    EXPECT_EQ(e.span->source_id, 7u) << c.text;
    // Reader errors carry only a message and a span: no call stack, related errors or hint.
    EXPECT_TRUE(e.call_stack.empty() && e.related.empty() && !e.hint) << c.text;
  }
}

TEST(ReaderErrors, InvalidRegexCarriesTheEngineMessage) {
  // The pattern has an unmatched parenthesis, so the reader reaches the regex engine and fails
  // there.
  Error e = read_error("#\"(\"");
  // The engine's own wording follows the prefix; only the prefix and a non-empty remainder are
  // checked.
  EXPECT_TRUE(message_of(e).starts_with("Invalid regex: ")) << message_of(e);
  EXPECT_GT(message_of(e).size(), std::string("Invalid regex: ").size());
  EXPECT_EQ(e.span->start, 0u);
  EXPECT_EQ(e.span->end, 4u);
  // Displaying the error adds "Reader error: " before the message.
  EXPECT_EQ(e.display(), "Reader error: " + message_of(e));
}

TEST(ReaderErrors, FirstErrorEndsTheRead) {
  // The stray ")" at offset 4 is reported, and the unclosed "(" after it is never reached.
  Error e = read_error("1 2 ) (");
  EXPECT_EQ(message_of(e), "Unexpected token");
  EXPECT_EQ(e.display(), "Reader error: Unexpected token");
}

// ---- spans ----
TEST(ReaderSpans, FormsRecordWhereTheyStart) {
  // Span fields in order: start and end byte offsets, zero-based line, column counted in
  // characters, and source id.
  struct SpanCase {
    const char* text;
    size_t form;  // index among the top-level forms
    Span span;
  };
  const std::vector<SpanCase> cases = {
      {"x\ny\n    z", 2, {8, 9, 2, 4, 3}},
      {"é (a)", 1, {3, 6, 0, 2, 3}},
      {"\"é\nü\" x", 1, {8, 9, 1, 3, 3}},
      {"\t\r x", 0, {3, 4, 0, 3, 3}},
      {"; comment é\n  x", 0, {15, 16, 1, 2, 3}},
      {"\xC2\xA0x", 0, {2, 3, 0, 1, 3}},        // NBSP is white space
      {"a\xE2\x80\xA8 b", 1, {5, 6, 0, 3, 3}},  // U+2028 is not a line feed
      {"\xFF x", 1, {2, 3, 0, 2, 3}},           // an invalid byte is one character
      {"\xE2\x82 x", 1, {3, 4, 0, 3, 3}},       // so is each byte of a cut sequence
      {",,[1 2]  ", 0, {2, 7, 0, 2, 3}},
      {"#{1}", 0, {0, 4, 0, 0, 3}},
      {"\"a\nb\"", 0, {0, 5, 0, 0, 3}},
  };
  for (const auto& c : cases) {
    // Source id 3 here, which every expected span repeats.
    auto forms = Reader(c.text, 3).read_all();
    ASSERT_TRUE(forms) << c.text;
    ASSERT_GT(forms->size(), c.form) << c.text;
    const Value& form = (*forms)[c.form];
    // Every top-level form is wrapped in metadata that holds its span.
    ASSERT_EQ(form.kind(), ValueKind::Meta) << c.text;
    EXPECT_EQ(form.meta_span(), c.span)
        << c.text << ": got " << form.meta_span().start << ".." << form.meta_span().end << " at "
        << form.meta_span().line << ":" << form.meta_span().col;
  }
}

TEST(ReaderSpans, ElementsAreWrappedButMadeUpPartsAreNot) {
  // Readers built without a source id give spans whose id is `std::nullopt`.
  Value list_form = read_one("(a\n  bc)");
  const ValueVec& items = list_form.meta_inner().as_list().items();
  EXPECT_EQ(items[1].meta_span(), (Span{5, 7, 1, 2, std::nullopt}));

  Value quoted = read_one("' x");
  // The quote form spans from the quote mark through the quoted symbol, 0..3.
  EXPECT_EQ(quoted.meta_span(), (Span{0, 3, 0, 0, std::nullopt}));
  const ValueVec& quote_parts = quoted.meta_inner().as_list().items();
  EXPECT_EQ(quote_parts[0].kind(), ValueKind::Symbol);  // the head is made up: no span
  EXPECT_EQ(quote_parts[1].meta_span(), (Span{2, 3, 0, 2, std::nullopt}));

  Value path = read_one("#x\"a\"");
  // The `#x` form desugars to a two-item list whose items carry no span wrapper.
  const ValueVec& path_parts = path.meta_inner().as_list().items();
  EXPECT_EQ(path_parts[0].kind(), ValueKind::Symbol);
  EXPECT_EQ(path_parts[1].kind(), ValueKind::String);

  Value anon = read_one("#(f %)");
  const ValueVec& fn_parts = anon.meta_inner().as_list().items();
  EXPECT_EQ(fn_parts[1].kind(), ValueKind::Vector);  // made-up parameter vector
  EXPECT_EQ(fn_parts[2].kind(), ValueKind::List);    // made-up body list
  const ValueVec& body = fn_parts[2].as_list().items();
  EXPECT_EQ(body[1].meta_span(), (Span{4, 5, 0, 4, std::nullopt}));  // % keeps its span as %1
  EXPECT_TRUE(body[1] == sym("%1"));
}

TEST(ReaderSpans, DiscardedFormsWidenTheOuterSpanOnly) {
  // The outer wrapper starts at the `#_` (0..6), while the form itself keeps the span of `b` alone
  // (5..6).
  Value form = read_one("#_a  b");
  EXPECT_EQ(form.meta_span(), (Span{0, 6, 0, 0, std::nullopt}));
  EXPECT_EQ(form.meta_inner().meta_span(), (Span{5, 6, 0, 5, std::nullopt}));
  EXPECT_TRUE(form == sym("b"));
}

// ---- atoms ----
TEST(ReaderNumbers, Ratios) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Ratios are reduced and the sign moves to the numerator: −6/−4 gives 3/2, and 3/−6 gives −1/2.
  // Tokens that are not valid ratios fall back to symbols split at the first slash.
  expect_reads({
      {"4/2", r(2, 1)},
      {"-6/-4", r(3, 2)},
      {"3/-6", r(-1, 2)},
      {"0/5", r(0, 1)},
      {"-0/-5", r(0, 1)},
      {"+1/+2", r(1, 2)},
      {"7/7", r(1, 1)},
      {"-9223372036854775808/2", r(kMin / 2, 1)},
      {"-9223372036854775808/-9223372036854775808", r(1, 1)},
      {"-9223372036854775808/1", r(kMin, 1)},
      {"9223372036854775807/-9223372036854775807", r(-1, 1)},
      // Reductions that would need 2^63 are not ratio literals; the token stays a symbol.
      {"-9223372036854775808/-1", qsym("-9223372036854775808", "-1")},
      {"1/-9223372036854775808", qsym("1", "-9223372036854775808")},
      {"1/99999999999999999999", qsym("1", "99999999999999999999")},
      {"a/2", qsym("a", "2")},
      {"1/2/3", qsym("1", "2/3")},
      {"1/x", qsym("1", "x")},
      {"1/", sym("1/")},
      {"/2", sym("/2")},
  });
}

TEST(ReaderNumbers, ReduceRatioAtTheEdges) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // `reduce_ratio` yields nothing for a zero denominator, or when the result would need 2^63.
  // `kMin` / −1 would need +2^63, and 1 / `kMin` would need a denominator of 2^63 once the sign
  // moves.
  EXPECT_EQ(reduce_ratio(kMin, kMin), (Ratio{1, 1}));
  EXPECT_EQ(reduce_ratio(kMin, 1), (Ratio{kMin, 1}));
  EXPECT_EQ(reduce_ratio(kMax, -1), (Ratio{-kMax, 1}));
  EXPECT_EQ(reduce_ratio(6, -4), (Ratio{-3, 2}));
  EXPECT_EQ(reduce_ratio(kMin, -1), std::nullopt);
  EXPECT_EQ(reduce_ratio(1, kMin), std::nullopt);
  EXPECT_EQ(reduce_ratio(1, 0), std::nullopt);
}

TEST(ReaderNumbers, HexAndRadix) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // A sign may follow the 0x prefix but not precede it. Radix literals take a radix from 2 to 36
  // and case-insensitive digits: 36rZZ is 35·36 + 35 = 1295. Radixes outside that range read as
  // symbols.
  expect_reads({
      {"0xff", i(255)},
      {"0XFF", i(255)},
      {"0xe", i(14)},
      {"0x-10", i(-16)},
      {"0x+1f", i(31)},
      {"0x7fffffffffffffff", i(std::numeric_limits<int64_t>::max())},
      {"0x-8000000000000000", i(kMin)},
      {"-0x10", sym("-0x10")},
      {"0", i(0)},
      {"2r1010", i(10)},
      {"36rZZ", i(1295)},
      {"36rzz", i(1295)},
      {"+8r17", i(15)},
      {"8r-17", i(-15)},
      {"002r11", i(3)},
      {"37r1", sym("37r1")},
      {"1r0", sym("1r0")},
      {"-2r1", sym("-2r1")},
      {"+r1", sym("+r1")},
      {"99999999999r1", sym("99999999999r1")},
      {"str", sym("str")},
      {"r2", sym("r2")},
  });
}

TEST(ReaderNumbers, FloatsIntegersAndLookalikes) {
  const double inf = std::numeric_limits<double>::infinity();
  // Out-of-range exponents saturate rather than fail: 1e999 is infinity and −1e−999 is −0.0.
  // Integers one past the 64-bit range read as symbols, not errors or floats.
  expect_reads({
      {"1e3", f(1000.0)},
      {".5", f(0.5)},
      {"5.", f(5.0)},
      {"-1.5E-3", f(-1.5e-3)},
      {"+.5", f(0.5)},
      {"1e+2", f(100.0)},
      {"-0.0", f(-0.0)},
      {"0.1", f(0.1)},
      {"1e999", f(inf)},
      {"-1e999", f(-inf)},
      {"0.000001e-999", f(0.0)},
      {"-1e-999", f(-0.0)},
      {"123456789012345678901234567890e-400", f(0.0)},
      {"0.00000000001e400", f(inf)},
      {"4.9e-324", f(4.9e-324)},
      {"1e", sym("1e")},
      {"1.5f", sym("1.5f")},
      {".", sym(".")},
      {"e5", sym("e5")},
      {"1.2.3", sym("1.2.3")},
      {"inf", sym("inf")},
      {"nan", sym("nan")},
      {"-infinity", sym("-infinity")},
      {"42", i(42)},
      {"+5", i(5)},
      {"-0", i(0)},
      {"9223372036854775807", i(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808", i(std::numeric_limits<int64_t>::min())},
      {"9223372036854775808", sym("9223372036854775808")},
      {"99999999999999999999", sym("99999999999999999999")},
      {"-9223372036854775809", sym("-9223372036854775809")},
      {"--1", sym("--1")},
      {"+-1", sym("+-1")},
      {"-", sym("-")},
      {"+", sym("+")},
      {"1_000", sym("1_000")},
      {"nil", Value::nil()},
      {"true", Value::boolean(true)},
      {"false", Value::boolean(false)},
      {"nil?", sym("nil?")},
  });
}

TEST(ReaderNames, SymbolsKeywordsAndNamespaces) {
  // Only the first slash splits off a namespace: a/b/c has namespace "a" and name "b/c". A token
  // of only a slash, or one ending or starting with a slash, stays unqualified. A semicolon starts
  // a comment, so "foo;bar" reads as `foo`.
  expect_reads({
      {"a/b", qsym("a", "b")},
      {"a/b/c", qsym("a", "b/c")},
      {"/", sym("/")},
      {"a/", sym("a/")},
      {"/a", sym("/a")},
      {"a'b", sym("a'b")},
      {"x@y", sym("x@y")},
      {"^m", sym("^m")},
      {"\\a", sym("\\a")},
      {"a#b", sym("a#b")},
      {"a:b", sym("a:b")},
      {"foo;bar", sym("foo")},
      {"héllo", sym("héllo")},
      {":a", kw("a")},
      {"::a", kw(":a")},
      {":a/b", qkw("a", "b")},
      {":a/b/c", qkw("a", "b/c")},
      {":/", kw("/")},
      {":a/", kw("a/")},
      {":1", kw("1")},
      {":nil", kw("nil")},
  });
  // A keyword's token ends where a symbol's does.
  auto forms = read_ok(":a(b)");
  // "(b)" is a separate second form.
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_TRUE(forms[0] == kw("a"));
}

TEST(ReaderText, EmptyWhitespaceAndCommentsOnly) {
  for (const char* text :
       {"", "   ", ",,, ,", "; only a comment", "; a\n;b\n", "\t\n\r\v\f", "\xE3\x80\x80"}) {
    EXPECT_TRUE(read_ok(text).empty()) << text;
  }
}

// ---- compound forms ----
TEST(ReaderForms, QuoteFamily) {
  // "~@" splices only when the two characters touch. With a space between them, `~` unquotes a
  // `deref` form.
  expect_reads({
      {"'x", list({sym("quote"), sym("x")})},
      {"' x", list({sym("quote"), sym("x")})},
      {"`x", list({sym("syntax-quote"), sym("x")})},
      {"~x", list({sym("unquote"), sym("x")})},
      {"~@x", list({sym("unquote-splicing"), sym("x")})},
      {"~ @x", list({sym("unquote"), list({sym("deref"), sym("x")})})},
      {"@x", list({sym("deref"), sym("x")})},
      {"''x", list({sym("quote"), list({sym("quote"), sym("x")})})},
      {"'(1 [2])", list({sym("quote"), list({i(1), vec({i(2)})})})},
      {"`(a ~b ~@c)",
       list({sym("syntax-quote"), list({sym("a"), list({sym("unquote"), sym("b")}),
                                        list({sym("unquote-splicing"), sym("c")})})})},
  });
}

TEST(ReaderForms, Discard) {
  // Chained `#_#_` discards the next two forms, which is why `c` survives.
  expect_reads({
      {"#_a b", sym("b")},
      {"#_ a b", sym("b")},
      {"#_#_a b c", sym("c")},
      {"#_(1 (2)) x", sym("x")},
      {"[1 #_2 3]", vec({i(1), i(3)})},
  });
  // A discard followed by a form still leaves that form as a result, so two forms remain here.
  EXPECT_EQ(read_ok("#_a b #_c d").size(), 2u);
  // A long run of discards is a loop, not a recursion.
  std::string many;
  // 100,000 complete discards, each finished before the next begins.
  for (int k = 0; k < 100000; ++k) many += "#_a ";
  EXPECT_TRUE(read_one(many + "z") == sym("z"));
}

TEST(ReaderForms, Strings) {
  expect_reads({
      {"\"\"", s("")},
      {"\"a\\nb\"", s("a\nb")},
      {"\"\\t\\r\\\"\\\\\"", s("\t\r\"\\")},
      {"\"\\u00e9\"", s("é")},
      {"\"\\u00E9x\"", s("éx")},
      {"\"\\u20AC\"", s("€")},
      {"\"line\nbreak\"", s("line\nbreak")},
      {"\"é;[\"", s("é;[")},
  });
  Value nul = read_one("\"\\u0000\"");
  EXPECT_EQ(nul.unwrap_meta().as_string(), std::string(1, '\0'));
}

TEST(ReaderForms, RegexLiterals) {
  struct RegexCase {
    const char* text;
    const char* pattern;
  };
  // Only the escaped quote is unescaped; other backslash pairs stay in the pattern verbatim.
  for (const auto& c : std::vector<RegexCase>{
           {"#\"a\\\"b\"", "a\"b"},
           {"#\"\\d+\"", "\\d+"},
           {"#\"a\\\\b\"", "a\\\\b"},
           {"#\"\"", ""},
           {"#\"é+\"", "é+"},
       }) {
    Value v = read_one(c.text).unwrap_meta();
    ASSERT_EQ(v.kind(), ValueKind::Regex) << c.text;
    EXPECT_EQ(v.as_regex()->pattern(), c.pattern) << c.text;
  }
  // `is_match` succeeds on "a12", so the pattern need not cover the whole input.
  EXPECT_TRUE(read_one("#\"\\d+\"").unwrap_meta().as_regex()->is_match("a12"));
}

TEST(ReaderForms, PathLiteral) {
  // `#x"..."` becomes a call to `xpath` with the string, escapes applied.
  expect_reads({
      {"#x\"/a/b\"", list({sym("xpath"), s("/a/b")})},
      {"#x\"a\\\"b\"", list({sym("xpath"), s("a\"b")})},
  });
}

TEST(ReaderForms, AnonymousFunctions) {
  Value fn = sym("fn");
  // `%` is `%1`, and parameters run up to the highest index used, so `%3` alone brings in `%2`.
  // `%&` adds "& %&". Indexes of 0, non-digits or huge values are not parameters. `%01` counts as
  // parameter 1 but keeps its own spelling in the body.
  expect_reads({
      {"#(+ % %)", list({fn, vec({sym("%1")}), list({sym("+"), sym("%1"), sym("%1")})})},
      {"#(+ % %3)",
       list({fn, vec({sym("%1"), sym("%2"), sym("%3")}), list({sym("+"), sym("%1"), sym("%3")})})},
      {"#(list %2)", list({fn, vec({sym("%1"), sym("%2")}), list({sym("list"), sym("%2")})})},
      {"#(apply f %&)",
       list({fn, vec({sym("&"), sym("%&")}), list({sym("apply"), sym("f"), sym("%&")})})},
      {"#(f % %&)",
       list({fn, vec({sym("%1"), sym("&"), sym("%&")}), list({sym("f"), sym("%1"), sym("%&")})})},
      {"#(g)", list({fn, vec({}), list({sym("g")})})},
      {"#()", list({fn, vec({}), list({})})},
      {"#(f %0)", list({fn, vec({}), list({sym("f"), sym("%0")})})},
      {"#(f %01)", list({fn, vec({sym("%1")}), list({sym("f"), sym("%01")})})},
      {"#(f %99999999999)", list({fn, vec({}), list({sym("f"), sym("%99999999999")})})},
      {"#(f %a)", list({fn, vec({}), list({sym("f"), sym("%a")})})},
      {"#(f [%] #{%2} {:k %3})",
       list({fn, vec({sym("%1"), sym("%2"), sym("%3")}),
             list({sym("f"), vec({sym("%1")}), read_one("#{%2}"), read_one("{:k %3}")})})},
      {"#(f '%)", list({fn, vec({sym("%1")}), list({sym("f"), list({sym("quote"), sym("%1")})})})},
      // The inner literal is desugared first; the outer one then counts its %1 as its own.
      {"#(map #(+ % 1) %&)",
       list({fn, vec({sym("%1"), sym("&"), sym("%&")}),
             list({sym("map"), list({fn, vec({sym("%1")}), list({sym("+"), sym("%1"), i(1)})}),
                   sym("%&")})})},
  });
  // An index past 65536 is an error that spans the whole literal, 0..11.
  Error e = read_error("#(f %70000)");
  EXPECT_EQ(message_of(e), "Anonymous fn parameter index above 65536");
  EXPECT_EQ(e.span->start, 0u);
  EXPECT_EQ(e.span->end, 11u);
}

TEST(ReaderForms, Collections) {
  // Commas separate like spaces, quotes end a symbol token, and a comment runs to the line end.
  expect_reads({
      {"(1 2)", list({i(1), i(2)})},
      {"[1 [2 (3)]]", vec({i(1), vec({i(2), list({i(3)})})})},
      {"()", list({})},
      {"[]", vec({})},
      {"[1,2,,3]", vec({i(1), i(2), i(3)})},
      {"[a\"b\"c]", vec({sym("a"), s("b"), sym("c")})},
      {"(a;x\nb)", list({sym("a"), sym("b")})},
  });
}

TEST(ReaderForms, MapsAndSetsCollapseDuplicates) {
  Value m = read_one("{:a 1 :b 2 :a 3}").unwrap_meta();
  ASSERT_EQ(m.kind(), ValueKind::Map);
  EXPECT_EQ(m.as_map().size(), 2u);
  // For a duplicate key, the value read last wins.
  EXPECT_TRUE(*m.as_map().find(kw("a")) == i(3));
  // The later entry replaces the earlier one whole: the key kept is the later one.
  m.as_map().for_each([](const Value& k, const Value&) {
    if (k == kw("a")) {
      // 11 is the offset of the second `:a`, showing the later key replaced the earlier one along
      // with its value.
      EXPECT_EQ(k.meta_span().start, 11u);
    }
  });
  // Map equality ignores the order in which entries were written.
  EXPECT_TRUE(read_one("{:b 2 :a 1}") == read_one("{:a 1, :b 2}"));
  EXPECT_EQ(read_one("{}").unwrap_meta().as_map().size(), 0u);

  Value set = read_one("#{1 1 2 1.0 1/1}").unwrap_meta();
  ASSERT_EQ(set.kind(), ValueKind::Set);
  // `1` is read twice and collapses to one member; `1.0` and `1/1` stay distinct from it.
  EXPECT_EQ(set.as_set().size(), 4u);  // 1, 2, 1.0 and 1/1 are distinct values
  EXPECT_EQ(read_one("#{}").unwrap_meta().as_set().size(), 0u);
  EXPECT_TRUE(read_one("#{[1 2] (1 2)}").unwrap_meta().as_set().size() == 2u);
}

// ---- nesting limit ----
TEST(ReaderDepth, ThousandLevelsReadAndOneMoreFails) {
  // For both brackets, exactly `kMaxReaderDepth` nested levels read. One more opener fails with a
  // zero-width error at that opener's offset.
  for (auto [open, close] : {std::pair{'[', ']'}, std::pair{'(', ')'}}) {
    std::string fine = std::string(kMaxReaderDepth, open) + std::string(kMaxReaderDepth, close);
    EXPECT_EQ(read_ok(fine).size(), 1u);
    std::string deep = std::string(kMaxReaderDepth + 1, open);
    Error e = read_error(deep);
    EXPECT_EQ(message_of(e), "Nesting deeper than 1000 levels");
    EXPECT_EQ(e.span->start, kMaxReaderDepth);
    EXPECT_EQ(e.span->end, kMaxReaderDepth);
  }
  std::string maps;
  // Maps nest the same way: each level has the key 1, and the innermost value is 2.
  for (size_t d = 0; d < kMaxReaderDepth; ++d) maps += "{1 ";
  maps += "2" + std::string(kMaxReaderDepth, '}');
  EXPECT_EQ(read_ok(maps).size(), 1u);
  // `kMaxReaderDepth` prefix quotes nested on one symbol still read.
  std::string quotes = std::string(kMaxReaderDepth, '\'') + "x";
  EXPECT_EQ(read_ok(quotes).size(), 1u);
}

TEST(ReaderDepth, HostileNestingFailsCleanly) {
  // Each text nests far past the limit, through brackets, quote or deref prefixes, chained
  // discards, sets, anonymous functions or splices. Each must end with the depth error, even the
  // balanced parentheses.
  const std::vector<std::string> hostile = {
      std::string(100000, '['),
      std::string(100000, '(') + std::string(100000, ')'),
      std::string(100000, '\'') + "x",
      std::string(100000, '@') + "x",
      [] {
        std::string t;
        for (int k = 0; k < 50000; ++k) t += "#_";
        return t + "x y";
      }(),
      [] {
        std::string t;
        for (int k = 0; k < 50000; ++k) t += "#{";
        return t;
      }(),
      [] {
        std::string t;
        for (int k = 0; k < 50000; ++k) t += "#(";
        return t;
      }(),
      [] {
        std::string t;
        for (int k = 0; k < 50000; ++k) t += "[~@";
        return t;
      }(),
  };
  for (const auto& text : hostile) {
    // Only the first eight characters go into a failure message, since the texts are huge.
    EXPECT_EQ(message_of(read_error(text)), "Nesting deeper than 1000 levels") << text.substr(0, 8);
  }
}

// ---- robustness ----
TEST(ReaderText, ArbitraryBytesNeverCrash) {
  // Every prefix of a text full of edge cases reads or fails, but always ends.
  const std::string text =
      "(def x #\"a\\\"b\" #x\"p\" {:a [1 2/3 0x1F 2r10 1e3 \"s\\u00e9\\n\"] #{:k} '~@`@y}"
      " #(+ % %2 %&) #_z \xFF\xC3 \xE2\x82\xAC ; c\n)";
  // Tries every prefix length from 0 through the full text, cutting tokens, strings and multi-byte
  // sequences at every point.
  for (size_t n = 0; n <= text.size(); ++n) {
    Reader reader(std::string_view(text).substr(0, n));
    (void)reader.read_all();
  }
  // Each of the 256 byte values alone, after an opening quote, after `#`, and after a backslash
  // inside a string.
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    (void)Reader(one).read_all();
    (void)Reader("\"" + one).read_all();
    (void)Reader("#" + one).read_all();
    (void)Reader("\"\\" + one).read_all();
  }
  SUCCEED();
}

TEST(ReaderText, ReadFormContinuesAfterEachForm) {
  // `read_form` reads one form per call and continues where the previous call stopped.
  Reader reader("1 [2]\n:x");
  EXPECT_TRUE(*reader.read_form() == i(1));
  EXPECT_TRUE(*reader.read_form() == vec({i(2)}));
  Value third = *reader.read_form();
  EXPECT_TRUE(third == kw("x"));
  EXPECT_EQ(third.meta_span().line, 1u);
  // Once the input is used up, the next call reports "Unexpected EOF".
  EXPECT_EQ(message_of(reader.read_form().error()), "Unexpected EOF");
}

}  // namespace
}  // namespace lv
