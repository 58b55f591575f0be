// Invariant checks of debug and test builds.
//
// XB_ASSERT(condition) states something the code relies on and that holds whatever the files
// hold: a broken one is a fault of this program, never of its input. Damage met in a file is
// reported with an engine code (-206 and its siblings), not asserted. In builds with XB_ASSERTS
// (the test, 32-bit and Wine test builds) a failed check prints where it failed and what broke to
// standard error and aborts the process; in the optimized build the checks and their conditions
// are compiled out, though the conditions are still type-checked.
#ifndef XB_ENGINE_XB_ASSERT_H_
#define XB_ENGINE_XB_ASSERT_H_

#if defined(XB_ASSERTS) && XB_ASSERTS
constexpr bool kXbAssertsOn = true;
#else
constexpr bool kXbAssertsOn = false;
#endif

// Prints "file:line: invariant broken: " and the formatted text, then aborts.
[[noreturn]] void xbAssertFailed(const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#if defined(XB_ASSERTS) && XB_ASSERTS
#define XB_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : xbAssertFailed(__FILE__, __LINE__, "%s", #condition))
#else
#define XB_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

#endif  // XB_ENGINE_XB_ASSERT_H_
