// Display texts of the embedding's errors.
#include "embed/error.hpp"

#include <fmt/format.h>

namespace lv::embed {

// std::visit needs an overload for each alternative of Rep, so a new variant does not compile
// until it gets one here.
std::string Error::display() const {
  struct Render {
    std::string operator()(const LorvaneFailure& e) const { return e.error.display(); }
    std::string operator()(const TypeMismatch& e) const {
      return fmt::format("type error: expected {}, got {}", e.expected, e.got);
    }
    std::string operator()(const EdnError& e) const { return fmt::format("invalid EDN: {}", e.message); }
    std::string operator()(const HandlerFailure& e) const {
      return fmt::format("handler error: {}", e.message);
    }
    std::string operator()(const EffectNotFound& e) const {
      return fmt::format("effect not found: {}", e.name);
    }
    std::string operator()(const ConversionFailure& e) const { return e.message; }
    std::string operator()(const HostAbort& e) const {
      // A HostAbort displays exactly the text of the VM's own HostAbort error, so host and VM
      // report it the same way.
      return VMError(VMError::HostAbort{e.message}).display();
    }
  };
  return std::visit(Render{}, rep_);
}

VMError Error::to_vm_error() const {
  if (const auto* abort = std::get_if<HostAbort>(&rep_)) return VMError::HostAbort{abort->message};
  return VMError::ValueError{display()};
}

}  // namespace lv::embed
