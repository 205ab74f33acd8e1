#include "stdlib/optic_program.hpp"

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "stdlib/args.hpp"
#include "stdlib/optics.hpp"
#include "vm/vm.hpp"

namespace lv {
namespace {

using Tag = OpticKind::Tag;

// Sets path_to_end in the range [begin, end).
void mark_paths(std::vector<OpticStep>& steps, uint32_t begin, uint32_t end) {
  bool path = true;
  for (uint32_t i = end; i-- > begin;) {
    path = path && is_path_step(steps[i]);
    steps[i].path_to_end = path;
  }
}

bool is_vector(const Heap& heap, VMValue v) {
  const auto* seq = heap.get_as<SeqData>(v);
  return seq && !seq->is_list();
}

// Decodes one optic into a program: each range first (a composition's parts spliced in with an
// explicit stack), then, in turn, the inner optic of every First step met on the way.
class Decoder {
 public:
  explicit Decoder(VM& vm) : vm_(vm) {}

  Result<OpticProgram, VMError> run(VMValue optic) {
    std::tie(program_.begin, program_.end) = LV_TRY(decode_range(optic));
    mark_paths(program_.steps, program_.begin, program_.end);
    program_.composed = is_composition(optic);
    for (size_t next = 0; next < firsts_.size(); ++next) {
      const auto [step, inner] = firsts_[next];
      if (!optic_object(vm_.heap(), inner)) return type_error("first requires an optic");
      const auto [begin, end] = LV_TRY(decode_range(inner));
      program_.steps[step].inner_begin = begin;
      program_.steps[step].inner_end = end;
      mark_paths(program_.steps, begin, end);
    }
    return std::move(program_);
  }

 private:
  uint32_t size() const { return static_cast<uint32_t>(program_.steps.size()); }

  bool is_composition(VMValue v) const {
    if (is_vector(vm_.heap(), v)) return true;
    const OpticKind* optic = optic_object(vm_.heap(), v);
    return optic && optic->tag == Tag::Compose;
  }
  size_t part_count(VMValue composition) const {
    if (const auto* seq = vm_.heap().get_as<SeqData>(composition)) return seq->size();
    return optic_object(vm_.heap(), composition)->parts.size();
  }
  // A vector's element is converted like any value; a Compose object's part must be an optic.
  Result<VMValue, VMError> part_at(VMValue composition, size_t i) const {
    if (const auto* seq = vm_.heap().get_as<SeqData>(composition)) return (*seq)[i];
    const VMValue part = VMValue::heap_ref(optic_object(vm_.heap(), composition)->parts[i]);
    if (!optic_object(vm_.heap(), part)) return type_error("compose requires optics");
    return part;
  }

  // The steps of `root` in a range of their own: the parts of a composition in order, nested
  // compositions spliced in, or the one step of anything else.
  Result<std::pair<uint32_t, uint32_t>, VMError> decode_range(VMValue root) {
    const uint32_t begin = size();
    if (!is_composition(root)) {
      LV_TRY(add_step(root));
      return std::pair(begin, size());
    }
    struct Open {
      VMValue composition;
      size_t next = 0;
      uint32_t steps_before = 0;
    };
    std::vector<Open> open{Open{root, 0, begin}};
    // An empty composition among the parts matters only when nothing follows it: then the step
    // before it is not the last one any more (an update treats a last step by its own rules).
    bool empty_part_last = false;
    while (!open.empty()) {
      if (open.back().next == part_count(open.back().composition)) {
        if (open.size() > 1 && size() == open.back().steps_before) empty_part_last = true;
        open.pop_back();
        continue;
      }
      const VMValue part = LV_TRY(part_at(open.back().composition, open.back().next++));
      if (is_composition(part)) {
        open.push_back(Open{part, 0, size()});
        continue;
      }
      LV_TRY(add_step(part));
      empty_part_last = false;
    }
    if (empty_part_last) {
      OpticStep empty;
      empty.tag = Tag::Compose;
      program_.steps.push_back(empty);
    }
    return std::pair(begin, size());
  }

  // The canonical key in the key box `box`.
  Result<VMValue, VMError> boxed_key(HeapKey box) {
    const auto* boxed = vm_.heap().get_as<KeyBox>(box);
    if (!boxed) return type_error("expected a key box");
    return vm_.canonicalize_key(boxed->value);
  }

