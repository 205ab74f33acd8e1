// The reader's character level, form dispatch, collections, strings and dispatch forms. ASCII is
// classified by table and only other bytes go through the UTF-8 decoder; tokens are views into
// the source, so reading allocates only for the values it builds.
#include "reader/reader.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "common/regex.hpp"
#include "common/utf8.hpp"
#include "reader/anon_fn.hpp"
#include "reader/reader_numbers.hpp"

namespace lv {

namespace {

// ---- ASCII character classes ----
constexpr uint8_t kSkipped = 1;    // white space and the comma, skipped between forms
constexpr uint8_t kEndsToken = 2;  // white space and the delimiters that end a token

constexpr std::array<uint8_t, 128> kAsciiClass = [] {
  std::array<uint8_t, 128> table{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
    table[static_cast<unsigned char>(c)] = kSkipped | kEndsToken;
  }
  table[','] = kSkipped | kEndsToken;
  for (char c : {'"', '(', ')', ';', '[', ']', '{', '}', '~', '`'}) {
    table[static_cast<unsigned char>(c)] = kEndsToken;
  }
  return table;
}();

int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

Text text_or_null(std::optional<std::string_view> text) {
  return text ? make_text(*text) : nullptr;
}

template <class... Items>
Value list_of(Items&&... items) {
  auto builder = ValueVec().transient();
  (builder.push_back(std::forward<Items>(items)), ...);
  return Value::list(List(std::move(builder).persistent()));
}

struct SeqSyntax {
  char open, close;
  const char* unclosed;
};

}  // namespace

// ---- nesting and scratch scopes ----
class Reader::Nested {
 public:
  explicit Nested(size_t& depth) noexcept : depth_(depth) { ++depth_; }
  ~Nested() { --depth_; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  size_t& depth_;
};

// The elements pushed onto the scratch buffer since construction; dropped on exit, also when an
// element fails to read.
class Reader::ScratchFrame {
 public:
  explicit ScratchFrame(std::vector<Value>& scratch) noexcept
      : scratch_(scratch), base_(scratch.size()) {}
  ~ScratchFrame() {
    scratch_.erase(scratch_.begin() + static_cast<ptrdiff_t>(base_), scratch_.end());
  }
  ScratchFrame(const ScratchFrame&) = delete;
  ScratchFrame& operator=(const ScratchFrame&) = delete;
  std::span<Value> items() noexcept { return {scratch_.data() + base_, scratch_.size() - base_}; }

