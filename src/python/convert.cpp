// Host values <-> Python objects. Deep values are bounded by the interpreter's recursion limit.
#include "python/convert.hpp"

#include <fmt/format.h>

#include "common/regex.hpp"
#include "python/errors.hpp"
#include "python/keyword_type.hpp"
#include "python/regex_syntax.hpp"

namespace lv::py {

namespace {

using embed::Value;
using Kind = embed::Value::Kind;

// Key position is where Python needs hashable objects, in set members, dict keys and everything
// nested in them: sequences become tuples there and maps frozensets, instead of lists and dicts.
enum class Position { Value, Key };

// Declared ahead because the collection converters and convert recurse through one another.
PyRef convert(ModuleState& state, const Value& value, Position position);

PyRef text_to_py(const std::string& text) {
  // Strict decoding: text that is not valid UTF-8 leaves a UnicodeDecodeError and a null result.
  return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), std::ssize(text), "strict"));
}

// Raised when Python equality would merge two values the language keeps apart.
std::nullptr_t raise_merged(ModuleState& state, const char* what, const Value& first,
                            const Value& second) {
  // Returns nullptr after setting the exception. For example, Int 1 and Bool true are distinct
  // values but Python's 1 == True, and a String "a" and a Symbol a both become the str 'a'.
  return raise_text(state.lorvane_error,
                    fmt::format("cannot convert to Python: the {} {} and {} are distinct but their "
                                "Python forms are equal",
                                what, first.display(), second.display()));
}

// Finds, among `candidates`, a value other than `added` whose Python form equals `py_added`:
// the entry that swallowed `added`. Only runs on the error path.
template <class Each>
const Value* find_merged(ModuleState& state, const Value& added, PyObject* py_added, Each&& each) {
  const Value* found = nullptr;
  each([&](const Value& candidate) {
    // Stops once a match is found or an exception is pending, and skips `added` itself by host
    // equality so it cannot match its own Python form.
    if (found || PyErr_Occurred() || candidate == added) return;
    // Each candidate is converted again in key position; a failed conversion or comparison leaves
    // its exception pending, which ends the search and is kept instead of the merge error.
    PyRef py = convert(state, candidate, Position::Key);
    if (py && PyObject_RichCompareBool(py.get(), py_added, Py_EQ) == 1) found = &candidate;
  });
  return found;
}

PyRef sequence_to_py(ModuleState& state, const Value& value, Position position) {
  const embed::ValueVec& items = value.items();
  const auto n = static_cast<Py_ssize_t>(items.size());
  // A tuple in key position keeps the result hashable; items stay in the same position, so a
  // vector nested in a key is a tuple too.
  PyRef out = PyRef::steal(position == Position::Key ? PyTuple_New(n) : PyList_New(n));
  if (!out) return {};
  Py_ssize_t i = 0;
  for (const Value& item : items) {
    PyRef py = convert(state, item, position);
    if (!py) return {};
    if (position == Position::Key) PyTuple_SET_ITEM(out.get(), i++, py.release());
    else PyList_SET_ITEM(out.get(), i++, py.release());
  }
  return out;
}

PyRef set_to_py(ModuleState& state, const Value& value) {
  // A set becomes a frozenset in either position, so it can itself be a member or a key.
  PyRef out = PyRef::steal(PyFrozenSet_New(nullptr));
  if (!out) return {};
  auto each = [&](auto&& f) { value.as_set().for_each(f); };
  bool failed = false;
  each([&](const Value& member) {
    // Once a member has failed the rest are skipped, leaving that failure's exception as the one
    // raised.
    if (failed) return;
    PyRef py = convert(state, member, Position::Key);
    // The size is read after converting the member, so a member that was added without growing the
    // set collided with an earlier one: #{1 true} adds 1, then True, and stays at size 1.
    const Py_ssize_t before = PySet_GET_SIZE(out.get());
    if (!py || PySet_Add(out.get(), py.get()) < 0) {
      failed = true;
    } else if (PySet_GET_SIZE(out.get()) == before) {
      failed = true;
      const Value* other = find_merged(state, member, py.get(), each);
      // When no other member is found the member is named twice; an exception from the search is
      // left in place instead.
      if (!PyErr_Occurred()) raise_merged(state, "set members", other ? *other : member, member);
    }
  });
  return failed ? PyRef() : std::move(out);
}

