// Fuzz target for the reader. Any bytes either read or fail with a one-line reader error whose span
// lies in the text. When they read, every span lies inside its parent's and after its elder
// sibling's, carries the line and column of its first character, and the text it covers reads
// back as one equal form with an equal hash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "reader/reader.hpp"

namespace {

using lv::Value;
using lv::ValueKind;

constexpr uint32_t kSourceId = 7;
// Re-reading every span costs the text's length times its depth and would dominate the run time;
// the outermost spans are re-read first, up to this many times the text's length in all.
constexpr size_t kRereadFactor = 4;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "reader property broken: %s\n", what);
  std::abort();
}

// No character Python's str.splitlines breaks a line at: hosts show error texts as one line.
bool is_one_line(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    lv::DecodedChar c = lv::decode_utf8(text, pos);
    if ((c.cp >= 0x0A && c.cp <= 0x0D) || (c.cp >= 0x1C && c.cp <= 0x1E) || c.cp == 0x85 ||
        c.cp == 0x2028 || c.cp == 0x2029) {
      return false;
    }
    pos += c.len;
  }
  return true;
}

// Where each character starts, by the reader's counting: a line feed ends a line, every other
// character (an invalid byte included) is one column.
struct Positions {
  struct At {
    bool char_start = false;
    size_t line = 0, col = 0;
  };
  std::vector<At> at;  // one per byte offset, plus the end of the text

  explicit Positions(std::string_view text) : at(text.size() + 1) {
    size_t line = 0, col = 0, pos = 0;
    while (pos < text.size()) {
      at[pos] = At{true, line, col};
      if (text[pos] == '\n') {
        ++line;
        col = 0;
        ++pos;
      } else {
        pos += lv::decode_utf8(text, pos).len;
        ++col;
      }
    }
    at[pos] = At{true, line, col};
  }
};

class FormChecker {
 public:
  explicit FormChecker(std::string_view text) : text_(text), positions_(text) {}

  // `form` and everything in it must lie within [lo, hi); returns where the form ends. Forms that
  // must read back from their text are noted, to be re-read by reread_outermost.
  size_t check(const Value& form, size_t lo, size_t hi, bool reread, size_t depth = 0) {
    switch (form.kind()) {
      case ValueKind::Meta: {
        const lv::Span& span = form.meta_span();
        require(lo <= span.start && span.start <= span.end && span.end <= hi,
                "span outside its parent");
        require(span.source_id == kSourceId, "span lost its source id");
        const Positions::At& at = positions_.at[span.start];
        require(at.char_start, "span starts inside a character");
        require(span.line == at.line && span.col == at.col, "span line or column is wrong");
        std::string_view covered = text_.substr(span.start, span.end - span.start);
        if (reread) rereads_.push_back(Reread{depth, &form, covered});
        // An anonymous fn's body is rewritten (`%` becomes `%1`), so inside it the text a span
        // covers no longer reads as the form it holds.
        bool anon_fn = covered.starts_with("#(");
        check(form.meta_inner(), span.start, span.end, reread && !anon_fn, depth + 1);
        return span.end;
      }
      case ValueKind::List:
        check_in_order(form.as_list().items(), lo, hi, reread, depth);
        break;
      case ValueKind::Vector:
        check_in_order(form.as_vector(), lo, hi, reread, depth);
        break;
      case ValueKind::Map:
        form.as_map().for_each([&](const Value& key, const Value& value) {
          check(key, lo, hi, reread, depth);
          check(value, lo, hi, reread, depth);
        });
        break;
      case ValueKind::Set:
        form.as_set().for_each([&](const Value& m) { check(m, lo, hi, reread, depth); });
        break;
      case ValueKind::Nil:
      case ValueKind::Bool:
      case ValueKind::Int:
      case ValueKind::Ratio:
      case ValueKind::Float:
      case ValueKind::String:
      case ValueKind::Symbol:
      case ValueKind::Keyword:
      case ValueKind::Regex:
        break;
      case ValueKind::NativeFn:
      case ValueKind::Optic:
      case ValueKind::Effect:
      case ValueKind::Atom:
        require(false, "the reader built a run-time value");
    }
    return lo;
  }

  // The text each noted form covers reads back as that one form, outermost forms first.
  void reread_outermost() {
    std::stable_sort(rereads_.begin(), rereads_.end(),
                     [](const Reread& a, const Reread& b) { return a.depth < b.depth; });
    size_t budget = kRereadFactor * text_.size();
    for (const Reread& r : rereads_) {
      if (r.covered.size() > budget) return;
      budget -= r.covered.size();
      auto again = lv::Reader(r.covered).read_all();
      require(again.has_value(), "the text of a form does not read");
      require(again->size() == 1, "the text of a form reads as another number of forms");
      require(again->front() == *r.form, "the text of a form reads as a different form");
      require(lv::hash_value(again->front()) == lv::hash_value(*r.form), "equal forms hash apart");
    }
  }

 private:
  struct Reread {
    size_t depth;
    const Value* form;
    std::string_view covered;
  };

  // Elements of a sequence come in text order; made-up parts (a quote's head) have no span.
  void check_in_order(const lv::ValueVec& items, size_t lo, size_t hi, bool reread, size_t depth) {
    for (const Value& item : items) lo = check(item, lo, hi, reread, depth);
  }

  std::string_view text_;
  Positions positions_;
  std::vector<Reread> rereads_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto forms = lv::Reader(text, kSourceId).read_all();
  if (!forms) {
    const lv::Error& error = forms.error();
    require(error.span.has_value(), "reader error without a span");
    require(error.span->start <= error.span->end && error.span->end <= size,
            "error span outside the text");
    require(error.span->source_id == kSourceId, "error span lost its source id");
    std::string message = error.display();
    require(message.starts_with("Reader error: "), "reader error of another kind");
    require(is_one_line(message), "error text spans lines");
    return 0;
  }
  FormChecker checker(text);
  size_t end = 0;
  for (const Value& form : *forms) {
    require(form.kind() == ValueKind::Meta, "top-level form without a span");
    end = checker.check(form, end, size, /*reread=*/true);
  }
  checker.reread_outermost();
  return 0;
}
