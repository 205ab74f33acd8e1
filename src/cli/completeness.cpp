// Detects an unfinished form by reading the text: the reader is the one authority on where a form
// ends (strings, comments and regexes hide brackets), so no bracket counting of our own.
#include "cli/completeness.hpp"

#include <string>

#include "reader/reader.hpp"

namespace lv::cli {

bool awaits_more(std::string_view text) {
  auto forms = Reader(text).read_all();
  if (forms) return false;
  const auto* reader_error = std::get_if<ErrorKind::Reader>(&forms.error().kind);
  if (!reader_error) return false;
  const std::string& message = reader_error->message;
  return message.starts_with("Unclosed") || message == "Unexpected EOF";
}

}  // namespace lv::cli