// Values are converted in `value_position`: plain values for a dict, hashable ones when the map
// itself is a key.
PyRef map_to_dict(ModuleState& state, const Value& value, Position value_position) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  // Adapts the map's entries to the one-argument callback find_merged expects, passing keys only.
  auto each_key = [&](auto&& f) {
    value.as_map().for_each([&](const Value& k, const Value&) { f(k); });
  };
  bool failed = false;
  value.as_map().for_each([&](const Value& k, const Value& v) {
    if (failed) return;
    PyRef pk = convert(state, k, Position::Key);
    // The value is converted only after its key has converted, so at most one exception is
    // pending.
    PyRef pv = pk ? convert(state, v, value_position) : PyRef();
    const Py_ssize_t before = PyDict_GET_SIZE(out.get());
    if (!pv || PyDict_SetItem(out.get(), pk.get(), pv.get()) < 0) {
      failed = true;
    } else if (PyDict_GET_SIZE(out.get()) == before) {
      failed = true;
      const Value* other = find_merged(state, k, pk.get(), each_key);
      if (!PyErr_Occurred()) raise_merged(state, "map keys", other ? *other : k, k);
    }
  });
  return failed ? PyRef() : std::move(out);
}

// In key position a map becomes a frozenset of (key, value) tuples.
PyRef map_to_frozenset(ModuleState& state, const Value& value) {
  // Values are converted in key position too, so each pair from PyDict_Items is hashable: {:a [1
  // 2]} gives a frozenset holding one tuple of the keyword a and (1, 2).
  PyRef dict = map_to_dict(state, value, Position::Key);
  if (!dict) return {};
  PyRef items = PyRef::steal(PyDict_Items(dict.get()));
  if (!items) return {};
  return PyRef::steal(PyFrozenSet_New(items.get()));
}

PyRef ratio_to_py(ModuleState& state, const Value& value) {
  PyObject* fraction = cached_import(state.fraction_class, "fractions", "Fraction");
  if (!fraction) return {};
  // Fraction normalizes what it is given, so the ratio 2/4 arrives as Fraction(1, 2), and a zero
  // denominator raises ZeroDivisionError.
  return PyRef::steal(PyObject_CallFunction(fraction, "LL", static_cast<long long>(value.as_ratio().numer),
                                            static_cast<long long>(value.as_ratio().denom)));
}

// The str() of the pending Python exception, which is cleared.
std::string take_exception_text() {
  // The fallback text is used when the str() of the exception itself fails.
  return exception_str(take_exception()).value_or("no reason given");
}

PyRef refuse_regex(ModuleState& state, const std::string& pattern, std::string_view why) {
  // Raised as state.eval_error, so no re.error or RecursionError is left pending by a refusal.
  raise_text(state.eval_error,
             one_line_text(fmt::format("cannot convert to Python: the regex #\"{}\" cannot be "
                                       "represented as a Python regular expression: {}",
                                       pattern, why)));
  return {};
}

// re.compile of the pattern in Python's spelling. What Python still cannot read (flags in
// mid-pattern, nesting too deep for its recursive parser) is refused like what python_pattern
// refuses: no re.error or RecursionError comes out of a conversion.
PyRef regex_to_py(ModuleState& state, const Value& value) {
  const std::string& pattern = value.as_regex().pattern();
  const Result<std::string, std::string> translated = python_pattern(pattern);
  // A pattern python_pattern cannot translate is refused with its reason before anything is
  // imported.
  if (!translated) return refuse_regex(state, pattern, translated.error());
  PyObject* compile = cached_import(state.re_compile, "re", "compile");
  PyObject* re_error = compile ? cached_import(state.re_error, "re", "error") : nullptr;
  // Either import failing leaves its exception and a null result.
  if (!re_error) return {};
  PyRef text = text_to_py(*translated);
  if (!text) return {};
  PyRef compiled = PyRef::steal(PyObject_CallOneArg(compile, text.get()));
  // Success, and any failure other than re.error or RecursionError (a MemoryError, say), pass
  // through as they are; only those two are replaced by the refusal carrying their text.
  if (compiled || !(PyErr_ExceptionMatches(re_error) ||
                    PyErr_ExceptionMatches(PyExc_RecursionError))) {
    return compiled;
  }
  return refuse_regex(state, pattern, take_exception_text());
}

