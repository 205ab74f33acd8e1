// RE2 behind the Regex interface: compile options and the patterns refused on top of RE2's own
// checks, match extraction as byte offsets, iteration over successive matches, "$" replacement
// expansion, and one-line quoting of pattern text for messages.
#include "common/regex.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "common/utf8.hpp"

namespace lv {

namespace {

// Bounds the compiled program and the DFA caches of one expression (RE2's own default). A pattern
// whose program does not fit is rejected at compile time; a DFA that fills its share falls back to
// the slower, still linear, NFA.
constexpr int64_t kMaxRegexMemory = int64_t{8} << 20;

// RE2's parse-tree passes give up past a million nodes and then write a diagnostic to stderr; a
// pattern yields at most about one node per byte, so this cap keeps every pattern well inside that
// budget. Little that could compile is lost: within kMaxRegexMemory a program holds under 90,000
// instructions, and a longer pattern fits only if it is mostly no-ops or one huge character class.
constexpr size_t kMaxPatternBytes = 256 * 1024;
// RE2's own text for a program over budget, so both limits read the same.
constexpr std::string_view kPatternTooLarge = "pattern too large - compile failed";

// RE2 reads `\C` as any single byte: a match could end inside a multi-byte character, and the
// text handed back would not be UTF-8. Refused in the style of RE2's own messages.
constexpr std::string_view kByteEscapeRefused = "unsupported escape sequence: \\C";

// Whether a pattern RE2 has accepted uses `\C`. In such a pattern every escape is a backslash and
// one more character, RE2 refuses `\C` inside a class, and `\Q...\E` (up to the first `\E`) is
// literal text, so tracking escapes and quoted runs is enough.
bool has_byte_escape(std::string_view pattern) {
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    ++i;  // the escaped character
    if (pattern[i] == 'C') return true;
    if (pattern[i] == 'Q') {
      const size_t end = pattern.find("\\E", i + 1);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    }
  }
  return false;
}

// RE2 reports an unmatched group as a null pointer, so an empty text needs a non-null base for an
// empty match at offset 0 to be told apart from no match.
re2::StringPiece as_piece(std::string_view text) {
  return text.data() ? re2::StringPiece(text.data(), text.size()) : re2::StringPiece("", 0);
}

std::optional<Regex::Match> run(const re2::RE2& re, std::string_view text, size_t from,
                                re2::RE2::Anchor anchor) {
  if (from > text.size()) return std::nullopt;
  const re2::StringPiece subject = as_piece(text);
  std::vector<re2::StringPiece> spans(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
  if (!re.Match(subject, from, subject.size(), anchor, spans.data(),
                static_cast<int>(spans.size())))
    return std::nullopt;
  Regex::Match match;
  match.groups.reserve(spans.size());
  for (const re2::StringPiece& span : spans) {
    if (span.data() == nullptr) {
      match.groups.emplace_back(std::nullopt);
    } else {
      const auto start = static_cast<size_t>(span.data() - subject.data());
      match.groups.emplace_back(std::pair{start, start + span.size()});
    }
  }
  match.start = match.groups[0]->first;
  match.end = match.groups[0]->second;
  return match;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// The replacement text, parsed once per replace() call: literal runs and references to groups
// that exist (references to any other group expand to nothing and are dropped here).
constexpr size_t kLiteral = SIZE_MAX;
struct ReplacementPiece {
  std::string_view literal;
  size_t group = kLiteral;
};

// The group a reference names, a number (all digits) or a name; nullopt when there is none.
std::optional<size_t> resolve_group(const re2::RE2& re, std::string_view ref) {
  size_t index = 0;
  if (!ref.empty() && all_digits(ref)) {
    // A number too large for size_t names no group either.
    if (std::from_chars(ref.data(), ref.data() + ref.size(), index).ec != std::errc()) {
      return std::nullopt;
    }
  } else {
    const auto& names = re.NamedCapturingGroups();
    const auto it = names.find(std::string(ref));
    if (it == names.end()) return std::nullopt;
    index = static_cast<size_t>(it->second);
  }
  if (index > static_cast<size_t>(re.NumberOfCapturingGroups())) return std::nullopt;
  return index;
}

std::vector<ReplacementPiece> parse_replacement(const re2::RE2& re, std::string_view replacement) {
  std::vector<ReplacementPiece> pieces;
  const auto literal = [&](size_t from, size_t to) {
    if (to > from) pieces.push_back({replacement.substr(from, to - from)});
  };
  const auto group = [&](std::string_view ref) {
    if (std::optional<size_t> index = resolve_group(re, ref)) pieces.push_back({{}, *index});
  };
  // Past this offset no "${" can close, so the search for "}" is skipped and parsing stays linear.
  const size_t last_close = replacement.rfind('}');
  size_t i = 0;
  while (i < replacement.size()) {
    const size_t dollar = std::min(replacement.find('$', i), replacement.size());
    literal(i, dollar);
    if (dollar + 1 >= replacement.size()) {  // no "$", or "$" as the last character
      literal(dollar, replacement.size());
      break;
    }
    const size_t next = dollar + 1;
    const char c = replacement[next];
    if (c == '$') {
      literal(next, next + 1);
      i = next + 1;
    } else if (is_digit(c)) {
      size_t digits_end = next;
      while (digits_end < replacement.size() && is_digit(replacement[digits_end])) ++digits_end;
      group(replacement.substr(next, digits_end - next));
      i = digits_end;
    } else if (c == '{' && last_close != std::string_view::npos && last_close > next) {
      const size_t close = replacement.find('}', next);
      group(replacement.substr(next + 1, close - next - 1));
      i = close + 1;
    } else {
      // "$" before any other character, or "${" without a closing brace: copied as it is.
      literal(dollar, next);
      i = next;
    }
  }
  return pieces;
}

}  // namespace

Result<std::shared_ptr<const Regex>, std::string> Regex::compile(std::string_view pattern) {
  if (pattern.size() > kMaxPatternBytes) return fail(std::string(kPatternTooLarge));
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_longest_match(false);
  options.set_log_errors(false);  // errors come back as values; nothing goes to stderr
  options.set_max_mem(kMaxRegexMemory);
  auto re = std::make_unique<re2::RE2>(as_piece(pattern), options);
  if (!re->ok()) return fail(one_line_text(re->error()));
  if (has_byte_escape(pattern)) return fail(std::string(kByteEscapeRefused));
  return std::make_shared<const Regex>(PassKey{}, std::move(re));
}

Regex::Regex(PassKey, std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
Regex::~Regex() = default;

const std::string& Regex::pattern() const noexcept { return re_->pattern(); }

int Regex::group_count() const noexcept { return re_->NumberOfCapturingGroups(); }

std::optional<Regex::Match> Regex::find(std::string_view text, size_t from) const {
  return run(*re_, text, from, re2::RE2::UNANCHORED);
}

bool Regex::is_match(std::string_view text) const {
  const re2::StringPiece subject = as_piece(text);
  return re_->Match(subject, 0, subject.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::optional<Regex::Match> Regex::full_match(std::string_view text) const {
  return run(*re_, text, 0, re2::RE2::ANCHOR_BOTH);
}

std::vector<Regex::Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> matches;
  size_t pos = 0;
  std::optional<size_t> previous_end;
  while (std::optional<Match> match = find(text, pos)) {
    const size_t end = match->end;
    const bool empty = match->start == end;
    if (!empty || previous_end != end) {  // an empty match touching the previous one is skipped
      previous_end = end;
      matches.push_back(std::move(*match));
    }
    if (!empty) {
      pos = end;
    } else if (end < text.size()) {
      pos = end + decode_utf8(text, end).len;
    } else {
      break;
    }
  }
  return matches;
}

std::string Regex::replace(std::string_view text, std::string_view replacement, bool all) const {
  std::vector<Match> matches;
  if (all) {
    matches = find_all(text);
  } else if (std::optional<Match> first = find(text)) {
    matches.push_back(std::move(*first));
  }
  if (matches.empty()) return std::string(text);
  const std::vector<ReplacementPiece> pieces = parse_replacement(*re_, replacement);
  std::string out;
  size_t copied = 0;  // text before this offset is already in out
  for (const Match& match : matches) {
    out.append(text.substr(copied, match.start - copied));
    for (const ReplacementPiece& piece : pieces) {
      if (piece.group == kLiteral) {
        out.append(piece.literal);
      } else if (const auto& span = match.groups[piece.group]) {
        out.append(text.substr(span->first, span->second - span->first));
      }
    }
    copied = match.end;
  }
  out.append(text.substr(copied));
  return out;
}

// ---- messages --------------------------------------------------------------------------------

std::string one_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);  // an invalid byte reads as U+FFFD: copied as is
    // C0 and C1 controls, DEL, and the two Unicode line and paragraph separators.
    const bool breaks = c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F) || c.cp == 0x2028 ||
                        c.cp == 0x2029;
    if (!breaks) {
      out.append(text.substr(i, c.len));
    } else if (c.cp == '\n') {
      out += "\\n";
    } else if (c.cp == '\r') {
      out += "\\r";
    } else if (c.cp == '\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\x{{{:x}}}", static_cast<uint32_t>(c.cp));
    }
    i += c.len;
  }
  return out;
}

}  // namespace lv
