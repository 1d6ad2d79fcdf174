// <regex> for the tests that match log lines and statements.
//
// GCC 12 with the sanitizers takes the moves inside the library's regex
// compiler for reads of an uninitialised std::function (-Wmaybe-uninitialized,
// a false positive in libstdc++). The warning is off for the lines this
// include brings in alone, so this comes before any other header that
// includes <regex>.
#pragma once

// Clang has no such warning (and would warn about the unknown name).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
