/*
 * Helpers that share no state of their own apart from the one system random source. Random numbers
 * and ids are drawn through a RandomSource, so each such function has a form that takes the source
 * and one that passes SystemRandom(). The file search starts in recursiveLookup, which checks the
 * root and hands a directory to a Walker; the Walker tests each last path element with
 * MatchPattern and builds child paths with CleanPath. MatchPattern cuts its pattern into chunks at
 * the stars and matches them from left to right. File system failures become Status texts through
 * SysError, while the digest functions report failure as an empty text.
 */
#include "common/util.h"

#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "platform/json/utf8.h"

namespace kelmoadmin::common {
namespace {

// Holds no state, so one object can serve all threads at once.
class OsRandom final : public RandomSource {
 public:
  void Read(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked for, for example when a signal interrupts a
    // large request. The loop asks again for the part from done onwards until the span is full; an
    // empty span makes no call.
    while (done < out.size()) {
      const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // A signal that arrives before any byte is delivered is no failure, so the same request is
      // repeated. Any other error goes on to the OpenSSL fallback, which fills the whole remainder
      // in one call.
      if (n < 0 && errno == EINTR) continue;
      // A kernel without getrandom: OpenSSL's generator, itself seeded by
      // the kernel. Handing out predictable ids is worse than stopping.
      if (RAND_bytes(out.data() + done, static_cast<int>(out.size() - done)) == 1) return;
      std::fputs("fatal: no cryptographic random source\n", stderr);
      std::abort();
    }
  }
};

// Writes two digits for each byte, high half first, so 0x4B becomes "4b" and leading zeros are
// kept. The text is therefore twice as long as the digest or id.
std::string Hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    s[2 * i] = kDigits[p[i] >> 4];
    s[2 * i + 1] = kDigits[p[i] & 0xF];
  }
  return s;
}

// "stat x: no such file or directory", the reason in lower case.
Status SysError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::error_code(err, std::generic_category()).message();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = reason[0] - 'A' + 'a';
  std::string msg;
  msg.reserve(op.size() + path.size() + reason.size() + 3);
  msg.append(op).append(" ").append(path).append(": ").append(reason);
  return Status::Error(std::move(msg));
}

const char kBadPattern[] = "syntax error in pattern";

// --- name patterns -------------------------------------------------------

using platform::json::DecodeRune;

// One step of reading a pattern: whether stars came before the chunk, the chunk itself without any
// star that counts, and what is left to scan. The views point into the caller's pattern.
struct Chunk {
  bool star;
  std::string_view chunk;
  std::string_view rest;
};

// Splits off leading stars and the literal part up to the next star that is
// outside a class.
Chunk ScanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      // Steps over the escaped character, so that "\*" or "\[" does not end the chunk or open a
      // class. A backslash at the very end stays in the chunk, where MatchChunk reports it as
      // malformed.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// When ok is true, rest is the part of the name that the chunk did not use. A plain mismatch
// leaves ok and bad both false.
struct ChunkMatch {
  bool ok = false;
  bool bad = false;  // malformed pattern
  std::string_view rest;
};

// One character of a class, escapes resolved. False when the class is
// malformed at this point.
bool ClassChar(std::string_view& chunk, char32_t& r) {
  // An unescaped "-" or "]" cannot stand for itself where a character is expected: "[]" and "[-a]"
  // are malformed, while "[\-a]" is accepted.
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  const auto rune = DecodeRune(chunk);
  chunk.remove_prefix(rune.size);
  r = rune.value;
  // A class must be closed, so something always follows.
  return !(rune.value == platform::json::kReplacementChar && rune.size == 1) && !chunk.empty();
}

// Matches chunk (no stars) against the start of s. Once the match has
// failed, the rest of the chunk is still read, so that a malformed pattern
// is reported whatever the name.
ChunkMatch MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    // From here on the name is not read again once failed is set. Each branch tests failed before
    // it touches s, which may be empty by then.
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          const auto rune = DecodeRune(s);
          r = rune.value;
          s.remove_prefix(rune.size);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          // The closing bracket counts only after at least one character or range, so an empty
          // class falls through to ClassChar and is reported as malformed.
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0;
          if (!ClassChar(chunk, lo)) return {false, true, {}};
          char32_t hi = lo;
          // Reading chunk[0] is possible here because ClassChar succeeds only when something
          // follows the character. For "[a-c]" lo is "a" and hi is "c", so "b" matches; a single
          // character is a range with both ends equal; a reversed range such as "[c-a]" matches
          // nothing but is no error.
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!ClassChar(chunk, hi)) return {false, true, {}};
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        // Fails in two cases: a plain class that did not contain the character, or a negated one
        // that did.
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          // Takes a whole UTF-8 character, so "?" matches one letter of several bytes. Literals
          // below are compared byte by byte, which comes to the same for equal texts.
          s.remove_prefix(DecodeRune(s).size);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        // A backslash must have something to escape. Otherwise the next character is compared as a
        // literal, even if it is "*", "?" or "[".
        if (chunk.empty()) return {false, true, {}};
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
    }
  }
  if (failed) return {};
  return {true, false, s};
}

