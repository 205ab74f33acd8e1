// Agent evaluation's journal: every change of a named top-level value recorded as a numbered
// revision with a link to the revision it came from. The journal's values live in the heap of the
// one engine it is bound to (the first that used it); while bound, they are roots of that engine's
// collector, so a rebound `x@1` global never frees a recorded value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "reader/value.hpp"
#include "vm/vm.hpp"

namespace lv {

struct Revision {
  uint32_t index = 0;  // unique within the name, from 1
  VMValue value;
  std::optional<uint32_t> parent;  // the revision this one was derived from
};

struct SymbolJournal {
  std::string root;
  std::vector<Revision> revisions;  // in recording order
  uint32_t next_index = 1;
};

class AgentJournal final : public RootSource {
 public:
  struct Recorded {
    uint32_t index;
    std::optional<uint32_t> parent;
  };
  // Appends a revision of `name`, derived from `given_parent` or else from the name's latest
  // revision. A name holding "@" is never recorded.
  std::optional<Recorded> record(std::string_view name, VMValue value,
                                 std::optional<uint32_t> given_parent);
  std::optional<uint32_t> latest_index(std::string_view name) const;
  // The name's revisions in order; empty when the name has no journal.
  std::span<const Revision> revisions(std::string_view name) const;
  bool has_journal(std::string_view name) const { return journals_.contains(std::string(name)); }

  // The engine this journal belongs to (0: none yet).
  uint64_t owner() const noexcept { return owner_; }
  void bind_to(uint64_t runtime_id) noexcept { owner_ = runtime_id; }

  void trace_roots(ValueVisitor& visit) const override;

 private:
  // Keyed by std::string: this abseil build's string hash does not take std::string_view.
  absl::flat_hash_map<std::string, SymbolJournal> journals_;
  uint64_t owner_ = 0;
};

// How agent evaluation treats one top-level form.
struct FormKind {
  enum class Tag : uint8_t { Def, Updater, ThreadedUpdater, RevisionsQuery, Other };
  Tag tag = Tag::Other;
  std::string name;  // the defined name, the updated root or the queried symbol
};
FormKind classify_form(const Value& form);

bool is_whitelisted_updater(std::string_view name);
// `over` and `sett` take the data last; every other updater takes it first.
bool is_data_last_updater(std::string_view name);

struct AgentEvalResult {
  VMValue value;
  std::optional<std::string> lineage_message;
};

}  // namespace lv
