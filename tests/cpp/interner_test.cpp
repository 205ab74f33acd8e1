// Interner: keys are dense from 1 and stable, lookup never interns, and views stay valid while the
// storage grows (checked against a std::map model through many chunk refills).
#include "common/interner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv {
namespace {

TEST(Interner, RoundTripsAndNumbersFromOne) {
  Interner in;
  EXPECT_EQ(in.size(), 0u);
  const std::vector<std::string> texts = {"foo", "", "ns/foo", "straße", std::string("a\0b", 3)};
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(in.intern(texts[i]), i + 1) << "first sight of text " << i;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(in.intern(texts[i]), i + 1) << "second sight of text " << i;
    EXPECT_EQ(in.resolve(static_cast<uint32_t>(i + 1)), texts[i]);
  }
  EXPECT_EQ(in.size(), texts.size());
}

TEST(Interner, LookupDoesNotIntern) {
  Interner in;
  EXPECT_EQ(in.lookup("x"), std::nullopt);
  EXPECT_EQ(in.size(), 0u);
  const uint32_t x = in.intern("x");
  EXPECT_EQ(in.lookup("x"), x);
  EXPECT_EQ(in.lookup("X"), std::nullopt);
  EXPECT_EQ(in.lookup("x "), std::nullopt);
  EXPECT_EQ(in.size(), 1u);
}

TEST(Interner, ContainsOnlyIssuedKeys) {
  Interner in;
  in.intern("a");
  in.intern("b");
  const struct {
    uint32_t key;
    bool contained;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {UINT32_MAX, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(in.contains_key(c.key), c.contained) << c.key;
    if (!c.contained) {
      EXPECT_EQ(in.resolve(c.key), "") << c.key;
    }
  }
}

// Many texts, some larger than a storage chunk, interleaved with re-interning: every view handed
// out earlier must still read its text (the sanitizer build catches a dangling one).
TEST(Interner, ViewsSurviveGrowthAgainstModel) {
  Interner in;
  std::map<std::string, uint32_t> model;
  std::vector<std::string_view> views;
  for (int i = 0; i < 20000; ++i) {
    std::string text = "sym-" + std::to_string(i * 7919 % 5003);
    if (i % 997 == 0) text += std::string(40000, static_cast<char>('a' + i % 26));
    const uint32_t key = in.intern(text);
    auto [it, inserted] = model.emplace(text, key);
    ASSERT_EQ(it->second, key) << text.substr(0, 20);
    if (inserted) {
      ASSERT_EQ(key, model.size());
      views.push_back(in.resolve(key));
    }
  }
  ASSERT_EQ(in.size(), model.size());
  for (const auto& [text, key] : model) {
    EXPECT_EQ(views[key - 1], text);
    EXPECT_EQ(in.lookup(text), key);
  }
}

TEST(Interner, MovedInternerKeepsViewsAndKeys) {
  Interner in;
  const uint32_t key = in.intern("kept");
  const std::string_view view = in.resolve(key);
  Interner moved = std::move(in);
  EXPECT_EQ(moved.resolve(key).data(), view.data());
  EXPECT_EQ(moved.lookup("kept"), key);
  EXPECT_EQ(moved.intern("new"), key + 1);
}

// A copy answers the same keys for the same texts from storage of its own: it reads correctly
// after the original is gone, and both go on numbering independently.
TEST(Interner, CopyOwnsItsStorage) {
  auto original = std::make_unique<Interner>();
  std::vector<std::string> texts = {"", "a", std::string(40000, 'x'), "after-the-long-one"};
  for (int i = 0; i < 3000; ++i) texts.push_back("name-" + std::to_string(i));
  texts.push_back("");  // already there: keeps its key
  for (const std::string& text : texts) original->intern(text);
  Interner copy = Interner::copy_of(*original);
  ASSERT_EQ(copy.size(), original->size());
  for (uint32_t key = 1; key <= copy.size(); ++key) {
    EXPECT_NE(copy.resolve(key).data(), original->resolve(key).data()) << key;
  }
  const uint32_t next = original->intern("only-in-the-original");
  original.reset();
  for (const std::string& text : texts) {
    const auto key = copy.lookup(text);
    ASSERT_TRUE(key) << text.substr(0, 20);
    EXPECT_EQ(copy.resolve(*key), text);
  }
  EXPECT_EQ(copy.lookup("only-in-the-original"), std::nullopt);
  EXPECT_EQ(copy.intern("only-in-the-copy"), next);
  EXPECT_EQ(copy.resolve(next), "only-in-the-copy");
}

}  // namespace
}  // namespace lv