// --- paths -----------------------------------------------------------------

// The last element of a path; "." for an empty path, "/" for only slashes.
std::string_view BaseName(std::string_view path) {
  // Trailing slashes are dropped before the last element is taken: "/a/b/" gives "b". The two
  // special results are literals; otherwise the view points into path.
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

// CleanPath removes the doubled slash that a root of "/" would give: "/" and "x" make "//x", then
// "/x". A dir of "." vanishes from the result.
std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).append("/").append(name);
  return CleanPath(joined);
}

// Collects matches during one depth-first walk. It keeps only a view of the pattern, so the
// pattern's text must outlive the walk, and found_ grows across the recursive calls of Visit.
class Walker {
 public:
  Walker(std::string_view pattern, bool dirsLookup) : pattern_(pattern), dirs_(dirsLookup) {}

  // Visits path and, when is_dir, the tree below it.
  Status Visit(const std::string& path, bool is_dir) {
    // The path is tested before its children, so a matching directory comes before what lies below
    // it. A match does not end the descent.
    auto matched = MatchPattern(pattern_, BaseName(path));
    if (!matched) return matched.status();
    if (*matched) {
      // IsDirectory follows links, unlike the lstat that decides on entering. A link to a
      // directory is thus listed as a directory but not walked, and a matching link without a
      // target ends the search with an error.
      auto dir = IsDirectory(path);
      if (!dir) return dir.status();
      if (*dir == dirs_) found_.push_back(path);
    }
    if (!is_dir) return Status::Ok();

    std::vector<std::string> names;
    if (!ReadNames(path, names)) return Status::Ok();  // visited, not entered
    // readdir gives names in no fixed order; sorting makes the result the same on each run over
    // the same tree.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string child = JoinPath(path, name);
      struct stat st;
      if (::lstat(child.c_str(), &st) != 0) return SysError("lstat", child, errno);
      Status s = Visit(child, S_ISDIR(st.st_mode));
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  // Moves the list out, so it is called once, after the walk has succeeded.
  std::vector<std::string> Take() { return std::move(found_); }

 private:
  static bool ReadNames(const std::string& path, std::vector<std::string>& names) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return false;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since the work in the loop body may change it.
    errno = 0;
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    if (errno != 0) ok = false;
    ::closedir(d);
    return ok;
  }

  std::string_view pattern_;
  bool dirs_;
  std::vector<std::string> found_;
};

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of kBase64Alphabet, for example "A" to 0, "a" to 26 and "0" to 52. "=" gives -1 like
// any other foreign character, so the decoder must deal with padding first.
int Base64Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

RandomSource& SystemRandom() {
  // Built on first use; the language makes that first construction happen once even when several
  // threads arrive together.
  static OsRandom source;
  return source;
}

std::int64_t RandInt64(std::int64_t min, std::int64_t max) { return RandInt64(min, max, SystemRandom()); }

std::int64_t RandInt64(std::int64_t min, std::int64_t max, RandomSource& src) {
  if (max <= 0 || min >= max) return min;
  // Uniform over [0, max): draw just enough big-endian bytes for max-1, mask
  // the unused top bits and reject draws beyond the range (no modulo bias).
  const auto top = static_cast<std::uint64_t>(max - 1);
  const int bits = std::bit_width(top);
  if (bits == 0) return 0 >= min ? 0 : min;  // max == 1: 0 is the only value
  const std::size_t nbytes = static_cast<std::size_t>(bits + 7) / 8;
  // For max 1000, top is 999 and needs 10 bits: 2 bytes, of which the first keeps 2 bits under
  // mask 3. Draws run from 0 to 1023, and 1000 to 1023 are thrown away.
  const int top_bits = bits % 8 == 0 ? 8 : bits % 8;
  const auto mask = static_cast<std::uint8_t>((1u << top_bits) - 1);
  std::array<std::uint8_t, 8> buf{};
  for (;;) {
    src.Read(std::span(buf.data(), nbytes));
    buf[0] &= mask;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < nbytes; ++i) v = v << 8 | buf[i];
    if (v > top) continue;
    const auto n = static_cast<std::int64_t>(v);
    // Values below min are drawn again as well, so a min close to a large max takes many rounds:
    // with 999 and 1000 only one draw in 1024 is accepted.
    if (n >= min) return n;
  }
}

std::string GetUUID() { return GetUUID(SystemRandom()); }

std::string GetUUID(RandomSource& src) {
  std::array<std::uint8_t, 16> b{};
  src.Read(b);
  // Replaces the upper half of the byte, so 0xAB becomes 0x4B and the 13th digit of the text is
  // "4". The next line fixes the top two bits of byte 8, which makes the 17th digit 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Hex(b.data(), b.size());
}