PyRef convert_unguarded(ModuleState& state, const Value& value, Position position) {
  switch (value.kind()) {
    // None, True and False are shared singletons, so they are borrowed rather than newly made.
    case Kind::Nil: return PyRef::borrow(Py_None);
    case Kind::Bool: return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
    case Kind::Int: return PyRef::steal(PyLong_FromLongLong(value.as_int()));
    case Kind::Float: return PyRef::steal(PyFloat_FromDouble(value.as_float()));
    case Kind::Ratio: return ratio_to_py(state, value);
    case Kind::String:
    case Kind::Symbol:
    // Symbols and opaque values become plain str, as strings do, so converting them back yields
    // Strings.
    case Kind::Opaque: return text_to_py(value.text());
    // Keywords get the module's own type, which py_to_value recognizes to give Keywords back.
    case Kind::Keyword: return make_keyword(state.keyword_type, value.text());
    case Kind::List:
    case Kind::Vector: return sequence_to_py(state, value, position);
    case Kind::Map:
      return position == Position::Key ? map_to_frozenset(state, value)
                                       : map_to_dict(state, value, Position::Value);
    case Kind::Set: return set_to_py(state, value);
    case Kind::Regex: return regex_to_py(state, value);
  }
  // Reached only for a kind outside the enum.
  PyErr_SetString(PyExc_SystemError, "unknown host value kind");
  return {};
}

PyRef convert(ModuleState& state, const Value& value, Position position) {
  // Each level counts against Python's recursion limit; past it Py_EnterRecursiveCall sets
  // RecursionError and returns nonzero, and nothing was entered, so no leave call is due.
  if (Py_EnterRecursiveCall(" while converting a Lorvane value to Python")) return {};
  PyRef out = convert_unguarded(state, value, position);
  // Paired with every successful enter, whether or not the conversion succeeded.
  Py_LeaveRecursiveCall();
  return out;
}

// ---- Python -> host ---------------------------------------------------------------------------

bool is_surrogate(Py_UCS4 c) { return c >= 0xD800 && c <= 0xDFFF; }

bool py_text(ModuleState& state, PyObject* str, const char* what, std::string& out) {
  std::string_view text;
  if (!py_utf8(state, str, what, text)) return false;
  // Copies the bytes, since the view from py_utf8 points into the str object's own buffer.
  out.assign(text);
  return true;
}

bool py_to_value_unguarded(ModuleState& state, PyObject* obj, embed::Value& out);

// Containers are converted from a snapshot that nothing else can reach: converting an item can run
// Python code (__str__, a __class__ property read by isinstance) that empties the container, and
// a list read by the size it had at the start would then be read past its end. This one takes a
// list, tuple, set or frozenset as a tuple, which holds its items and cannot change.
PyRef snapshot_items(PyObject* container) { return PyRef::steal(PySequence_Tuple(container)); }

bool py_items_to_vector(ModuleState& state, PyObject* seq, embed::Value& out) {
  PyRef snapshot = snapshot_items(seq);
  if (!snapshot) return false;
  auto items = embed::ValueVec().transient();
  // The bound is the snapshot's size, which no callback can change.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.get()); ++i) {
    embed::Value item;
    if (!py_to_value(state, PyTuple_GET_ITEM(snapshot.get(), i), item)) return false;
    items.push_back(std::move(item));
  }
  // Lists and tuples both become Vectors; nothing on this path makes a List.
  out = embed::Value::vector(std::move(items).persistent());
  return true;
}

bool py_dict_to_map(ModuleState& state, PyObject* dict, embed::Value& out) {
  // The tuples in the new list hold references to each key and value, keeping them alive while
  // converting them runs Python code.
  PyRef snapshot = PyRef::steal(PyDict_Items(dict));  // a new list of (key, value) tuples
  if (!snapshot) return false;
  auto entries = embed::ValueMap().transient();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
    PyObject* entry = PyList_GET_ITEM(snapshot.get(), i);
    embed::Value k, v;
    // Key then value; a failure in either abandons the whole map with the exception pending.
    if (!py_to_value(state, PyTuple_GET_ITEM(entry, 0), k) ||
        !py_to_value(state, PyTuple_GET_ITEM(entry, 1), v)) {
      return false;
    }
    entries.assoc(std::move(k), std::move(v));
  }
  out = embed::Value::map(std::move(entries).persistent());
  return true;
}

bool py_set_to_set(ModuleState& state, PyObject* set, embed::Value& out) {
  PyRef snapshot = snapshot_items(set);
  if (!snapshot) return false;
  auto members = embed::ValueSet().transient();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(snapshot.get()); ++i) {
    embed::Value member;
    if (!py_to_value(state, PyTuple_GET_ITEM(snapshot.get(), i), member)) return false;
    members.insert(std::move(member));
  }
  out = embed::Value::set(std::move(members).persistent());
  return true;
}

