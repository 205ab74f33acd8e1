// The agent journal and the classification of top-level forms into definitions, updates of a
// named value and revision queries.
#include "runtime/agent.hpp"

#include <array>

#include "compiler/form_shapes.hpp"

namespace lv {

// ---- the journal ------------------------------------------------------------------------------

std::optional<AgentJournal::Recorded> AgentJournal::record(std::string_view name, VMValue value,
                                                           std::optional<uint32_t> given_parent) {
  // A name holding '@' is refused before any journal exists for it, so the caller gets nothing
  // back, and a revision global such as "x@1" never gets a journal or a "x@1@1" of its own.
  if (name.find('@') != std::string_view::npos) return std::nullopt;
  // try_emplace creates the name's journal only on its first recording; a later call finds the
  // existing one and leaves its root unchanged.
  auto [it, created] = journals_.try_emplace(std::string(name));
  SymbolJournal& journal = it->second;
  if (created) journal.root = std::string(name);
  // The index is taken before the counter advances, so a name's revisions are numbered 1, 2, 3…
  // and an index is never handed out twice.
  const uint32_t index = journal.next_index++;
  std::optional<uint32_t> parent = given_parent;
  // Without an explicit parent, the latest revision becomes the parent; for example, three plain
  // recordings of x give 1 (no parent), 2 (from 1) and 3 (from 2).
  if (!parent && !journal.revisions.empty()) parent = journal.revisions.back().index;
  journal.revisions.push_back(Revision{index, value, parent});
  return Recorded{index, parent};
}

std::optional<uint32_t> AgentJournal::latest_index(std::string_view name) const {
  const auto it = journals_.find(std::string(name));
  if (it == journals_.end() || it->second.revisions.empty()) return std::nullopt;
  return it->second.revisions.back().index;
}

// The span views the journal's vector directly, so a later recording of the same name may
// reallocate it and leave the span dangling.
std::span<const Revision> AgentJournal::revisions(std::string_view name) const {
  const auto it = journals_.find(std::string(name));
  if (it == journals_.end()) return {};
  return it->second.revisions;
}

void AgentJournal::trace_roots(ValueVisitor& visit) const {
  for (const auto& [name, journal] : journals_) {
    // Every revision of every name is visited, so no recorded value is collected while this
    // journal is attached as a root source.
    for (const Revision& revision : journal.revisions) visit(revision.value);
  }
}

// ---- classification ---------------------------------------------------------------------------

bool is_whitelisted_updater(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kUpdaters = {
      "pop",   "conj",   "disj",   "into",     "over",      "sett",       "assoc",
      "merge", "update", "dissoc", "assoc-in", "update-in", "merge-with",
  };
  // A linear scan over the fixed names; a name matches only by exact, case-sensitive equality.
  for (std::string_view updater : kUpdaters) {
    if (name == updater) return true;
  }
  return false;
}

bool is_data_last_updater(std::string_view name) { return name == "over" || name == "sett"; }

namespace {

// The name of a symbol without namespace, or null.
const std::string* plain_name(const Value& v) {
  const Symbol* symbol = as_plain_symbol(v);
  return symbol ? symbol->name.get() : nullptr;
}

FormKind kind_with(FormKind::Tag tag, const std::string* name) {
  return name ? FormKind{tag, *name} : FormKind{};
}

// `(-> root ... (updater ...))` or `(->> root ... updater)`.
FormKind classify_threading(const ValueVec& items) {
  // A threading form needs a head, a root and at least one step, so `(-> x)` is not treated as an
  // update.
  if (items.size() < 3) return {};
  const std::string* root = plain_name(items[1]);
  const Value& last = items[items.size() - 1];
  const std::string* step = plain_name(last);
  // Only the last step decides: `(->> x pop)` names the updater bare, while `(-> x (assoc :k 1))`
  // names it as the head of a call, giving "assoc".
  if (!step) {
    const ValueVec* call = list_items(last);
    if (call && call->size() > 0) step = plain_name((*call)[0]);
  }
  if (!step || !is_whitelisted_updater(*step)) return {};
  // kind_with yields Other when the root is not a plain symbol, e.g. `(-> (f) (assoc :k 1))`.
  return kind_with(FormKind::Tag::ThreadedUpdater, root);
}

// `(revisions 'name)`.
FormKind classify_revisions_query(const ValueVec& items) {
  if (items.size() != 2) return {};
  const ValueVec* quoted = list_items(items[1]);
  // The reader turns `'name` into `(quote name)`, so exactly that two-item list is accepted here.
  if (!quoted || quoted->size() != 2 || !is_plain_symbol((*quoted)[0], "quote")) return {};
  return kind_with(FormKind::Tag::RevisionsQuery, plain_name((*quoted)[1]));
}

}  // namespace

FormKind classify_form(const Value& form) {
  const ValueVec* list = list_items(form);
  if (!list || list->size() == 0) return {};
  const ValueVec& items = *list;
  // A form whose head is not a plain symbol, such as `((f) x)`, is always Other.
  const std::string* head = plain_name(items[0]);
  if (!head) return {};
  if (*head == "def" || *head == "defn") {
    return items.size() >= 2 ? kind_with(FormKind::Tag::Def, plain_name(items[1])) : FormKind{};
  }
  if (*head == "->" || *head == "->>") return classify_threading(items);
  if (*head == "+>>") {
    // The root is the last item, so at least three items are required: head, one step and the
    // root.
    if (items.size() <= 2) return {};
    return kind_with(FormKind::Tag::ThreadedUpdater, plain_name(items[items.size() - 1]));
  }
  if (*head == "revisions") return classify_revisions_query(items);
  if (is_whitelisted_updater(*head)) {
    if (items.size() < 2) return {};
    // `(assoc m :k 1)` updates m, while `(over lens f m)` updates m taken from the end; a data
    // position that is not a plain symbol, such as `{}`, gives Other.
    const Value& data = is_data_last_updater(*head) ? items[items.size() - 1] : items[1];
    return kind_with(FormKind::Tag::Updater, plain_name(data));
  }
  return {};
}

}  // namespace lv
