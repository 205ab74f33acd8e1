// EDN reading through the language reader.
#include "embed/edn.hpp"

#include "embed/convert.hpp"
#include "reader/reader.hpp"

namespace lv::embed::edn {

Result<Value, Error> parse(std::string_view text) {
  lv::Reader reader(text);
  auto forms = reader.read_all();
  if (!forms) {
    const lv::Error& error = forms.error();
    // A reader error with a span is located by its start offset in the text, with no source name;
    // one without a span gets an empty location.
    SourceLocation at = error.span ? location_in_text(text, error.span->start, std::nullopt)
                                   : SourceLocation{};
    return fail(embed::Error(EdnError{error.display(), std::move(at)}));
  }
  if (forms->empty()) return Value::nil();
  return from_ast(forms->back());
}

}  // namespace lv::embed::edn
