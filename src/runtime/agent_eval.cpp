// Agent evaluation: forms run one by one as in plain evaluation, and each that defines or updates
// a named value records a revision of it in the journal, bound to the global "name@N".
#include <atomic>

#include <fmt/format.h>

#include "reader/reader.hpp"
#include "runtime/runtime.hpp"

namespace lv {
namespace {

// The values of the forms evaluated so far: later forms may collect, and a value no global holds
// (the result of a plain expression) must survive until the host has converted it.
struct PendingResults final : RootSource {
  std::vector<AgentEvalResult> results;
  void trace_roots(ValueVisitor& visit) const override {
    for (const AgentEvalResult& r : results) visit(r.value);
  }
};

}  // namespace

uint64_t Runtime::fresh_runtime_id() noexcept {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

Result<void, EvalError> Runtime::bind_journal(const std::shared_ptr<AgentJournal>& journal) {
  if (journal->owner() == id_) return {};
  if (journal->owner() != 0) {
    // Its values live in another engine's heap (which may be gone): reading them here would
    // reach objects this heap never had.
    return fail(EvalError{RichVMError{
        VMError::ValueError{"this agent journal belongs to another engine"}, std::nullopt, {}}});
  }
  journal->bind_to(id_);
  vm_.attach_root_source(journal);
  return {};
}

std::optional<std::string> Runtime::maybe_record_revision(AgentJournal& journal,
                                                          std::string_view name, VMValue value,
                                                          std::optional<uint32_t> given_parent) {
  const std::span<const Revision> earlier = journal.revisions(name);
  if (!earlier.empty() && vm_.heap().language_equal(earlier.back().value, value)) {
    return std::nullopt;
  }
  const auto recorded = journal.record(name, value, given_parent);
  if (!recorded) return std::nullopt;
  vm_.set_global(vm_.intern(fmt::format("{}@{}", name, recorded->index)), value);
  if (recorded->parent) {
    return fmt::format("Recorded as {}@{} (from {}@{}).", name, recorded->index, name,
                       *recorded->parent);
  }
  return fmt::format("Recorded as {}@{}.", name, recorded->index);
}

VMValue Runtime::revisions_value(const AgentJournal& journal, std::string_view name) {
  if (!journal.has_journal(name)) return VMValue::nil();
  // The new strings and maps are held only here until the vector is in the heap.
  GcInhibit inhibit(vm_.heap());
  const VMValue index_key = VMValue::keyword(vm_.intern("index"));
  const VMValue name_key = VMValue::keyword(vm_.intern("name"));
  const VMValue value_key = VMValue::keyword(vm_.intern("value"));
  auto entries = VMVec().transient();
  for (const Revision& revision : journal.revisions(name)) {
    VMMap map;
    map = vm_.map_insert(map, index_key, VMValue::integer(revision.index));
    map = vm_.map_insert(map, name_key,
                         vm_.alloc_string(fmt::format("{}@{}", name, revision.index)));
    map = vm_.map_insert(map, value_key, revision.value);
    entries.push_back(VMValue::heap_ref(vm_.intern_map(std::move(map))));
  }
  return VMValue::heap_ref(
      vm_.intern_seq(SeqData::of(SeqKind::Vector, std::move(entries).persistent())));
}

Result<std::vector<AgentEvalResult>, EvalError> Runtime::eval_str_agent(
    std::string_view text, InternKey source_id, const std::shared_ptr<AgentJournal>& journal) {
  LV_TRY(bind_journal(journal));
  Reader reader(text, source_id);
  auto forms = reader.read_all();
  if (!forms) return fail(EvalError{std::move(forms.error())});
  if (forms->empty()) return std::vector<AgentEvalResult>{AgentEvalResult{VMValue::nil(), {}}};

  auto pending = std::make_shared<PendingResults>();
  vm_.attach_root_source(pending);
  for (const Value& form : *forms) {
    const FormKind kind = classify_form(form);
    if (kind.tag == FormKind::Tag::RevisionsQuery) {
      pending->results.push_back({revisions_value(*journal, kind.name), std::nullopt});
      continue;
    }
    const VMValue value = LV_TRY(eval_expr(form));
    std::optional<std::string> message;
    switch (kind.tag) {
      case FormKind::Tag::Def:
        message = maybe_record_revision(*journal, kind.name, value, std::nullopt);
        break;
      case FormKind::Tag::Updater:
      case FormKind::Tag::ThreadedUpdater:
        message = maybe_record_revision(*journal, kind.name, value,
                                        journal->latest_index(kind.name));
        break;
      case FormKind::Tag::RevisionsQuery:
      case FormKind::Tag::Other:
        break;
    }
    pending->results.push_back({value, std::move(message)});
  }
  return std::move(pending->results);
}

}  // namespace lv
