// Stateless helpers shared by the whole service: random numbers and ids,
// digests, and the file tests and search used by the schema-script loader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::common {

// Where random bytes come from. Production code uses SystemRandom(); tests
// pass a source of their own to fix the draws.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills out completely.
  virtual void Read(std::span<std::uint8_t> out) = 0;
};

// The operating system's cryptographic source (getrandom). Thread-safe.
RandomSource& SystemRandom();

// A uniform integer in [min, max): a uniform draw from [0, max), repeated
// while it is below min. max must be positive and greater than min; bounds
// that leave nothing to draw give min rather than looping forever.
std::int64_t RandInt64(std::int64_t min, std::int64_t max);
std::int64_t RandInt64(std::int64_t min, std::int64_t max, RandomSource& src);

// A random (version 4) UUID as 32 lower-case hexadecimal digits, no dashes.
std::string GetUUID();
std::string GetUUID(RandomSource& src);

// Lower-case hexadecimal HMAC-SHA1 of the message k1 keyed with k2.
std::string Dohmac(std::string_view k1, std::string_view k2);

// Lower-case hexadecimal MD5 of s.
std::string GetMd5(std::string_view s);

// Standard Base64 (RFC 4648 alphabet, with padding).
std::string Base64Encode(std::string_view bytes);
// The inverse of Base64Encode; any other text (a wrong length, a character
// outside the alphabet, padding before the end) is an error.
Result<std::string> Base64Decode(std::string_view text);

// Whether a and b hold the same bytes, in a time that depends only on their
// lengths: the comparison for secrets, digests and tokens.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// False only when the file system says nothing exists at fpath; any other
// outcome (it exists, or examining it fails for another reason such as a
// missing permission) gives true.
bool IsFileExist(const std::string& fpath);

// Whether path (symbolic links followed) is a directory, or the error of
// examining it ("stat <path>: <reason>").
Result<bool> IsDirectory(const std::string& path);

// Shell-style match of a whole name: "*" any run of characters but "/", "?"
// one character, "[...]" one character of a class ("[^...]" negated, ranges
// "a-z", "\" escapes). A malformed pattern gives the error
// "syntax error in pattern".
Result<bool> MatchPattern(std::string_view pattern, std::string_view name);

// Lexical clean-up of a path: repeated "/" and "." elements go, ".." takes
// away the element before it; an empty result is ".".
std::string CleanPath(std::string_view path);

// The paths below root (root included) whose last element matches pattern:
// directories when dirsLookup is true, everything else when false. The walk
// is depth first, the entries of a directory in byte order of their names,
// and does not follow symbolic links. A root that is not a directory gives
// itself (files) or nothing (directories) whatever the pattern. A directory
// that cannot be read is not entered; every other error ends the walk and
// is returned without a list.
Result<std::vector<std::string>> recursiveLookup(const std::string& root, std::string_view pattern, bool dirsLookup);

// recursiveLookup collecting files.
Result<std::vector<std::string>> RecursiveFilesLookup(const std::string& root, std::string_view pattern);

}  // namespace kelmoadmin::common
