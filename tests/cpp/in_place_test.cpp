// Updates in place under an owner token (what a loop variable's owned collection goes through):
// the handle edited changes, and every collection sharing nodes with it, before or after, keeps
// its elements. Small branching factors and a colliding hash make the shared paths deep.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "collections/champ.hpp"
#include "collections/ownership.hpp"
#include "collections/pvec.hpp"

namespace lv {
namespace {

template <class Vec>
std::vector<std::int64_t> elements(const Vec& vec) {
  return std::vector<std::int64_t>(vec.begin(), vec.end());
}

TEST(InPlace, VectorEditsLeaveEveryVectorSharingItsNodesAlone) {
  using Vec = PVec<std::int64_t, 1>;
  for (const std::int64_t shared : {0, 1, 5, 37}) {
    std::vector<std::int64_t> model;
    Vec base;
    for (std::int64_t i = 0; i < shared; ++i) {
      base = base.push_back(i);
      model.push_back(i);
    }
    Vec owned = base;
    const OwnerToken token = draw_owner_token();
    std::vector<std::int64_t> owned_model = model;
    for (std::int64_t i = 0; i < 70; ++i) {
      owned.push_back_in_place(100 + i, token);
      owned_model.push_back(100 + i);
      const size_t at = static_cast<size_t>(i * 7) % owned_model.size();
      owned.set_in_place(at, -i, token);
      owned_model[at] = -i;
    }
    const Vec later = base.push_back(-1);  // claims the slot after base's last in its own leaf
    EXPECT_EQ(elements(base), model) << shared;
    EXPECT_EQ(elements(owned), owned_model) << shared;
    model.push_back(-1);
    EXPECT_EQ(elements(later), model) << shared;
  }
}

struct Colliding {
  std::uint64_t operator()(std::int64_t k) const { return static_cast<std::uint64_t>(k % 8); }
};
struct Same {
  bool operator()(std::int64_t a, std::int64_t b) const { return a == b; }
};

TEST(InPlace, MapAndSetEditsLeaveEveryCollectionSharingTheirNodesAlone) {
  using Map = ChampMap<std::int64_t, std::int64_t, Colliding, Same, 2>;
  using Set = ChampSet<std::int64_t, Colliding, Same, 2>;
  Map base;
  Set base_set;
  std::map<std::int64_t, std::int64_t> model;
  for (std::int64_t i = 0; i < 40; ++i) {
    base = base.assoc(i, i);
    base_set = base_set.insert(i);
    model[i] = i;
  }
  Map owned = base;
  Set owned_set = base_set;
  const OwnerToken token = draw_owner_token();
  for (std::int64_t i = 20; i < 90; ++i) {
    owned.assoc_in_place(i, -i, token);
    owned_set.insert_in_place(i, token);
  }
  ASSERT_EQ(base.size(), 40u);
  ASSERT_EQ(base_set.size(), 40u);
  for (const auto& [key, value] : model) {
    ASSERT_NE(base.find(key), nullptr);
    EXPECT_EQ(*base.find(key), value);
  }
  EXPECT_FALSE(base_set.contains(40));
  ASSERT_EQ(owned.size(), 90u);
  ASSERT_EQ(owned_set.size(), 90u);
  for (std::int64_t i = 0; i < 90; ++i) {
    ASSERT_NE(owned.find(i), nullptr);
    EXPECT_EQ(*owned.find(i), i < 20 ? i : -i);
  }
}

}  // namespace
}  // namespace lv