bool py_to_value_unguarded(ModuleState& state, PyObject* obj, embed::Value& out) {
  if (obj == Py_None) {
    out = embed::Value::nil();
    return true;
  }
  // Checked before ints: bool is a subclass of int, so True would otherwise become the Int 1.
  if (PyBool_Check(obj)) {
    out = embed::Value::boolean(obj == Py_True);
    return true;
  }
  if (PyLong_Check(obj)) {
    int64_t v = 0;
    // Ints outside the 64-bit range fail with OverflowError rather than being truncated.
    if (!fits_int64(obj, v)) return false;
    out = embed::Value::integer(v);
    return true;
  }
  if (PyFloat_Check(obj)) {
    out = embed::Value::floating(PyFloat_AS_DOUBLE(obj));
    return true;
  }
  std::string text;
  if (PyUnicode_Check(obj)) {
    if (!py_text(state, obj, "a string", text)) return false;
    out = embed::Value::string(std::move(text));
    return true;
  }
  // An exact type match, so a subclass of the keyword type is not taken as a Keyword.
  if (Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(state.keyword_type)) {
    if (!py_text(state, keyword_name(obj), "a Keyword name", text)) return false;
    out = embed::Value::keyword(std::move(text));
    return true;
  }
  if (PyList_Check(obj) || PyTuple_Check(obj)) return py_items_to_vector(state, obj, out);
  if (PyDict_Check(obj)) return py_dict_to_map(state, obj, out);
  if (PyAnySet_Check(obj)) return py_set_to_set(state, obj, out);
  PyObject* fraction = cached_import(state.fraction_class, "fractions", "Fraction");
  if (!fraction) return false;
  // isinstance can run Python code (__instancecheck__, a __class__ property) and can fail, hence
  // the check for a negative result.
  const int is_fraction = PyObject_IsInstance(obj, fraction);
  if (is_fraction < 0) return false;
  if (is_fraction) return py_fraction_to_ratio(obj, out);
  // Any other object becomes the String of its str(), e.g. Decimal('1.5') gives "1.5".
  PyRef str = PyRef::steal(PyObject_Str(obj));
  if (!str || !py_text(state, str.get(), "the str() of an object", text)) return false;
  out = embed::Value::string(std::move(text));
  return true;
}

}  // namespace

bool fits_int64(PyObject* obj, int64_t& out) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // Set when the value lies outside long long, e.g. 2**63; this case raises its own OverflowError.
  if (overflow != 0) {
    PyErr_SetString(PyExc_OverflowError, "int too large to convert to a 64-bit Lorvane integer");
    return false;
  }
  // -1 is also a valid result, so only a pending exception marks failure, e.g. when the object's
  // __index__ raised.
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool py_fraction_to_ratio(PyObject* obj, embed::Value& out) {
  PyRef numer = PyRef::steal(PyObject_GetAttrString(obj, "numerator"));
  // The denominator is read only if the numerator was, and both must fit in 64 bits.
  PyRef denom = numer ? PyRef::steal(PyObject_GetAttrString(obj, "denominator")) : PyRef();
  int64_t n = 0, d = 0;
  if (!denom || !fits_int64(numer.get(), n) || !fits_int64(denom.get(), d)) return false;
  out = embed::Value::ratio(n, d);
  return true;
}

bool py_utf8(ModuleState& state, PyObject* str, const char* what, std::string_view& out) {
  Py_ssize_t size = 0;
  if (const char* text = PyUnicode_AsUTF8AndSize(str, &size)) {
    // The view borrows the str's cached UTF-8 buffer and is valid only while `str` lives.
    out = std::string_view(text, static_cast<size_t>(size));
    return true;
  }
  // Strict UTF-8 can encode every code point but a surrogate, so the error names the first one.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
  Py_ssize_t position = 0;
  while (position < length && !is_surrogate(PyUnicode_READ_CHAR(str, position))) ++position;
  raise_text(state.eval_error,
             fmt::format("{} is not valid Unicode text: lone surrogate at position {}", what,
                         position));
  return false;
}

bool py_to_value(ModuleState& state, PyObject* obj, embed::Value& out) {
  // Guarded like convert, so each nested Python container counts against the interpreter's
  // recursion limit.
  if (Py_EnterRecursiveCall(" while converting a Python value to Lorvane")) return false;
  const bool ok = py_to_value_unguarded(state, obj, out);
  Py_LeaveRecursiveCall();
  return ok;
}

PyRef value_to_py(ModuleState& state, const embed::Value& value) {
  // Top-level values take value position, so a top-level vector becomes a list and a map a dict.
  return convert(state, value, Position::Value);
}

}  // namespace lv::py
