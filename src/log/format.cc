/*
 * Expands a printf-style format and its arguments into log text. AppendFormatted copies the plain
 * text through, parses each directive into a Spec and hands it with the next argument to
 * FormatOne, which picks a formatter by the argument's kind. The formatters append to the one
 * output string and return false, with nothing appended, for a verb they do not support; the
 * caller then writes a "%!" note in place of the value. Text arguments are cut to a byte limit
 * first and then escaped, quoted or written as hex, while the format's own text is copied
 * unescaped.
 */
#include "log/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "log/log.h"

namespace kelmoadmin::log {

namespace detail {

// Control characters (C0, DEL and C1 written as UTF-8) become visible escapes.
void AppendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // The bytes kept as they are go in one piece.
    size_t plain = i;
    while (plain < s.size()) {
      const auto b = static_cast<unsigned char>(s[plain]);
      // 0xc2 stops the run because it leads U+0080 to U+00BF, of which only the part up to U+009F
      // is control characters. For C2 A9 the last branch below keeps C2, and A9 passes as plain in
      // the next round.
      if (b < 0x20 || b == 0x7f || b == 0xc2) break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      // The run may have reached the end, where there is no s[i] left to read.
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(s[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace detail

namespace {

using detail::AppendEscaped;

std::string Escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

// Length of the UTF-8 sequence starting with `c`, or 0 when `c` cannot start one.
size_t Utf8Len(unsigned char c) {
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and bytes above F4 only code points beyond
  // U+10FFFF, so neither counts as a start.
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 0;
}

// Decodes one code point at s[i]; -1 for an invalid sequence (one byte used).
int32_t DecodeRune(std::string_view s, size_t i, size_t* used) {
  // The caller guarantees i < s.size(). On failure *used stays 1, so a caller's loop still moves
  // on and retries at the next byte.
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = Utf8Len(c);
  *used = 1;
  if (n == 1) return c;
  if (n == 0 || i + n > s.size()) return -1;
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. E2
  // 82 AC gives 2, then 2*64+2 = 130, then 130*64+44 = 8364, which is U+20AC.
  int32_t r = c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return -1;
    r = (r << 6) | (cc & 0x3f);
  }
  // The smallest code point that needs each length, indexed by n. It rejects overlong forms: E0 80
  // 80 decodes to 0, below 0x800. Surrogates are refused as well.
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return -1;
  *used = n;
  return r;
}

void AppendRune(std::string& out, int32_t r) {
  // Values that are no valid code point, surrogates included, become U+FFFD, so the bytes appended
  // are valid UTF-8.
  if (r < 0 || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) r = 0xfffd;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

// Only the enclosing quote character is escaped, so a double quote inside single quotes stays as
// it is. Invalid sequences must be handled before the call, as Quote does.
void AppendQuotedRune(std::string& out, int32_t r, char quote) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (r == quote) {
    out += '\\';
    out += quote;
  } else if (r < 0x20 || r == 0x7f) {
    out += fmt::format("\\x{:02x}", r);
  } else if (r >= 0x80 && r <= 0x9f) {
    out += fmt::format("\\u{:04x}", r);
  } else {
    AppendRune(out, r);
  }
}

// A double-quoted literal with escapes, as the platform's %q writes it.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t used = 1;
    const int32_t r = DecodeRune(s, i, &used);
    if (r < 0) {
      // An undecodable byte is shown as its own hex escape, which keeps the original byte visible
      // instead of replacing it with U+FFFD.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else {
      AppendQuotedRune(out, r, '"');
    }
    i += used;
  }
  out += '"';
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes. For valid text that is the number of
// code points, which is what widths are measured in, not screen columns.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

// ---- verbs ----------------------------------------------------------------

struct Spec {
  // -1 means not given. For the precision this differs from 0: "%.0f" rounds to a whole number,
  // while "%f" uses 6 places.
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

// Pads to the width: on the right with "-", else on the left with zeros
// (when asked for and allowed) or blanks.
void AppendPadded(std::string& out, std::string_view s, const Spec& sp, bool zero_ok = true) {
  const size_t len = RuneCount(s);
  const size_t pad = sp.width > 0 && static_cast<size_t>(sp.width) > len ? sp.width - len : 0;
  // "-" wins over "0": zeros on the right would change how a number reads.
  if (sp.minus) {
    out += s;
    out.append(pad, ' ');
  } else {
    out.append(pad, sp.zero && zero_ok ? '0' : ' ');
    out += s;
  }
}

// Sign or prefix, then digits, with zero padding placed between them.
void AppendNumber(std::string& out, std::string_view prefix, std::string_view digits, const Spec& sp, bool zero_ok) {
  // Both parts are ASCII here, so byte length equals width. "%06d" of -42 has length 3 and gets
  // three zeros after the sign: -00042.
  const size_t len = prefix.size() + digits.size();
  if (sp.zero && zero_ok && !sp.minus && sp.width > 0 && static_cast<size_t>(sp.width) > len) {
    out += prefix;
    out.append(sp.width - len, '0');
    out += digits;
    return;
  }
  std::string whole(prefix);
  whole += digits;
  Spec plain = sp;
  // The zero flag is cleared so that AppendPadded can only add blanks; zeros added there would
  // land in front of the sign.
  plain.zero = false;
  AppendPadded(out, whole, plain);
}

std::string Digits(uint64_t v, int base, bool upper) {
  // The longest result is 64 digits, a full 64-bit value in base 2.
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, r.ptr);
  if (upper) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

// Sign and magnitude come separately, so the most negative 64-bit value needs no signed type to
// hold its absolute value.
bool FormatInteger(std::string& out, bool neg, uint64_t mag, const Spec& sp) {
  switch (sp.verb) {
    case 'v':
    case 'd':
    case 'b':
    case 'o':
    case 'O':
    case 'x':
    case 'X':
      break;
    case 'c': {
      std::string s;
      // The range is checked on the 64-bit value before it is narrowed; otherwise a large number
      // could wrap round to a valid character.
      AppendRune(s, neg || mag > 0x10ffff ? 0xfffd : static_cast<int32_t>(mag));
      // Escaped after conversion, so "%c" of 10 shows \n and does not break the line.
      AppendPadded(out, Escaped(s), sp);
      return true;
    }
    case 'q': {
      std::string s = "'";
      const int32_t r = neg || mag > 0x10ffff ? 0xfffd : static_cast<int32_t>(mag);
      AppendQuotedRune(s, r, '\'');
      s += '\'';
      // Zero padding is off, as zeros in front of the opening quote would look like part of the
      // value.
      AppendPadded(out, s, sp, false);
      return true;
    }
    case 'U': {
      std::string s = fmt::format("U+{:04X}", mag);
      AppendPadded(out, neg ? "-" + s : s, sp);
      return true;
    }
    default:
      return false;
  }
  const int base = sp.verb == 'b'                       ? 2
                   : (sp.verb == 'o' || sp.verb == 'O') ? 8
                   : (sp.verb == 'x' || sp.verb == 'X') ? 16
                                                        : 10;
  std::string digits = Digits(mag, base, sp.verb == 'X');
  // An explicit precision of 0 prints no digits for zero. A larger precision is a minimum digit
  // count: "%.5d" of 42 gives 00042.
  if (sp.prec == 0 && mag == 0) digits.clear();
  if (sp.prec > 0 && digits.size() < static_cast<size_t>(sp.prec)) {
    digits.insert(0, sp.prec - digits.size(), '0');
  }
  std::string prefix = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  if (sp.verb == 'O') {
    prefix += "0o";
  } else if (sp.sharp) {
    if (sp.verb == 'x') prefix += "0x";
    if (sp.verb == 'X') prefix += "0X";
    if (sp.verb == 'b') prefix += "0b";
    // Tested after the precision has added its zeros, so a leading 0 is not doubled: "%#o" of 8
    // gives 010, and so does "%#.3o".
    if (sp.verb == 'o' && (digits.empty() || digits[0] != '0')) prefix += "0";
  }
  // A given precision turns zero padding off: "%06.3d" of 42 is 042 behind three blanks.
  AppendNumber(out, prefix, digits, sp, sp.prec < 0);
  return true;
}

// A negative precision selects the shortest digits that read back as the same number; otherwise
// the precision is passed on to to_chars.
std::string ToChars(double v, std::chars_format f, int prec) {
  char buf[400];
  auto r = prec < 0 ? std::to_chars(buf, buf + sizeof buf, v, f) : std::to_chars(buf, buf + sizeof buf, v, f, prec);
  return std::string(buf, r.ptr);
}

// Shortest form that reads back as the same number; exponent form when the
// exponent is below -4 or at least 6.
std::string ShortestG(double v) {
  // The scientific form is made first because its exponent decides. 100000 gives 1e+05, and 5 is
  // below 6, so it prints as 100000; 1234567 has exponent 6 and stays 1.234567e+06.
  const std::string sci = ToChars(v, std::chars_format::scientific, -1);
  const size_t e = sci.find('e');
  const int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return sci;
  return ToChars(v, std::chars_format::fixed, -1);
}

bool FormatFloat(std::string& out, double v, const Spec& sp) {
  std::string body;
  const bool upper = sp.verb == 'E' || sp.verb == 'G' || sp.verb == 'F';
  // A body set here makes the number conversions below skip their work, while the switch still
  // refuses unsupported verbs.
  if (std::isnan(v)) {
    body = "NaN";
  } else if (std::isinf(v)) {
    body = "Inf";
  }
  switch (sp.verb) {
    case 'v':
    case 'g':
    case 'G':
      if (body.empty()) {
        body = sp.prec < 0 ? ShortestG(std::fabs(v))
                           : ToChars(std::fabs(v), std::chars_format::general, sp.prec == 0 ? 1 : sp.prec);
      }
      break;
    case 'e':
    case 'E':
      if (body.empty()) body = ToChars(std::fabs(v), std::chars_format::scientific, sp.prec < 0 ? 6 : sp.prec);
      break;
    case 'f':
    case 'F':
      if (body.empty()) body = ToChars(std::fabs(v), std::chars_format::fixed, sp.prec < 0 ? 6 : sp.prec);
      break;
    default:
      return false;
  }
  if (upper && !std::isnan(v) && !std::isinf(v)) {
    for (char& c : body) {
      if (c == 'e') c = 'E';
    }
  }
  std::string prefix;
  // The body was made from the absolute value, so the sign is added here. signbit also catches
  // negative zero, which prints as -0. NaN never shows a minus, and positive infinity gets a plus
  // even without the flag.
  if (std::signbit(v) && !std::isnan(v)) {
    prefix = "-";
  } else if (sp.plus || std::isinf(v)) {
    prefix = "+";
  } else if (sp.space) {
    prefix = " ";
  }
  // NaN and Inf are padded with blanks only: "%06v" of infinity gives +Inf behind two blanks.
  AppendNumber(out, prefix, body, sp, !std::isnan(v) && !std::isinf(v));
  return true;
}

std::string Hex(std::string_view s, const Spec& sp) {
  std::string out;
  const char* digits = sp.verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  for (size_t i = 0; i < s.size(); ++i) {
    if (sp.space && i > 0) out += ' ';
    // With the blank flag each byte gets its own prefix, without it only the first: for AB, "% #x"
    // gives 0x41 0x42 and "%#x" gives 0x4142.
    if (sp.sharp && (sp.space || i == 0)) out += sp.verb == 'X' ? "0X" : "0x";
    const auto c = static_cast<unsigned char>(s[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool FormatShown(std::string& out, std::string_view s, const Spec& sp) {
  switch (sp.verb) {
    case 'v':
    case 's': {
      // The precision counts characters of the raw text, before escaping, and the inner loop takes
      // continuation bytes along so that no character is split. "%.2s" of "héllo" keeps "hé",
      // three bytes.
      if (sp.prec >= 0) {
        size_t runes = 0, i = 0;
        while (i < s.size() && runes < static_cast<size_t>(sp.prec)) {
          ++i;
          while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
          ++runes;
        }
        s = s.substr(0, i);
      }
      if (sp.width <= 0) {
        AppendEscaped(out, s);  // no padding: escaped straight into the line
      } else {
        // The width is measured on the escaped text: a letter and a newline show as three
        // characters, so "%5s" adds two blanks.
        AppendPadded(out, Escaped(s), sp);
      }
      return true;
    }
    case 'q':
      AppendPadded(out, Quote(s), sp);
      return true;
    case 'x':
    case 'X':
      AppendPadded(out, Hex(s, sp), sp);
      return true;
    default:
      return false;
  }
}

// Only the shown part is formatted. The note with the full length follows outside padding and
// quotes, so it can't be taken for part of the value.
bool FormatText(std::string& out, std::string_view whole, const Spec& sp) {
  bool cut = false;
  const std::string_view s = Shown(whole, &cut);
  if (!FormatShown(out, s, sp)) return false;
  if (cut) out += CutNote(whole.size());
  return true;
}

bool FormatOne(std::string& out, const detail::Arg& a, const Spec& sp) {
  using K = detail::Arg::Kind;
  switch (a.kind) {
    case K::kText:
    case K::kError:
      return FormatText(out, a.Text(), sp);
    case K::kNilError:
      // Other verbs return false, and AppendFormatted then writes <nil> inside its note without a
      // type name.
      if (sp.verb != 'v') return false;
      AppendPadded(out, "<nil>", sp, false);
      return true;
    case K::kBool:
      if (sp.verb != 'v' && sp.verb != 't') return false;
      AppendPadded(out, a.b ? "true" : "false", sp);
      return true;
    case K::kInt:
      // Negated as unsigned, because negating the smallest int64 as signed would overflow; here it
      // yields 2^63.
      return FormatInteger(out, a.i < 0, a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i), sp);
    case K::kUint:
      return FormatInteger(out, false, a.u, sp);
    case K::kFloat:
      return FormatFloat(out, a.f, sp);
  }
  return false;
}

// Each argument kind supports the default verb v, so the result needs no check. The "%!" notes
// rely on this to show the value.
void AppendDefault(std::string& out, const detail::Arg& a) { FormatOne(out, a, Spec{}); }

}  // namespace

// Returns a view into v, so it is valid only as long as v's bytes are. cut must point to a bool
// and is set in both cases.
std::string_view Shown(std::string_view v, bool* cut) {
  *cut = v.size() > kMaxValueBytes;
  if (!*cut) return v;
  // v is longer than the limit here, so v[end] can be read. If the limit falls on the third byte
  // of a character, end moves back two bytes and the whole character is dropped. At most three
  // steps are taken, so a long run of stray continuation bytes is not walked back further.
  size_t end = kMaxValueBytes;
  // Back to the start of a character, so the shown part stays valid text.
  while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xc0) == 0x80 && kMaxValueBytes - end < 3) --end;
  return v.substr(0, end);
}

// Takes the full length, not the shown one: 5000 gives ...(5000 bytes).
std::string CutNote(size_t length) { return fmt::format("...({} bytes)", length); }

namespace detail {

void AppendFormatted(std::string& out, std::string_view format, std::span<const Arg> args) {
  // A rough guess of 16 bytes a value, to save regrowth; longer values still fit, as the string
  // grows.
  out.reserve(out.size() + format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size();) {
    const char c = format[i];
    if (c != '%') {
      const size_t j = format.find('%', i);
      const size_t end = j == std::string_view::npos ? format.size() : j;
      out.append(format.substr(i, end - i));
      i = end;
      continue;
    }
    ++i;
    Spec sp;
    // Flags may come in any order and may repeat. A 0 is a flag only before the width: "%05d" sets
    // zero and width 5, while "%10d" has just the width 10.
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '+')
        sp.plus = true;
      else if (f == '-')
        sp.minus = true;
      else if (f == '#')
        sp.sharp = true;
      else if (f == ' ')
        sp.space = true;
      else if (f == '0')
        sp.zero = true;
      else
        break;
    }
    auto read_number = [&](int* into) {
      int n = 0;
      bool any = false;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // Once n reaches 1000000 further digits are read but ignored, so n stays below 10000000
        // and can't overflow. Without digits the target keeps its value.
        if (n < 1000000) n = n * 10 + (format[i] - '0');
        ++i;
        any = true;
      }
      if (any) *into = n;
      return any;
    };
    read_number(&sp.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0, not the default: "%.f" acts as "%.0f".
      if (!read_number(&sp.prec)) sp.prec = 0;
    }
    // The format ended inside a directive: "50%" gives 50%!(NOVERB). Arguments not yet used are
    // still appended after the loop.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    size_t used = 1;
    // Decoded as a whole character, so a multi-byte verb is skipped and reported in one piece.
    const int32_t verb_rune = DecodeRune(format, i, &used);
    std::string verb_text(format.substr(i, used));
    i += used;
    // Takes no argument, and flags or width before the second % have no effect.
    if (verb_rune == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!" + verb_text + "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    // A verb that isn't ASCII becomes '?', which no formatter accepts, so an invalid byte ends in
    // the note below too.
    sp.verb = verb_rune >= 0 && verb_rune < 0x80 ? static_cast<char>(verb_rune) : '?';
    // A refused verb still uses up its argument, which keeps later directives matched to theirs.
    // "%d" of a true bool writes %!d( then the type name, =true and the closing bracket.
    if (used != 1 || !FormatOne(out, a, sp)) {
      out += "%!" + Escaped(verb_text) + "(";
      if (a.kind == Arg::Kind::kNilError) {
        out += "<nil>";
      } else {
        out += a.type;
        out += '=';
        AppendDefault(out, a);
      }
      out += ')';
    }
  }
  // Values beyond the verbs: the first right after the text, the rest after
  // a blank each.
  for (size_t k = next; k < args.size(); ++k) {
    // The text "done" with the spare values 1 and 2 gives done1 2.
    if (k > next) out += ' ';
    AppendDefault(out, args[k]);
  }
}

// For callers that need a string of their own; unlike Message it puts no level tag in front.
std::string FormatArgs(std::string_view format, std::span<const Arg> args) {
  std::string out;
  AppendFormatted(out, format, args);
  return out;
}

// level indexes kTags directly, so it must be one of its positions. The view refers to the
// thread's buffer and holds only until the next Message call on the same thread; copy the text to
// keep it longer.
std::string_view Message(int level, std::string_view format, std::span<const Arg> args) {
  // Formatted into the thread's own buffer: a line costs no allocation once
  // the buffer has grown to the thread's longest line.
  thread_local std::string msg;
  msg.assign(kTags[level]);
  AppendFormatted(msg, format, args);
  return msg;
}

}  // namespace detail

}  // namespace kelmoadmin::log
