// Internal consistency checks that debug and GC-stress builds make and release builds compile
// away. A failed check is a bug in the engine, never a user error: it prints what broke and
// aborts, so a freed object or a wrong tag is caught where it is read instead of surfacing later
// as a plausible wrong value.
#pragma once

#include <cstdio>
#include <cstdlib>

#if !defined(NDEBUG) || (defined(LORVANE_GC_STRESS) && LORVANE_GC_STRESS != 0)
#define LORVANE_CHECKED 1
#else
#define LORVANE_CHECKED 0
#endif

namespace lv {

[[noreturn, gnu::cold]] inline void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "lorvane: internal check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace lv

// LV_CHECK(cond, "what went wrong"): checked builds abort when `cond` is false.
#if LORVANE_CHECKED
#define LV_CHECK(cond, what) \
  ((cond) ? static_cast<void>(0) : ::lv::check_failed(what, __FILE__, __LINE__))
#else
#define LV_CHECK(cond, what) static_cast<void>(0)
#endif