  // Appends the step of a value that is not a composition.
  Result<void, VMError> add_step(VMValue part) {
    OpticStep step;
    const Heap& heap = vm_.heap();
    if (part.is(VMTag::Keyword) || part.is(VMTag::Symbol) || heap.get_as<std::string>(part)) {
      step.tag = Tag::Key;
      step.key = vm_.canonicalize_key(part);
    } else if (part.is(VMTag::Int)) {
      step.tag = Tag::Index;
      step.index = part.as_int();
    } else if (const OpticKind* optic = optic_object(heap, part)) {
      step = LV_TRY(step_of(*optic));
    } else {
      return type_error("expected an optic");
    }
    program_.steps.push_back(step);
    return {};
  }

  Result<OpticStep, VMError> step_of(const OpticKind& optic) {
    // Copied: boxed_key may intern, and the object's fields are read after.
    const OpticKind kind = optic;
    OpticStep step;
    step.tag = kind.tag;
    switch (kind.tag) {
      case Tag::Key:
      case Tag::FalsyKey:
        step.key = LV_TRY(boxed_key(kind.key));
        break;
      case Tag::Compare:
        step.key = LV_TRY(boxed_key(kind.key));
        step.op = kind.op;
        step.other = kind.value;
        break;
      case Tag::Index:
        step.index = kind.index;
        break;
      case Tag::Slice:
        step.from = kind.from;
        step.to = kind.to;
        break;
      case Tag::Filtered:
      case Tag::When:
        if (const auto* boxed = vm_.heap().get_as<KeyBox>(kind.key)) {
          // A boxed keyword is looked up (only `filtered` boxes one); a boxed native is called.
          const bool keyword = kind.tag == Tag::Filtered && boxed->value.is(VMTag::Keyword);
          const bool callable = kind.tag == Tag::When || boxed->value.is(VMTag::NativeFn);
          step.predicate = keyword    ? PredicateKind::Keyword
                           : callable ? PredicateKind::Call
                                      : PredicateKind::Never;
          step.key = boxed->value;
        } else {
          step.key = VMValue::heap_ref(kind.key);
        }
        break;
      case Tag::First:
        firsts_.emplace_back(size(), VMValue::heap_ref(kind.key));
        break;
      case Tag::Custom:
        step.key = VMValue::heap_ref(kind.key);
        step.other = VMValue::heap_ref(kind.setter);
        break;
      case Tag::Each:
      case Tag::Vals:
      case Tag::Keys:
      case Tag::Deep:
      case Tag::Some:
      case Tag::Compose:  // compositions are spliced by decode_range, never made a step here
        break;
    }
    return step;
  }

  VM& vm_;
  OpticProgram program_;
  // First steps whose inner optic is still to decode: (step index, inner optic).
  std::vector<std::pair<uint32_t, VMValue>> firsts_;
};

}  // namespace

std::pair<uint32_t, uint32_t> OpticProgram::joined(uint32_t first, uint32_t list_end) {
  if (steps[first].joined_end != 0) return {steps[first].joined_begin, steps[first].joined_end};
  const auto begin = static_cast<uint32_t>(steps.size());
  const auto copy = [&](uint32_t from, uint32_t to, bool followed) {
    for (uint32_t i = from; i < to; ++i) {
      OpticStep step = steps[i];
      // An empty composition ending the inner steps is no longer last.
      if (followed && step.tag == OpticKind::Tag::Compose) continue;
      step.joined_begin = step.joined_end = 0;  // its own rest differs in the copy
      steps.push_back(step);
    }
  };
  copy(steps[first].inner_begin, steps[first].inner_end, /*followed=*/true);
  copy(first + 1, list_end, /*followed=*/false);
  const auto end = static_cast<uint32_t>(steps.size());
  mark_paths(steps, begin, end);
  steps[first].joined_begin = begin;
  steps[first].joined_end = end;
  return {begin, end};
}

bool is_path_step(const OpticStep& step) {
  switch (step.tag) {
    case OpticKind::Tag::Key:
    case OpticKind::Tag::Index:
    case OpticKind::Tag::Some:
    case OpticKind::Tag::FalsyKey:
    case OpticKind::Tag::Compare: return true;
    case OpticKind::Tag::Filtered: return step.predicate != PredicateKind::Call;
    case OpticKind::Tag::Slice:
    case OpticKind::Tag::Each:
    case OpticKind::Tag::Vals:
    case OpticKind::Tag::Keys:
    case OpticKind::Tag::Deep:
    case OpticKind::Tag::Compose:
    case OpticKind::Tag::When:
    case OpticKind::Tag::First:
    case OpticKind::Tag::Custom: return false;
  }
  return false;
}

Result<OpticProgram, VMError> decode_optic(VM& vm, VMValue optic) {
  return Decoder(vm).run(optic);
}

}  // namespace lv
