// Fuzz target for EDN parsing. Any bytes either parse or fail with the reader's error. A parsed
// value mirrors the last form the reader reads, element for element: conversion never merges two
// distinct map keys or set members, and every key and member is found again through its hash. Two
// parses of one text are equal and hash alike, and the display text can be built.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "embed/convert.hpp"
#include "embed/edn.hpp"
#include "reader/reader.hpp"

namespace {

using Host = lv::embed::Value;
using lv::ValueKind;

// Aborting makes the fuzzer record the input as a crash, with the broken property printed on
// stderr.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "EDN property broken: %s\n", what);
  std::abort();
}

void require_text(const Host& host, Host::Kind kind, const std::string& text) {
  require(host.kind() == kind && host.text() == text, "a name or string changed in conversion");
}

// Declared ahead because require_items_mirror and require_mirrors call each other.
void require_mirrors(const lv::Value& wrapped, const Host& host);

template <class Items>
void require_items_mirror(const Items& items, const Host& host, Host::Kind kind) {
  // The sizes are checked before the loop, so host.items()[i] stays in range.
  require(host.kind() == kind && host.items().size() == items.size(), "a sequence changed shape");
  size_t i = 0;
  for (const lv::Value& item : items) require_mirrors(item, host.items()[i++]);
}

// `host` is what `wrapped` must have converted to.
void require_mirrors(const lv::Value& wrapped, const Host& host) {
  // Strips the reader's span wrapper, which the converted value does not carry.
  const lv::Value& form = wrapped.unwrap_meta();
  switch (form.kind()) {
    case ValueKind::Nil:
      require(host.kind() == Host::Kind::Nil, "nil changed kind");
      break;
    case ValueKind::Bool:
      require(host.kind() == Host::Kind::Bool && host.as_bool() == form.as_bool(), "bool changed");
      break;
    case ValueKind::Int:
      require(host.kind() == Host::Kind::Int && host.as_int() == form.as_int(), "int changed");
      break;
    case ValueKind::Ratio:
      require(host.kind() == Host::Kind::Ratio &&
                  host.as_ratio() == Host::Ratio{form.as_ratio().numer, form.as_ratio().denom},
              "ratio changed");
      break;
    case ValueKind::Float:
      // The whole host value is compared with one built from the same double by Host::floating.
      require(host == Host::floating(form.as_float()), "float changed");
      break;
    case ValueKind::String:
      require_text(host, Host::Kind::String, form.as_string());
      break;
    case ValueKind::Symbol:
      require_text(host, Host::Kind::Symbol, form.as_symbol().full_text());
      break;
    case ValueKind::Keyword:
      require_text(host, Host::Kind::Keyword, form.as_keyword().full_text());
      break;
    case ValueKind::Regex:
      require(host.kind() == Host::Kind::Regex &&
                  host.as_regex().pattern() == form.as_regex()->pattern(),
              "regex changed");
      break;
    case ValueKind::List:
      require_items_mirror(form.as_list().items(), host, Host::Kind::List);
      break;
    case ValueKind::Vector:
      require_items_mirror(form.as_vector(), host, Host::Kind::Vector);
      break;
    case ValueKind::Map:
      // Each reader entry is then converted again and found through the host map's hashing. With
      // equal sizes, this shows that no two keys were merged.
      require(host.kind() == Host::Kind::Map && host.as_map().size() == form.as_map().size(),
              "map entries merged or lost");
      form.as_map().for_each([&](const lv::Value& key, const lv::Value& value) {
        const Host* found = host.as_map().find(lv::embed::from_ast(key));
        require(found != nullptr, "a converted key is not found in its map");
        require_mirrors(value, *found);
      });
      break;
    case ValueKind::Set:
      require(host.kind() == Host::Kind::Set && host.as_set().size() == form.as_set().size(),
              "set members merged or lost");
      // The same size-then-find argument for set members.
      form.as_set().for_each([&](const lv::Value& member) {
        require(host.as_set().contains(lv::embed::from_ast(member)),
                "a converted member is not found in its set");
      });
      break;
    case ValueKind::NativeFn:
    case ValueKind::Optic:
    case ValueKind::Effect:
    case ValueKind::Atom:
    case ValueKind::Meta:
      // Only the reader would have to build these kinds. Meta should not appear here once
      // unwrap_meta has been applied.
      require(false, "the reader built a run-time value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The EDN parser and the reader run on the same bytes, so their success or failure can be
  // compared.
  auto parsed = lv::embed::edn::parse(text);
  auto forms = lv::Reader(text).read_all();
  require(parsed.has_value() == forms.has_value(), "EDN and the reader disagree on validity");
  if (!parsed) {
    // A failure must be the EDN variant of the error, and its message must equal the reader's
    // display text.
    const auto* failure = std::get_if<lv::embed::EdnError>(&parsed.error().rep());
    require(failure != nullptr, "EDN failure of another kind");
    require(failure->message == forms.error().display(), "EDN failure is not the reader's");
    return 0;
  }
  if (forms->empty()) {
    // Text from which the reader reads no forms must convert to nil.
    require(parsed->kind() == Host::Kind::Nil, "no forms must parse as nil");
  } else {
    // Only the last form is compared, because the parsed value mirrors that form.
    require_mirrors(forms->back(), *parsed);
  }
  auto again = lv::embed::edn::parse(text);
  // Parsing again must give an equal value with the same hash.
  require(again.has_value() && *again == *parsed, "two parses of one text differ");
  require(again->hash() == parsed->hash(), "equal values hash apart");
  (void)parsed->display();
  return 0;
}
