// The prelude as the runtime loads it: its documentation entries (recorded under <stdlib>, with
// the printing functions' entries replacing the natives'), and the Reduced tag that `reduce`
// stops on.
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "stdlib/prelude.hpp"

namespace lv {
namespace {

// Builds a runtime with the prelude already loaded; a load failure is recorded as a non-fatal test
// failure carrying the error's display text, so each test still checks the pointer before using
// it.
std::unique_ptr<Runtime> loaded() {
  auto runtime = Runtime::with_stdlib();
  if (!runtime) ADD_FAILURE() << runtime.error().display();
  return std::move(*runtime);
}

// Looks a name up in the VM's documentation table by its interned id and returns a pointer into
// that table, or null when the name has no entry, which lets tests assert absence as well as
// content.
const DocEntry* doc_of(Runtime& runtime, std::string_view name) {
  const auto& docs = runtime.vm().docs();
  const auto found = docs.find(runtime.vm().intern(name));
  return found == docs.end() ? nullptr : &found->second;
}

TEST(Prelude, DocumentationEntriesComeFromTheStdlibSource) {
  auto runtime = loaded();
  ASSERT_TRUE(runtime);
  const uint32_t stdlib = runtime->vm().intern("<stdlib>");
  struct Row {
    const char* name;
    DefKind kind;
    const char* docstring;
  };
  const Row rows[] = {
      {"when", DefKind::Defmacro, "Bool × a ... -> a | Nil\n  Evaluates body when test is truthy."},
      {"inc", DefKind::Defn, "Num -> Num\n  Increments by one."},
      {"+=", DefKind::Def, "Optic s Num × Num × s -> s\n  Adds n at optic focus."},
      {"print", DefKind::Defn, "a ... -> <console> Nil\n  Prints arguments to console."},
      {"println", DefKind::Defn, "a ... -> <console> Nil\n  Prints arguments with newline."},
      {"prn", DefKind::Defn,
       "a ... -> <console> Nil\n  Prints readable representation with newline."},
      {"shuffle", DefKind::Defn, "Coll a -> <random> Vector a\n  Randomly shuffles collection."},
  };
  // Each row is checked for kind, exact docstring text and a source span whose id is the interned
  // "<stdlib>" name, which is how entries defined by the prelude are told apart from others.
  for (const Row& row : rows) {
    const DocEntry* entry = doc_of(*runtime, row.name);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ(entry->kind, row.kind) << row.name;
    EXPECT_EQ(entry->docstring, row.docstring) << row.name;
    ASSERT_TRUE(entry->span) << row.name;
    EXPECT_EQ(entry->span->source_id, stdlib) << row.name;
  }
  // The two helpers the other definitions are built from carry no documentation.
  EXPECT_EQ(doc_of(*runtime, "op-curry"), nullptr);
  EXPECT_EQ(doc_of(*runtime, "map-indexed-helper"), nullptr);
}

TEST(Prelude, NativesWithoutAPreludeDefinitionKeepTheirEntries) {
  auto runtime = loaded();
  ASSERT_TRUE(runtime);
  const DocEntry* entry = doc_of(*runtime, "first");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, DefKind::Native);
}

// A runtime built without the stdlib has no reduced tag; after loading, the tag must equal variant
// 0 of the ReduceSignal type the prelude registers.
TEST(Prelude, ReducedTagIsSetOnlyByLoading) {
  Runtime bare;
  EXPECT_FALSE(bare.vm().reduced_tag());
  auto runtime = loaded();
  ASSERT_TRUE(runtime);
  const auto type = runtime->vm().type_registry().get_by_name(runtime->vm().intern("ReduceSignal"));
  ASSERT_TRUE(type);
  ASSERT_TRUE(runtime->vm().reduced_tag());
  EXPECT_EQ(*runtime->vm().reduced_tag(), variant_tag(type->first, 0));
}

TEST(Prelude, LoadsIntoABareRuntime) {
  Runtime runtime;
  ASSERT_TRUE(runtime.load_stdlib());
  // Tracing the reduce: a goes 0, 1, 3; at x = 3 the function wraps 3 in Reduced, so the fold
  // stops there and 4 is never added.
  auto result = runtime.eval_str("(reduce (fn [a x] (if (= x 3) (Reduced a) (+ a x))) 0 [1 2 3 4])");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->as_int(), 3);
}

TEST(Prelude, EverySignatureLineIsFollowedByAnIndentedDescription) {
  auto runtime = loaded();
  ASSERT_TRUE(runtime);
  const uint32_t stdlib = runtime->vm().intern("<stdlib>");
  size_t documented = 0;
  for (const auto& [name, entry] : runtime->vm().docs()) {
    // Only entries whose span points at the prelude source are counted; natives and definitions
    // from elsewhere are skipped.
    if (!entry.span || entry.span->source_id != stdlib) continue;
    ++documented;
    const size_t newline = entry.docstring.find('\n');
    ASSERT_NE(newline, std::string::npos) << runtime->vm().interner().resolve(name);
    // The docstring must be exactly two lines: the first newline is followed by two spaces, and no
    // further newline comes after it.
    EXPECT_EQ(entry.docstring.compare(newline, 3, "\n  "), 0);
    EXPECT_EQ(entry.docstring.find('\n', newline + 1), std::string::npos);
  }
  // Every definition but the type and the two undocumented helpers.
  EXPECT_EQ(documented, 103u);
  EXPECT_FALSE(prelude_source().empty());
}

}  // namespace
}  // namespace lv
