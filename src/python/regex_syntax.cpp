// Translation of RE2 pattern syntax into Python's, one token at a time. The input is a pattern RE2
// accepted, so every construct in it is complete; reads past the end still see '\0' and never
// leave the text.
#include "python/regex_syntax.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "common/utf8.hpp"

namespace lv::py {

namespace {

constexpr std::string_view kUnicodeClass = "Unicode classes such as \\pL have no Python equivalent";
constexpr std::string_view kNegatedPosixClass =
    "negated POSIX classes such as [:^alpha:] have no Python equivalent";
constexpr std::string_view kUngreedyFlag = "the U (ungreedy) flag has no Python equivalent";

// RE2's POSIX classes, written as the ranges Python reads inside brackets.
struct PosixClass {
  std::string_view name, ranges;
};
constexpr std::array<PosixClass, 14> kPosixClasses = {{
    {"[:alnum:]", "0-9A-Za-z"},
    {"[:alpha:]", "A-Za-z"},
    {"[:ascii:]", "\\x00-\\x7f"},
    {"[:blank:]", "\\t "},
    {"[:cntrl:]", "\\x00-\\x1f\\x7f"},
    {"[:digit:]", "0-9"},
    {"[:graph:]", "!-~"},
    {"[:lower:]", "a-z"},
    {"[:print:]", " -~"},
    {"[:punct:]", "!-/:-@\\[-`{-~"},
    {"[:space:]", "\\t\\n\\v\\f\\r "},
    {"[:upper:]", "A-Z"},
    {"[:word:]", "0-9A-Za-z_"},
    {"[:xdigit:]", "0-9A-Fa-f"},
}};

std::optional<std::string_view> posix_ranges(std::string_view name) {
  for (const PosixClass& c : kPosixClasses) {
    if (c.name == name) return c.ranges;
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_perl_class(char c) { return std::string_view("dDsSwW").find(c) != std::string_view::npos; }

// ASCII other than letters, digits and '_': Python reads a backslash before any of these as the
// character itself, so escaping them is always safe.
bool needs_escape_as_literal(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && !(is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_');
}

// Characters a class cannot hold bare in Python: its syntax (`]`, `^`, `-`), and `[`, `&`, `~`,
// `|`, which Python warns may start nested sets or set operations in a later version.
bool needs_escape_in_class(char c) {
  return std::string_view("[]^-&~|").find(c) != std::string_view::npos;
}

class Translator {
 public:
  explicit Translator(std::string_view pattern) : p_(pattern) {}

  Result<std::string, std::string> run() {
    while (!done()) {
      switch (at()) {
        case '\\': LV_TRY(escape()); break;
        case '[': LV_TRY(char_class()); break;
        case '{': brace(); break;
        case '(': LV_TRY(group()); break;
        default: out_ += at(); ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  using Step = Result<void, std::string>;

  bool done() const { return i_ >= p_.size(); }
  char at(size_t offset = 0) const { return i_ + offset < p_.size() ? p_[i_ + offset] : '\0'; }
  std::string_view slice(size_t from, size_t to) const {
    from = std::min(from, p_.size());
    return p_.substr(from, std::clamp(to, from, p_.size()) - from);
  }
  void copy(size_t n) {
    out_.append(slice(i_, i_ + n));
    i_ += n;
  }

  // Python spells a code point \xHH, \uHHHH or \UHHHHHHHH, with exactly that many digits.
  void append_code_point(char32_t cp) {
    const auto v = static_cast<uint32_t>(cp);
    if (v <= 0xFF) out_ += fmt::format("\\x{:02x}", v);
    else if (v <= 0xFFFF) out_ += fmt::format("\\u{:04x}", v);
    else out_ += fmt::format("\\U{:08x}", v);
  }

  // At `\x{...}`, `\xHH` or an octal escape (RE2: up to three octal digits; Python would read
  // `\12` as a back reference). Returns its code point and moves past it.
  char32_t code_escape() {
    uint32_t cp = 0;
    std::string_view digits;
    if (at(1) == 'x' && at(2) == '{') {
      const size_t close = std::min(p_.find('}', i_ + 3), p_.size());
      digits = slice(i_ + 3, close);
      i_ = close + 1;
    } else if (at(1) == 'x') {
      digits = slice(i_ + 2, i_ + 4);
      i_ += 4;
    } else {
      ++i_;
      for (int n = 0; n < 3 && is_octal(at()); ++n, ++i_) {
        cp = cp * 8 + static_cast<uint32_t>(at() - '0');
      }
      return cp;
    }
    std::from_chars(digits.data(), digits.data() + digits.size(), cp, 16);
    return cp;
  }

  Step escape() {
    const char c = at(1);
    if (c == 'Q') {
      quoted();
    } else if (c == 'z') {
      out_ += "\\Z";  // end of text: RE2's \z is Python's \Z (RE2 has no \Z)
      i_ += 2;
    } else if (c == 'p' || c == 'P') {
      return fail(std::string(kUnicodeClass));
    } else if (c == 'x' || is_octal(c)) {
      append_code_point(code_escape());
    } else {
      copy(2);
    }
    return {};
  }

  // `\Q...\E` (or to the end): every character up to the first `\E` stands for itself.
  void quoted() {
    i_ += 2;
    const size_t end = std::min(p_.find("\\E", i_), p_.size());
    for (const char c : slice(i_, end)) {
      if (needs_escape_as_literal(c)) out_ += '\\';
      out_ += c;
    }
    i_ = end + 2;
  }

  // Mirrors RE2's class parser: a `]` right after `[` or `[^` is a member; then POSIX classes,
  // Perl classes, and single characters or ranges of them.
  Step char_class() {
    copy(1);
    if (at() == '^') copy(1);
    for (bool first = true; !done() && (at() != ']' || first); first = false) {
      if (at() == '[' && at(1) == ':') {
        const size_t close = p_.find(":]", i_ + 2);
        if (close != std::string_view::npos) {
          if (at(2) == '^') return fail(std::string(kNegatedPosixClass));
          if (const auto ranges = posix_ranges(slice(i_, close + 2))) {
            out_ += *ranges;
            i_ = close + 2;
            continue;
          }
        }
      }
      if (at() == '\\' && (at(1) == 'p' || at(1) == 'P')) return fail(std::string(kUnicodeClass));
      if (at() == '\\' && is_perl_class(at(1))) {
        copy(2);
        continue;
      }
      class_char();
      if (at() == '-' && at(1) != ']' && i_ + 1 < p_.size()) {
        copy(1);
        class_char();
      }
    }
    copy(1);  // ']'
    return {};
  }

  void class_char() {
    if (at() == '\\' && (at(1) == 'x' || is_octal(at(1)))) {
      append_code_point(code_escape());
    } else if (at() == '\\') {
      copy(2);
    } else {
      if (needs_escape_in_class(at())) out_ += '\\';
      copy(decode_utf8(p_, i_).len);
    }
  }

  // RE2 reads `{n}`, `{n,}` and `{n,m}` as repetitions and any other `{` as itself.
  void brace() {
    size_t j = i_ + 1;
    const auto digits = [&] {
      const size_t start = j;
      while (j < p_.size() && is_digit(p_[j])) ++j;
      return j > start;
    };
    bool repetition = digits();
    if (repetition && j < p_.size() && p_[j] == ',') {
      ++j;
      digits();
    }
    repetition = repetition && j < p_.size() && p_[j] == '}';
    if (repetition) {
      copy(j + 1 - i_);
    } else {
      out_ += "\\{";
      ++i_;
    }
  }

  // Flag groups `(?flags)` and `(?flags:...)` take their flags from "imsU-"; Python has no U.
  Step group() {
    if (at(1) == '?') {
      const std::string_view flags = slice(i_ + 2, p_.find_first_not_of("imsU-", i_ + 2));
      if (flags.find('U') != std::string_view::npos) return fail(std::string(kUngreedyFlag));
    }
    copy(1);
    return {};
  }

  std::string_view p_;
  size_t i_ = 0;
  std::string out_;
};

}  // namespace

Result<std::string, std::string> python_pattern(std::string_view pattern) {
  return Translator(pattern).run();
}

}  // namespace lv::py
