#include "stdlib/higher_order.hpp"

#include <vector>

#include "stdlib/args.hpp"
#include "vm/vm.hpp"

namespace lv {

Result<VMValue, VMError> native_apply(VM& vm, std::span<const VMValue> args) {
  LV_TRY(require_args(args, 2));
  std::vector<VMValue> call_args(args.begin() + 1, args.end() - 1);
  const VMValue last = args.back();
  if (!last.is_nil()) {
    const auto* seq = vm.heap().get_as<SeqData>(last);
    if (!seq) return fail(VMError(VMError::TypeError{"apply requires a sequence as last argument"}));
    call_args.insert(call_args.end(), seq->data.begin(), seq->data.end());
  }
  return vm.apply(args[0], call_args);
}

}  // namespace lv
