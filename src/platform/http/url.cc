/*
 * Turns the raw text of a URL into decoded values and back, one byte at a time, with no knowledge
 * of character sets. Decoding runs through UnescapeInto: the two unescape functions differ only in
 * how they treat "+", and ParseQuery applies the query form to each half of a pair before adding
 * it to a Values. Escaping and path cleaning build new strings. Nothing here keeps state between
 * calls.
 */
#include "platform/http/url.h"

namespace kelmoadmin::platform::http {

namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  std::string out;
  if (!UnescapeInto(out, s, plus_is_blank)) return std::nullopt;
  return out;
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

const char kHex[] = "0123456789ABCDEF";

// The byte must be unsigned: 0xE9 then gives the indexes 14 and 9, so "%E9", where a negative char
// would index outside kHex.
void PutEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

// The view points into the stored string, so it must not be used after the list is changed or
// destroyed.
std::optional<std::string_view> Values::Find(std::string_view name) const {
  for (const auto& [k, v] : pairs_)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::string Values::Get(std::string_view name) const {
  auto v = Find(name);
  return v ? std::string(*v) : std::string();
}

std::vector<std::string> Values::GetAll(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_)
    if (k == name) out.push_back(v);
  return out;
}

void Values::Append(const Values& other) { pairs_.insert(pairs_.end(), other.pairs_.begin(), other.pairs_.end()); }

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // The length test comes first and keeps both reads in range: "%4" fails on it, while "%41"
    // just fits.
    if (i + 2 >= s.size() || HexVal(s[i + 1]) < 0 || HexVal(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool UnescapeInto(std::string& out, std::string_view s, bool plus_is_blank) {
  // out is emptied before s is read, so s must not be a view of out.
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The bytes kept as they are go in one piece.
    size_t j = i;
    while (j < s.size() && s[j] != '%' && !(plus_is_blank && s[j] == '+')) ++j;
    out.append(s.data() + i, j - i);
    if (j == s.size()) break;
    // A "+" stops the scan above only when plus_is_blank is set, so the flag needs no second test.
    if (s[j] == '+') {
      out.push_back(' ');
      i = j + 1;
      continue;
    }
    if (j + 2 >= s.size()) return false;
    const int hi = HexVal(s[j + 1]), lo = HexVal(s[j + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Decoded bytes are not looked at again: "%2541" becomes "%41", not "A".
    i = j + 3;
  }
  return true;
}

std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }
std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }

Status ParseQuery(std::string_view raw, Values& out) {
  Status first;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    // Splitting comes before unescaping, so "%26", "%3B" and "%3D" can stand inside a name or
    // value without dividing it.
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) {
      if (first.ok()) first = Status::Error("invalid semicolon separator in query");
      continue;
    }
    size_t eq = pair.find('=');
    // Only the first "=" divides: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty value.
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto key = QueryUnescape(k);
    // The value is decoded only after a good key, so a null key below tells which half failed.
    auto val = key ? QueryUnescape(v) : std::nullopt;
    if (!key || !val) {
      if (first.ok()) {
        std::string bad(key ? v : k);
        first = Status::Error("invalid URL escape \"" + bad.substr(0, 3) + "\"");
      }
      continue;
    }
    out.Add(std::move(*key), std::move(*val));
  }
  return first;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char c : s) {
    if (Unreserved(c))
      out.push_back(static_cast<char>(c));
    else if (c == ' ')
      out.push_back('+');
    else
      PutEscaped(out, c);
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // These sub-delimiters, ":" and "@" stand in a path as they are.
    bool keep = Unreserved(c) || c == '/' || c == '$' || c == '&' || c == '+' || c == ',' || c == ';' || c == '=' ||
                c == ':' || c == '@';
    // "%" is not kept, so escaping an already escaped path changes it again: "%20" becomes
    // "%2520".
    if (keep)
      out.push_back(static_cast<char>(c));
    else
      PutEscaped(out, c);
  }
  return out;
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  bool trailing = p.back() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes p.size() so that i, one past a final slash, still ends the loop cleanly
  // with an empty element.
  while (i <= p.size()) {
    size_t slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view el = p.substr(i, slash - i);
    i = slash + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." with nothing left to remove is dropped, so the result never climbs above the root:
      // "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(el);
  }
  std::string out;
  out.reserve(p.size() + 1);
  for (auto el : parts) {
    out.push_back('/');
    out.append(el);
  }
  // Returning here keeps "/a/../" from becoming an empty path.
  if (out.empty()) return "/";
  if (trailing) out.push_back('/');
  return out;
}

}  // namespace kelmoadmin::platform::http
