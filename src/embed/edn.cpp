// EDN reading through the language reader.
#include "embed/edn.hpp"

#include "embed/convert.hpp"
#include "reader/reader.hpp"

namespace lv::embed::edn {

Result<Value, Error> parse(std::string_view text) {
  lv::Reader reader(text);
  auto forms = reader.read_all();
  if (!forms) return fail(Error(EdnError{forms.error().display()}));
  if (forms->empty()) return Value::nil();
  return from_ast(forms->back());
}

}  // namespace lv::embed::edn
