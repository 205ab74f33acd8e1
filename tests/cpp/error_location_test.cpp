// Lines and columns of byte offsets: 1-based, columns in code points, offsets past the end clamped.
#include "embed/error_location.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace lv::embed {
namespace {

TEST(ErrorLocation, LineAndColumnOfAnOffset) {
  struct Case {
    std::string_view text;
    size_t offset, line, column;
  };
  const Case cases[] = {
      {"", 0, 1, 1},
      {"(a b)", 3, 1, 4},
      {"(a\n b)", 3, 2, 1},     // the first byte after a line feed
      {"(a\n b)", 2, 1, 3},     // the line feed itself ends line 1
      {"\xC3\xB1\xC3\xBA x", 5, 1, 4},  // two 2-byte characters, then a space
      {"\t\tx", 2, 1, 3},       // a tab is one column
      {"a\nb\n\xE6\x97\xA5(", 7, 3, 2},
      {"ab", 99, 1, 3},         // clamped to the end
  };
  for (const Case& c : cases) {
    const SourceLocation at = location_in_text(c.text, c.offset, "s");
    EXPECT_EQ(at.line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(at.column, c.column) << c.text << " @" << c.offset;
    EXPECT_EQ(at.source, "s");
  }
}

}  // namespace
}  // namespace lv::embed
