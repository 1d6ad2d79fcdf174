// Beast's HTTP parser, for every unit that parses requests or answers.
//
// The parser keeps the body length in a boost::optional that GCC 12 with the
// sanitizers takes for read before it is set (-Wmaybe-uninitialized, a false
// positive inside the library). The warning is off for the lines this include
// brings in alone, wherever the compiler later instantiates them; so this
// comes before every other header that brings the parser in
// (boost/beast/http.hpp, boost/beast/http/read.hpp).
#pragma once

// Clang has no such warning (and would warn about the unknown name).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/parser.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
