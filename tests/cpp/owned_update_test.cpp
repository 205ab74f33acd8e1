// In-place loop updates: the compiler emits ConjLocal / AssocLocal for the loops that build a
// collection privately (the benchmark shapes among them) and never where the collection could be
// seen from elsewhere; what the instructions compute is checked by the Python sharing table.
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.hpp"
#include "reader/reader.hpp"
#include "stdlib/natives.hpp"
#include "vm/disasm.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

// The disassembly of every prototype the form compiles to.
std::string all_code(std::string_view source) {
  VM vm(native_table());
  Compiler compiler(vm);
  auto forms = Reader(source).read_all();
  if (!forms || forms->size() != 1) return "<unreadable>";
  if (!compiler.compile(forms->front())) return "<compile error>";
  std::string code;
  for (const Prototype& proto : compiler.finish().prototypes) code += disassemble(proto);
  return code;
}

TEST(OwnedUpdates, EmittedOnlyWhereTheCollectionStaysPrivate) {
  const struct {
    const char* source;
    bool updated_in_place;
  } cases[] = {
      {"(loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj v i)) v))", true},
      {"(loop [i 0 m {}] (if (< i 9) (recur (+ i 1) (assoc m i i)) m))", true},
      {"(fn [n] (loop [i 0 v []] (if (< i n) (recur (+ i 1) (conj v i)) (count v))))", true},
      {"(loop [i 0 v []] (if (< i 9) (if (odd? i) (recur (+ i 1) v) (recur (+ i 1) (conj v i))) v))",
       true},
      {"(loop [i 0 v []] (let [x (* i i)] (if (< i 9) (recur (+ i 1) (conj v x)) [v v])))", true},
      {"(loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj v (loop [j 0] (if (< j 2) (recur (+ j 1)) j)))) v))",
       true},
      // a use while the loop goes on: the loop test, another argument, an element, a key
      {"(loop [i 0 v []] (if (< (count v) 9) (recur (+ i 1) (conj v i)) v))", false},
      {"(loop [v [] w 0] (if (< w 9) (recur (conj v 1) (+ w (count v))) v))", false},
      {"(loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj v v)) v))", false},
      {"(loop [i 0 m {}] (if (< i 9) (recur (+ i 1) (assoc m m i)) m))", false},
      {"(loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj (identity v) i)) v))", false},
      {"(loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj v i 2)) v))", false},
      // captured by a function, kept by a def, passed to a native
      {"(loop [i 0 v []] (if (< i 9) (do (fn [] v) (recur (+ i 1) (conj v i))) v))", false},
      {"(loop [i 0 v []] (if (< i 9) (do (def g v) (recur (+ i 1) (conj v i))) v))", false},
      {"(loop [i 0 v []] (if (< i 9) (recur (+ i 1) (apply conj [v i])) v))", false},
      // conj or assoc bound locally, around the loop or inside it
      {"(let [conj (fn [c x] c)] (loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj v i)) v)))",
       false},
      {"(loop [i 0 v []] (if (< i 9) (let [conj (fn [c x] c)] (recur (+ i 1) (conj v i))) v))",
       false},
      // a macro use could hide anything; a repeated name; a nested loop reading the variable
      {"(do (defmacro m [x] x) (loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj (m v) i)) v)))",
       false},
      {"(loop [v [] v []] (if (< (count v) 9) (recur (conj v 1) (conj v 2)) v))", false},
      {"(loop [i 0 v []] (if (< i 9) (recur (+ i 1) (conj v (loop [j 0] (if (< j 2) (recur (+ j 1)) (count v))))) v))",
       false},
  };
  for (const auto& c : cases) {
    const std::string code = all_code(c.source);
    const bool emitted = code.find("ConjLocal") != std::string::npos ||
                         code.find("AssocLocal") != std::string::npos;
    EXPECT_EQ(emitted, c.updated_in_place) << c.source << "\n" << code;
  }
}

}  // namespace
}  // namespace lv
