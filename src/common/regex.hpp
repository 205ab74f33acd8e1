// Compiled regular expressions over UTF-8 text, backed by RE2: leftmost-first matching in time
// linear in the text, with compile memory bounded, so a hostile pattern can neither hang nor abort
// the process. A Regex is immutable after compile and may be shared; offsets are byte offsets that
// fall on character boundaries of valid UTF-8 text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace re2 {
class RE2;
}

namespace lv {

class Regex {
  // Lets make_shared reach the constructor while only compile() can make the key.
  class PassKey {
    explicit PassKey() = default;
    friend class Regex;
  };

 public:
  struct Match {
    size_t start, end;  // byte offsets of the whole match
    // groups[0] is the whole match, groups[i] capture group i; nullopt when it did not participate.
    std::vector<std::optional<std::pair<size_t, size_t>>> groups;
  };

  // The error text is RE2's own description of why the pattern was rejected, on one line (see
  // one_line_text). `\C` (a single byte, which could split a character and yield text that is not
  // UTF-8) is refused as well.
  static Result<std::shared_ptr<const Regex>, std::string> compile(std::string_view pattern);

  Regex(PassKey, std::unique_ptr<re2::RE2> re);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  const std::string& pattern() const noexcept;
  int group_count() const noexcept;  // capture groups, not counting group 0

  // The first match starting at or after byte `from` (a character boundary). Text before `from`
  // still counts as context for ^ and \b, as when iterating over successive matches.
  std::optional<Match> find(std::string_view text, size_t from = 0) const;
  bool is_match(std::string_view text) const;
  std::optional<Match> full_match(std::string_view text) const;  // anchored at both ends

  // Successive non-overlapping matches, left to right. After an empty match the search resumes one
  // character further on, and an empty match that touches the end of the previous match is
  // skipped ("a*" over "baaa" gives "", "aaa"), the iteration RE2's own global replace uses.
  std::vector<Match> find_all(std::string_view text) const;

  // Replaces the first match, or every match of find_all, with the expanded replacement:
  //   "$$" is "$";
  //   "$" and the longest run of digits, or "${digits}", is that numbered group;
  //   "${name}" is the named group;
  //   a group that does not exist or did not participate expands to nothing;
  //   any other "$" is copied as it is.
  std::string replace(std::string_view text, std::string_view replacement, bool all) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

// `text` with control characters and line separators written as escapes (`\n`, `\t`, `\x{7f}`),
// so a message quoting a pattern stays on one line. Other bytes are copied unchanged.
std::string one_line_text(std::string_view text);

}  // namespace lv
