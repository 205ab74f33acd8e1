// CompilationUnit: everything one compiled top-level form hands to the runtime. Prototype indices
// and heap keys inside it are local to the unit (the top-level prototype is the last one) until
// the runtime imports the heap and appends the prototypes to the VM.
#pragma once

#include <utility>
#include <vector>

#include "vm/docs.hpp"
#include "vm/heap.hpp"
#include "vm/prototype.hpp"

namespace lv {

struct CompilationUnit {
  std::vector<Prototype> prototypes;                 // in order of completion
  Heap heap;                                         // every heap constant the prototypes refer to
  std::vector<std::pair<InternKey, DocEntry>> docs;  // one entry per name, in order of definition
};

}  // namespace lv
