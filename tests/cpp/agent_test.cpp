// Classification of agent forms and the journal's numbering, independent of any engine.
#include "runtime/agent.hpp"

#include <gtest/gtest.h>

#include "reader/reader.hpp"

namespace lv {
namespace {

using Tag = FormKind::Tag;

// Reads the text and expects exactly one form, then classifies that first form. The expectation is
// not fatal, so the source text is printed with the failure and the test goes on.
FormKind classify(std::string_view text) {
  Reader reader(text, std::nullopt);
  auto forms = reader.read_all();
  EXPECT_TRUE(forms && forms->size() == 1) << text;
  return classify_form((*forms)[0]);
}

// The table fixes the classifier's rules case by case. A form names only a plain, unqualified
// symbol that it defines or updates. A missing target, a literal, a qualified name or a qualified
// head falls to Other with an empty name. Threading forms count only when a later step is an
// updater; revisions needs exactly one quoted plain symbol.
TEST(AgentForms, Classification) {
  const struct {
    const char* text;
    Tag tag;
    const char* name;
  } cases[] = {
      {"(def x 1)", Tag::Def, "x"},
      {"(defn f [] 1)", Tag::Def, "f"},
      {"(def)", Tag::Other, ""},
      {"(def ns/x 1)", Tag::Other, ""},
      {"(def \"x\" 1)", Tag::Other, ""},
      {"(assoc m :a 1)", Tag::Updater, "m"},
      {"(assoc)", Tag::Other, ""},
      {"(assoc {:a 1} :b 2)", Tag::Other, ""},
      {"(over l inc m)", Tag::Updater, "m"},
      {"(sett l 0 m)", Tag::Updater, "m"},
      {"(sett m)", Tag::Updater, "m"},
      {"(ns/assoc m 1 2)", Tag::Other, ""},
      {"(assoc ns/m 1 2)", Tag::Other, ""},
      {"(-> m (assoc :a 1))", Tag::ThreadedUpdater, "m"},
      {"(->> m (into []))", Tag::ThreadedUpdater, "m"},
      {"(-> m (f) conj)", Tag::ThreadedUpdater, "m"},
      {"(-> m (get :a))", Tag::Other, ""},
      {"(-> m)", Tag::Other, ""},
      {"(-> (f) (assoc :a 1))", Tag::Other, ""},
      {"(-> m (ns/assoc :a 1))", Tag::Other, ""},
      {"(+>> l inc m)", Tag::ThreadedUpdater, "m"},
      {"(+>> l m)", Tag::ThreadedUpdater, "m"},
      {"(+>> m)", Tag::Other, ""},
      {"(+>> l inc {:a 1})", Tag::Other, ""},
      {"(revisions 'x)", Tag::RevisionsQuery, "x"},
      {"(revisions x)", Tag::Other, ""},
      {"(revisions 'x 'y)", Tag::Other, ""},
      {"(revisions ':x)", Tag::Other, ""},
      {"(revisions 'ns/x)", Tag::Other, ""},
      {"()", Tag::Other, ""},
      {"[def x 1]", Tag::Other, ""},
      {"((fn [] 1))", Tag::Other, ""},
  };
  // Tag and name are checked separately, each tagged with the form's text, so one bad case reports
  // both mismatches.
  for (const auto& c : cases) {
    const FormKind kind = classify(c.text);
    EXPECT_EQ(kind.tag, c.tag) << c.text;
    EXPECT_EQ(kind.name, c.name) << c.text;
  }
}

TEST(AgentJournal, NumbersOnlyGrowAndNamesWithAtAreRefused) {
  AgentJournal journal;
  // A name containing '@' is refused and leaves no journal behind.
  EXPECT_FALSE(journal.record("x@1", VMValue::integer(1), std::nullopt));
  EXPECT_FALSE(journal.has_journal("x@1"));
  // The first revision of a name is numbered 1 and has no parent. Each later one takes the next
  // number and, unless a parent is passed, the previous revision as its parent.
  const auto first = journal.record("x", VMValue::integer(1), std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 1u);
  EXPECT_FALSE(first->parent);
  const auto second = journal.record("x", VMValue::integer(2), std::nullopt);
  EXPECT_EQ(second->index, 2u);
  EXPECT_EQ(second->parent, 1u);
  const auto third = journal.record("x", VMValue::integer(3), 1u);  // a given parent wins
  EXPECT_EQ(third->index, 3u);
  EXPECT_EQ(third->parent, 1u);
  // latest_index follows the highest number, 3, not the parent chain. A name never recorded has no
  // index and an empty revision list.
  EXPECT_EQ(journal.latest_index("x"), 3u);
  EXPECT_FALSE(journal.latest_index("y"));
  EXPECT_EQ(journal.revisions("x").size(), 3u);
  EXPECT_TRUE(journal.revisions("y").empty());
}

}  // namespace
}  // namespace lv