std::string Dohmac(std::string_view k1, std::string_view k2) {
  static const unsigned char kEmpty = 0;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty view may carry a null pointer, so HMAC gets the address of kEmpty with a length of 0
  // instead.
  const auto* key = k2.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(k2.data());
  const auto* msg = k1.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(k1.data());
  if (HMAC(EVP_sha1(), key, static_cast<int>(k2.size()), msg, k1.size(), md, &len) == nullptr) {
    return {};
  }
  return Hex(md, len);
}

std::string GetMd5(std::string_view s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  return Hex(md, len);
}

// stat follows links, so a link whose target is gone counts as not existing.
bool IsFileExist(const std::string& fpath) {
  struct stat st;
  if (::stat(fpath.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

Result<bool> IsDirectory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SysError("stat", path, errno);
  return S_ISDIR(st.st_mode) != 0;
}

Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star takes the rest of the name unless it has a "/".
      return name.find('/') == std::string_view::npos;
    }
    const ChunkMatch m = MatchChunk(c.chunk, name);
    // The last chunk must use up the name; an earlier one may leave some.
    if (m.ok && (m.rest.empty() || !pattern.empty())) {
      name = m.rest;
      continue;
    }
    if (m.bad) return Result<bool>::Error(kBadPattern);
    if (c.star) {
      bool advanced = false;
      // Let the star take one more character at a time, never a "/".
      for (std::size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        const ChunkMatch t = MatchChunk(c.chunk, name.substr(i + 1));
        if (t.ok) {
          // The last chunk must reach the end of the name, so a fit that leaves something over is
          // passed by. For earlier chunks the first fit is taken and not revisited, as a later
          // star can take up whatever follows.
          if (pattern.empty() && !t.rest.empty()) continue;
          name = t.rest;
          advanced = true;
          break;
        }
        if (t.bad) return Result<bool>::Error(kBadPattern);
      }
      if (advanced) continue;
    }
    // No match; still report a malformed remainder of the pattern.
    while (!pattern.empty()) {
      const Chunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      // Matching against an empty name fails at once, which makes MatchChunk only check the form
      // of the chunk. "a*[" is therefore an error for the name "b" too.
      if (MatchChunk(rest.chunk, {}).bad) return Result<bool>::Error(kBadPattern);
    }
    return false;
  }
  // The pattern is used up, so the name must be too; an empty pattern matches only an empty name.
  return name.empty();
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/b/../c" becomes "a/c". At the top of a rooted path ".." is dropped, so "/../x" gives
      // "/x", while "../../x" keeps both steps because a kept ".." cannot be taken away by the
      // next one.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out;
}

Result<std::vector<std::string>> recursiveLookup(const std::string& root, std::string_view pattern, bool dirsLookup) {
  auto dir = IsDirectory(root);
  if (!dir) return dir.status();
  if (!*dir) {
    // A plain file stands for itself; its name is not matched.
    if (dirsLookup) return std::vector<std::string>{};
    return std::vector<std::string>{root};
  }
  // The root is entered even when it is a symbolic link to a directory;
  // links below it are not followed.
  Walker w(pattern, dirsLookup);
  Status s = w.Visit(root, true);
  if (!s.ok()) return s;
  return w.Take();
}

Result<std::vector<std::string>> RecursiveFilesLookup(const std::string& root, std::string_view pattern) {
  return recursiveLookup(root, pattern, false);
}

std::string Base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to uint8_t come first because char may be signed, and a byte from 0x80 up would
    // spread its sign over the other bits.
    const uint32_t n = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(kBase64Alphabet[(n >> 6) & 63]);
    out.push_back(kBase64Alphabet[n & 63]);
  }
  // One or two bytes are left over. "M" gives "TQ==" and "Ma" gives "TWE=": the missing low bits
  // are zero and "=" fills the group to four characters.
  if (i < in.size()) {
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    out.push_back(kBase64Alphabet[(n >> 18) & 63]);
    out.push_back(kBase64Alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kBase64Alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return Result<std::string>::Error("illegal base64 data: length is not a multiple of 4");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // Padding is accepted only as the third or fourth character of the last group. Elsewhere "="
      // reaches Base64Sextet and is refused, and a character after padding, as in "TQ=a", is
      // caught by the check below.
      if (c == '=' && last && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return Result<std::string>::Error(fmt::format("illegal base64 data at input byte {}", i + k));
      s[k] = Base64Sextet(c);
      if (s[k] < 0) return Result<std::string>::Error(fmt::format("illegal base64 data at input byte {}", i + k));
    }
    const uint32_t n = (uint32_t(s[0]) << 18) | (uint32_t(s[1]) << 12) | (uint32_t(s[2]) << 6) | uint32_t(s[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    // Each "=" takes one byte off the group: "TQ==" has pad 2 and yields just "M".
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they are answered before CRYPTO_memcmp gets to see
  // them.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelmoadmin::common