 private:
  std::vector<Value>& scratch_;
  size_t base_;
};

Reader::Step<void> Reader::check_depth() const {
  if (depth_ >= kMaxReaderDepth) {
    return fail(error_here(fmt::format("Nesting deeper than {} levels", kMaxReaderDepth)));
  }
  return {};
}

// ---- errors ----
Reader::ReadError Reader::error_here(std::string message) const {
  return ReadError{std::move(message), pos_, pos_};
}

Reader::ReadError Reader::error_span(size_t start, std::string message) const {
  return ReadError{std::move(message), start, pos_};
}

Error Reader::to_error(ReadError error) const {
  return Error::reader(std::move(error.message), Span{error.start, error.end, 0, 0, source_id_});
}

Span Reader::span_from(const Mark& start) const noexcept {
  return Span{start.pos, pos_, start.line, start.col, source_id_};
}

// ---- character level ----
std::optional<char32_t> Reader::peek() const noexcept {
  if (at_end()) return std::nullopt;
  auto byte = static_cast<unsigned char>(source_[pos_]);
  if (byte < 0x80) return byte;
  return decode_utf8(source_, pos_).cp;
}

void Reader::step() noexcept {
  auto byte = static_cast<unsigned char>(source_[pos_]);
  if (byte == '\n') {
    ++pos_;
    ++line_;
    col_ = 0;
    return;
  }
  pos_ += byte < 0x80 ? 1 : decode_utf8(source_, pos_).len;
  ++col_;
}

std::optional<char32_t> Reader::advance() noexcept {
  std::optional<char32_t> c = peek();
  if (c) step();
  return c;
}

Reader::Step<void> Reader::expect_char(char expected) {
  if (advance() != static_cast<char32_t>(expected)) {
    return fail(error_here(fmt::format("Expected '{}'", expected)));
  }
  return {};
}

void Reader::skip_whitespace_and_comments() noexcept {
  while (!at_end()) {
    auto byte = static_cast<unsigned char>(source_[pos_]);
    if (byte < 0x80) {
      if (byte == ';') {
        // A comment runs up to and including the next line feed.
        size_t newline = source_.find('\n', pos_);
        if (newline == std::string_view::npos) {
          col_ += utf8_length(source_.substr(pos_));
          pos_ = source_.size();
          return;
        }
        pos_ = newline + 1;
        ++line_;
        col_ = 0;
        continue;
      }
      if (!(kAsciiClass[byte] & kSkipped)) return;
      step();
      continue;
    }
    DecodedChar c = decode_utf8(source_, pos_);
    if (!is_white_space(c.cp)) return;
    pos_ += c.len;
    ++col_;
  }
}

std::string_view Reader::read_token() noexcept {
  const size_t start = pos_;
  while (!at_end()) {
    auto byte = static_cast<unsigned char>(source_[pos_]);
    if (byte < 0x80) {
      if (kAsciiClass[byte] & kEndsToken) break;
      ++pos_;
      ++col_;
      continue;
    }
    DecodedChar c = decode_utf8(source_, pos_);
    if (is_white_space(c.cp)) break;
    pos_ += c.len;
    ++col_;
  }
  return source_.substr(start, pos_ - start);
}

// ---- whole text and single forms ----
Result<std::vector<Value>, Error> Reader::read_all() {
  std::vector<Value> forms;
  for (;;) {
    skip_whitespace_and_comments();
    if (at_end()) return forms;
    auto form = next_form();
    if (!form) return fail(to_error(std::move(form).error()));
    forms.push_back(std::move(*form));
  }
}

Result<Value, Error> Reader::read_form() {
  auto form = next_form();
  if (!form) return fail(to_error(std::move(form).error()));
  return std::move(*form);
}

Reader::Step<Value> Reader::next_form() {
  skip_whitespace_and_comments();
  const Mark first = mark();
  bool discarded = false;
  // `#_` drops the next form and reads the one after. Looping here instead of recursing keeps a
  // long run of discards at constant stack depth; only the dropped form nests.
  while (pos_ + 1 < source_.size() && source_[pos_] == '#' && source_[pos_ + 1] == '_') {
    LV_TRY(check_depth());
    Nested nested(depth_);
    pos_ += 2;
    col_ += 2;
    LV_TRY(next_form());
    skip_whitespace_and_comments();
    discarded = true;
  }
  const Mark start = mark();
  Value value = LV_TRY(read_unwrapped());
  Value wrapped = Value::meta(std::move(value), span_from(start));
  if (!discarded) return wrapped;
  // As a whole the form starts at the first `#_`, as if each discard wrapped what follows it.
  return Value::meta(std::move(wrapped), span_from(first));
}

Reader::Step<Value> Reader::read_unwrapped() {
  if (at_end()) return fail(error_here("Unexpected EOF"));
  const size_t start = pos_;
  switch (source_[pos_]) {
    case '"':
      return Value::string(LV_TRY(read_string()));
    case '#':
      return read_dispatch();
    case '\'':
      return read_prefixed("quote", 1);
    case '`':
      return read_prefixed("syntax-quote", 1);
    case '~':
      if (pos_ + 1 < source_.size() && source_[pos_ + 1] == '@') {
        return read_prefixed("unquote-splicing", 2);
      }
      return read_prefixed("unquote", 1);
    case '@':
      return read_prefixed("deref", 1);
    case '(':
      return read_seq(Seq::List, start);
    case '[':
      return read_seq(Seq::Vector, start);
    case '{':
      return read_seq(Seq::Map, start);
    case ':':
      return read_keyword();
    default:
      return read_atom();
  }
}

Reader::Step<Value> Reader::read_prefixed(const char* head, size_t prefix_len) {
  LV_TRY(check_depth());
  Nested nested(depth_);
  for (size_t i = 0; i < prefix_len; ++i) step();
  Value operand = LV_TRY(next_form());
  return list_of(Value::symbol(head), std::move(operand));
}

// ---- collections ----
namespace {

SeqSyntax syntax_of(size_t seq_index) {
  static constexpr SeqSyntax kSyntax[] = {
      {'(', ')', "Unclosed list"}, {'[', ']', "Unclosed vector"},       {'{', '}', "Unclosed map"},
      {'{', '}', "Unclosed set"},  {'(', ')', "Unclosed anonymous fn"},
  };
  return kSyntax[seq_index];
}

ValueVec take_vec(std::span<Value> items) {
  auto builder = ValueVec().transient();
  for (Value& item : items) builder.push_back(std::move(item));
  return std::move(builder).persistent();
}

}  // namespace

// `start` is where the literal begins: its bracket, or the `#` of `#{` and `#(`.
Reader::Step<Value> Reader::read_seq(Seq seq, size_t start) {
  const SeqSyntax syntax = syntax_of(static_cast<size_t>(seq));
  LV_TRY(check_depth());
  Nested nested(depth_);
  ScratchFrame frame(scratch_);
  LV_TRY(expect_char(syntax.open));
  for (;;) {
    skip_whitespace_and_comments();
    if (at_end()) return fail(error_span(start, syntax.unclosed));
    if (source_[pos_] == syntax.close) break;
    scratch_.push_back(LV_TRY(next_form()));
  }
  step();
  return build_seq(seq, start, frame.items());
}

Reader::Step<Value> Reader::build_seq(Seq seq, size_t start, std::span<Value> items) {
  switch (seq) {
    case Seq::List:
      return Value::list(List(take_vec(items)));
    case Seq::Vector:
      return Value::vector(take_vec(items));
    case Seq::Map: {
      if (items.size() % 2 != 0) {
        return fail(error_span(start, "Map literal requires even number of forms"));
      }
      auto builder = ValueMap().transient();
      for (size_t i = 0; i < items.size(); i += 2) {
        // A repeated key replaces the whole earlier entry, key (and its span) included.
        if (builder.find(items[i])) builder.dissoc(items[i]);
        builder.assoc(std::move(items[i]), std::move(items[i + 1]));
      }
      return Value::map(std::move(builder).persistent());
    }
    case Seq::Set: {
      auto builder = ValueSet().transient();
      for (Value& item : items) builder.insert(std::move(item));
      return Value::set(std::move(builder).persistent());
    }
    case Seq::AnonFn: {
      auto fn = desugar_anon_fn(take_vec(items));
      if (!fn) return fail(error_span(start, std::move(fn).error()));
      return std::move(*fn);
    }
  }
  return Value::nil();
}

// ---- keywords and atoms ----
Reader::Step<Value> Reader::read_keyword() {
  const size_t start = pos_;
  step();  // ':'
  std::string_view token = read_token();
  if (token.empty()) return fail(error_span(start, "Invalid keyword"));
  SplitName split = split_namespace(token);
  return Value::keyword(split.name, text_or_null(split.ns));
}

Reader::Step<Value> Reader::read_atom() {
  const size_t start = pos_;
  std::string_view token = read_token();
  // Only a closing delimiter ends a token before its first character.
  if (token.empty()) return fail(error_here("Unexpected token"));
  auto value = parse_atom(token);
  if (!value) return fail(error_span(start, std::string(value.error())));
  return std::move(*value);
}

// ---- strings ----
Reader::Step<std::string> Reader::read_string() {
  const size_t start = pos_;
  step();  // opening quote
  std::string out;
  for (;;) {
    // Copy the run up to the next quote or backslash in one piece.
    const size_t run = pos_;
    while (!at_end() && source_[pos_] != '"' && source_[pos_] != '\\') step();
    out.append(source_.substr(run, pos_ - run));
    if (at_end()) return fail(error_span(start, "Unclosed string"));
    if (*advance() == '"') return out;
    std::optional<char32_t> escape = advance();
    if (!escape) return fail(error_span(start, "Invalid escape"));
    switch (*escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        LV_TRY(read_unicode_escape(start, out));
        break;
      default:
        return fail(error_span(start, "Unsupported escape"));
    }
  }
}

// After `\u`: exactly four hex digits naming a scalar value. Each character examined is consumed,
// also the one that turns out not to be a digit.
Reader::Step<void> Reader::read_unicode_escape(size_t start, std::string& out) {
  char32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    std::optional<char32_t> c = advance();
    int digit = c ? hex_digit_value(*c) : -1;
    if (digit < 0) return fail(error_span(start, "Invalid unicode escape"));
    code = code * 16 + static_cast<char32_t>(digit);
  }
  if (code >= 0xD800 && code <= 0xDFFF) {
    return fail(error_span(start, "Invalid unicode code point"));
  }
  append_utf8(out, code);
  return {};
}

// ---- dispatch forms ----
Reader::Step<Value> Reader::read_dispatch() {
  const size_t start = pos_;
  step();  // '#'
  if (at_end()) return fail(error_span(start, "Unsupported reader macro"));
  switch (source_[pos_]) {
    case '"':
      return read_regex(start);
    case '(':
      return read_seq(Seq::AnonFn, start);
    case '{':
      return read_seq(Seq::Set, start);
    case 'x':
      return read_xpath();
    default:
      return fail(error_span(start, "Unsupported reader macro"));
  }
}

// `\"` stands for a quote; any other backslash stays in the pattern and the character after it
// is read as usual (so `\\"` ends in an escaped quote, not the closing one).
Reader::Step<Value> Reader::read_regex(size_t start) {
  step();  // opening quote
  std::string pattern;
  for (;;) {
    if (at_end()) return fail(error_span(start, "Unclosed regex"));
    const size_t char_start = pos_;
    const char byte = source_[pos_];
    step();
    if (byte == '"') break;
    if (byte == '\\' && !at_end() && source_[pos_] == '"') {
      step();
      pattern += '"';
      continue;
    }
    pattern.append(source_.substr(char_start, pos_ - char_start));
  }
  auto re = Regex::compile(pattern);
  if (!re) return fail(error_span(start, fmt::format("Invalid regex: {}", re.error())));
  return Value::regex(std::move(*re));
}

Reader::Step<Value> Reader::read_xpath() {
  step();  // 'x'
  if (at_end() || source_[pos_] != '"') return fail(error_here("Expected string after #x"));
  std::string path = LV_TRY(read_string());
  return list_of(Value::symbol("xpath"), Value::string(std::move(path)));
}

}  // namespace lv
