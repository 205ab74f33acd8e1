// The compiled code of the last text evaluated, kept so that evaluating the same text again in an
// unchanged state runs it at once instead of reading, compiling and installing it anew. Compiling
// is a function of the form and of what the compiler reads from the engine: the macros, the global
// slots, the declared types; a stamp of those is kept with the code, and any difference (a def, a
// defmacro, a defdata, a host definition) makes the entry stale. Only forms whose compilation
// changes nothing and runs no macro are kept, so skipping their compilation is unobservable.
// The entry keeps nothing alive: a collection, which may free the code, makes it stale too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "common/interner.hpp"
#include "reader/value.hpp"
#include "vm/value.hpp"

namespace lv {

// What the compiler reads from the engine, as counters that change whenever it changes.
struct CompileInputs {
  uint64_t global_writes = 0;
  size_t global_slots = 0;
  size_t types = 0;
  uint64_t macro_changes = 0;
  uint64_t collections = 0;  // not read by the compiler: the kept code is alive while unchanged
  friend bool operator==(const CompileInputs&, const CompileInputs&) = default;
};

class FormCache {
 public:
  // The prototype compiled from `text` under `source`, if it was kept and `now` is the state it
  // was compiled in.
  std::optional<uint32_t> find(std::string_view text, InternKey source,
                               const CompileInputs& now) const {
    if (!proto_ || source != source_ || !(now == inputs_) || text != text_) return std::nullopt;
    return proto_;
  }
  void remember(std::string_view text, InternKey source, const CompileInputs& inputs,
                uint32_t proto) {
    text_.assign(text);
    source_ = source;
    inputs_ = inputs;
    proto_ = proto;
  }

 private:
  std::string text_;
  InternKey source_{};
  CompileInputs inputs_;
  std::optional<uint32_t> proto_;
};

// True when no symbol anywhere in `form` names one of `macros`: compiling it runs no macro code.
// (Conservative: a quoted symbol of a macro's name counts too.)
bool names_no_macro(const Value& form, const Interner& interner,
                    const absl::flat_hash_map<InternKey, HeapKey>& macros);

}  // namespace lv
