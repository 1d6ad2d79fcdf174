#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelmoadmin::log {

namespace detail {

// An open log file, shared by the logger that opened it and the default line
// output, so neither ever writes to a descriptor the other has closed.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace detail

namespace {

constexpr std::string_view kTags[] = {"[debug  ] ", "[release] ", "[error  ] ", "[fatal  ] "};

// The globals live as long as the process: threads still logging while it
// ends never meet a logger that is gone, and what they logged before the end
// is written by the exit hook (see Init).
std::shared_ptr<Logger>& g_logger = *new std::shared_ptr<Logger>;       // console output
std::shared_ptr<Logger>& g_file_logger = *new std::shared_ptr<Logger>;  // daily file output

std::mutex g_default_mu;
std::shared_ptr<detail::File> g_default_file;  // null: standard error

std::atomic<int> g_out_fd{STDOUT_FILENO};
std::atomic<int> g_err_fd{STDERR_FILENO};
std::atomic<size_t> g_max_pending{kMaxPendingLogBytes};
std::atomic<int64_t> g_max_wait_ms{kMaxLogWait.count()};
thread_local bool tl_never_wait = false;
Clock g_clock;

std::chrono::system_clock::time_point Now() { return g_clock ? g_clock() : std::chrono::system_clock::now(); }

struct LocalTime {
  int year, month, day, hour, minute, second;
  int Date() const { return year * 10000 + month * 100 + day; }
  // "yyyy/mm/dd hh:mm:ss ".
  char stamp[32];
  size_t stamp_len;
  std::string_view Stamp() const { return std::string_view(stamp, stamp_len); }
};

// localtime_r takes a process-wide lock inside the C library, and a busy
// service logs many lines a second: each thread converts a given second once.
// (The service never changes its time zone while it runs.)
const LocalTime& ToLocal(std::chrono::system_clock::time_point t) {
  thread_local std::time_t last = -1;
  thread_local LocalTime cached{};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  if (secs != last) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    cached.year = tm.tm_year + 1900;
    cached.month = tm.tm_mon + 1;
    cached.day = tm.tm_mday;
    cached.hour = tm.tm_hour;
    cached.minute = tm.tm_min;
    cached.second = tm.tm_sec;
    cached.stamp_len =
        fmt::format_to_n(cached.stamp, sizeof cached.stamp, "{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", cached.year,
                         cached.month, cached.day, cached.hour, cached.minute, cached.second)
            .out -
        cached.stamp;
    last = secs;
  }
  return cached;
}

// Write errors are ignored: a full disk must not take the service down.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Lexical clean-up of a slash-separated path: repeated slashes, "." and
// resolvable ".." go; an empty result is ".".
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

void PointDefaultOutput(std::shared_ptr<detail::File> file) {
  std::lock_guard lock(g_default_mu);
  g_default_file = std::move(file);
}

int LevelFromName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "debug") return kDebugLevel;
  if (lower == "release") return kReleaseLevel;
  if (lower == "error") return kErrorLevel;
  if (lower == "fatal") return kFatalLevel;
  return -1;
}

void UpdateMinLevel() {
  int min = kFatalLevel + 1;
  for (const auto* l : {&g_logger, &g_file_logger}) {
    if (*l && (*l)->Level() < min) min = (*l)->Level();
  }
  detail::min_level.store(min, std::memory_order_relaxed);
}

// ---- escaping -------------------------------------------------------------

// Control characters (C0, DEL and C1 written as UTF-8) become visible escapes.
void AppendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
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

std::string Escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

// Length of the UTF-8 sequence starting with `c`, or 0 when `c` cannot start one.
size_t Utf8Len(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 0;
}

// Decodes one code point at s[i]; -1 for an invalid sequence (one byte used).
int32_t DecodeRune(std::string_view s, size_t i, size_t* used) {
  const auto c = static_cast<unsigned char>(s[i]);
  const size_t n = Utf8Len(c);
  *used = 1;
  if (n == 1) return c;
  if (n == 0 || i + n > s.size()) return -1;
  int32_t r = c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return -1;
    r = (r << 6) | (cc & 0x3f);
  }
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return -1;
  *used = n;
  return r;
}

void AppendRune(std::string& out, int32_t r) {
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
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    } else {
      AppendQuotedRune(out, r, '"');
    }
    i += used;
  }
  out += '"';
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

// ---- verbs ----------------------------------------------------------------

struct Spec {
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
  plain.zero = false;
  AppendPadded(out, whole, plain);
}

std::string Digits(uint64_t v, int base, bool upper) {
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
      AppendRune(s, neg || mag > 0x10ffff ? 0xfffd : static_cast<int32_t>(mag));
      AppendPadded(out, Escaped(s), sp);
      return true;
    }
    case 'q': {
      std::string s = "'";
      const int32_t r = neg || mag > 0x10ffff ? 0xfffd : static_cast<int32_t>(mag);
      AppendQuotedRune(s, r, '\'');
      s += '\'';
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
    if (sp.verb == 'o' && (digits.empty() || digits[0] != '0')) prefix += "0";
  }
  AppendNumber(out, prefix, digits, sp, sp.prec < 0);
  return true;
}

std::string ToChars(double v, std::chars_format f, int prec) {
  char buf[400];
  auto r = prec < 0 ? std::to_chars(buf, buf + sizeof buf, v, f) : std::to_chars(buf, buf + sizeof buf, v, f, prec);
  return std::string(buf, r.ptr);
}

// Shortest form that reads back as the same number; exponent form when the
// exponent is below -4 or at least 6.
std::string ShortestG(double v) {
  const std::string sci = ToChars(v, std::chars_format::scientific, -1);
  const size_t e = sci.find('e');
  const int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return sci;
  return ToChars(v, std::chars_format::fixed, -1);
}

bool FormatFloat(std::string& out, double v, const Spec& sp) {
  std::string body;
  const bool upper = sp.verb == 'E' || sp.verb == 'G' || sp.verb == 'F';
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
  if (std::signbit(v) && !std::isnan(v)) {
    prefix = "-";
  } else if (sp.plus || std::isinf(v)) {
    prefix = "+";
  } else if (sp.space) {
    prefix = " ";
  }
  AppendNumber(out, prefix, body, sp, !std::isnan(v) && !std::isinf(v));
  return true;
}

std::string Hex(std::string_view s, const Spec& sp) {
  std::string out;
  const char* digits = sp.verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  for (size_t i = 0; i < s.size(); ++i) {
    if (sp.space && i > 0) out += ' ';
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
      if (sp.prec >= 0) {
        size_t runes = 0, i = 0;
        while (i < s.size() && runes < static_cast<size_t>(sp.prec)) {
          ++i;
          while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
          ++runes;
        }
        s = s.substr(0, i);
      }
      AppendPadded(out, Escaped(s), sp);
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
      if (sp.verb != 'v') return false;
      AppendPadded(out, "<nil>", sp, false);
      return true;
    case K::kBool:
      if (sp.verb != 'v' && sp.verb != 't') return false;
      AppendPadded(out, a.b ? "true" : "false", sp);
      return true;
    case K::kInt:
      return FormatInteger(out, a.i < 0, a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i), sp);
    case K::kUint:
      return FormatInteger(out, false, a.u, sp);
    case K::kFloat:
      return FormatFloat(out, a.f, sp);
  }
  return false;
}

void AppendDefault(std::string& out, const detail::Arg& a) { FormatOne(out, a, Spec{}); }

}  // namespace

std::string_view Shown(std::string_view v, bool* cut) {
  *cut = v.size() > kMaxValueBytes;
  if (!*cut) return v;
  size_t end = kMaxValueBytes;
  // Back to the start of a character, so the shown part stays valid text.
  while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xc0) == 0x80 && kMaxValueBytes - end < 3) --end;
  return v.substr(0, end);
}

std::string CutNote(size_t length) { return fmt::format("...({} bytes)", length); }

namespace detail {

std::string FormatArgs(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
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
      if (!read_number(&sp.prec)) sp.prec = 0;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    size_t used = 1;
    const int32_t verb_rune = DecodeRune(format, i, &used);
    std::string verb_text(format.substr(i, used));
    i += used;
    if (verb_rune == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!" + verb_text + "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    sp.verb = verb_rune >= 0 && verb_rune < 0x80 ? static_cast<char>(verb_rune) : '?';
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
    if (k > next) out += ' ';
    AppendDefault(out, args[k]);
  }
  return out;
}

std::string Message(int level, std::string_view format, std::span<const Arg> args) {
  std::string msg(kTags[level]);
  msg += FormatArgs(format, args);
  return msg;
}

void Emit(int level, const std::source_location& where, std::string_view message) {
  if (g_logger) g_logger->Print(level, where, message);
  if (g_file_logger) g_file_logger->Print(level, where, message);
}

}  // namespace detail

// ---- outputs ----------------------------------------------------------------

namespace detail {

class Output {
 public:
  // Standard output: the descriptor that stands for it now.
  Output() : console_(true), fd_(g_out_fd.load()) { Begin(); }
  // The daily files "<prefix>_<yyyy>-<mm>-<dd>.log" in dir; the file of
  // `date` is open already.
  Output(std::string dir, std::string prefix, std::shared_ptr<File> first, int date)
      : console_(false), dir_(std::move(dir)), prefix_(std::move(prefix)), file_(std::move(first)), file_date_(date) {
    file_fd_.store(file_->fd());
    PointDefaultOutput(file_);
    Begin();
  }
  ~Output() { Stop(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends "<date> <time> <path>:<line>: <message>" and a line feed when the
  // message has none. `wait`: returns once the line is written, or after the
  // longest wait.
  void Line(const std::source_location& where, std::string_view message, bool wait) {
    const std::string_view path = where.file_name();
    const size_t need = 32 + path.size() + 12 + message.size();
    std::unique_lock lock(mu_);
    if (!Room(lock, need)) return;
    const LocalTime& lt = ToLocal(Now());
    Segment& seg = SegmentFor(lt.Date());
    const size_t before = seg.data.size();
    std::string& d = seg.data;
    d.append(lt.Stamp()).append(path).append(1, ':');
    char num[16];
    d.append(num, std::to_chars(num, num + sizeof num, where.line()).ptr).append(": ").append(message);
    if (d.back() != '\n') d.push_back('\n');
    Took(seg, before, lock, wait);
  }

  // Appends a finished text as it stands.
  void Text(std::string_view text) {
    std::unique_lock lock(mu_);
    if (!Room(lock, text.size())) return;
    Segment& seg = SegmentFor(0);
    const size_t before = seg.data.size();
    seg.data.append(text);
    Took(seg, before, lock, false);
  }

  // Returns once every line appended before the call is written.
  void Flush() {
    std::unique_lock lock(mu_);
    const uint64_t target = appended_;
    if (written_ >= target) return;
    Wake(lock);
    written_cv_.wait(lock, [&] { return written_ >= target || done_; });
  }

  // Writes out what is left and ends the writer; later lines are dropped.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    more_.notify_one();
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(mu_);
    file_.reset();
    file_fd_.store(-1);
  }

  // Standard output only: the lines appended so far go to the old
  // descriptor, later ones to fd.
  void SetFd(int fd) {
    Flush();
    fd_.store(fd);
  }

  int FileFd() const { return file_fd_.load(); }

 private:
  struct Segment {
    int date = 0;                // local yyyymmdd of its lines (daily files)
    std::string data;            // the lines, one after another
    std::vector<uint32_t> ends;  // where each line ends in data (daily files)
  };

  // With mu_ held: waits, at most the longest wait, until need more bytes
  // (and the note of earlier drops) fit. False when the line is dropped.
  bool Room(std::unique_lock<std::mutex>& lock, size_t need) {
    if (stopping_) return false;
    const size_t cap = g_max_pending.load();
    auto fits = [&] { return pending_bytes_ + need + (dropped_ > 0 ? kNoteBytes : 0) <= cap || stopping_; };
    if (!fits()) {
      Wake(lock);
      const auto wait = std::chrono::milliseconds(tl_never_wait ? 0 : g_max_wait_ms.load());
      if (!room_.wait_until(lock, std::chrono::steady_clock::now() + wait, fits)) {
        ++dropped_;
        return false;
      }
      if (stopping_) return false;
    }
    if (dropped_ > 0) AppendDropNote();
    return true;
  }

  // With mu_ held: counts the line just added to seg (which held `before`
  // bytes) and wakes the writer when it sleeps; `wait` waits for the line to
  // be written.
  void Took(Segment& seg, size_t before, std::unique_lock<std::mutex>& lock, bool wait) {
    Count(seg, before);
    if (!wait || tl_never_wait) {
      if (asleep_) Wake(lock);
      return;
    }
    const uint64_t mine = appended_;
    Wake(lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_max_wait_ms.load());
    written_cv_.wait_until(lock, until, [&] { return written_ >= mine || done_; });
  }

  void Count(Segment& seg, size_t before) {
    if (!console_) seg.ends.push_back(static_cast<uint32_t>(seg.data.size()));
    pending_bytes_ += seg.data.size() - before;
    ++appended_;
  }

  // The segment a line of `date` joins: standard output's lines all join one.
  Segment& SegmentFor(int date) {
    if (console_) date = 0;
    if (pending_.empty() || pending_.back().date != date) pending_.push_back(Segment{date, {}, {}});
    return pending_.back();
  }

  // The line that stands for the lines dropped since the last one written.
  void AppendDropNote() {
    const uint64_t n = dropped_;
    dropped_ = 0;
    static constexpr std::source_location here = std::source_location::current();
    const LocalTime& lt = ToLocal(Now());
    Segment& seg = SegmentFor(lt.Date());
    const size_t before = seg.data.size();
    seg.data.append(lt.Stamp())
        .append(here.file_name())
        .append(":")
        .append(std::to_string(here.line()))
        .append(": ")
        .append(kTags[kErrorLevel])
        .append(fmt::format("log output too slow: {} lines dropped\n", n));
    Count(seg, before);
  }
  static constexpr size_t kNoteBytes = 256;

  void Wake(std::unique_lock<std::mutex>& lock) {
    asleep_ = false;
    lock.unlock();
    more_.notify_one();
    lock.lock();
  }

  void Begin() {
    writer_ = std::thread([this] { Run(); });
  }

  void Run() {
    std::vector<Segment> batch;
    std::unique_lock lock(mu_);
    for (;;) {
      if (pending_.empty()) {
        if (stopping_) break;
        // Lines that come in while the writer lingers need no wake-up; after
        // a quiet moment it sleeps until a line wakes it.
        if (!more_.wait_for(lock, kLinger, [&] { return !pending_.empty() || stopping_; })) {
          asleep_ = true;
          more_.wait(lock, [&] { return !pending_.empty() || stopping_; });
          asleep_ = false;
        }
        continue;
      }
      batch.swap(pending_);
      pending_bytes_ = 0;
      const uint64_t upto = appended_;
      if (dropped_ > 0) AppendDropNote();
      lock.unlock();
      room_.notify_all();
      for (Segment& s : batch) Write(s);
      batch.clear();
      lock.lock();
      written_ = upto;
      written_cv_.notify_all();
    }
    done_ = true;
    written_cv_.notify_all();
  }

  // Runs on the writer.
  void Write(const Segment& s) {
    if (console_) return WriteAll(fd_.load(), s.data);
    // While no file is open, each line first tries again to open the file of
    // its date; a line whose file cannot be opened is dropped.
    size_t begin = 0;
    for (size_t line = 0; line < s.ends.size(); ++line) {
      if ((file_ && file_date_ == s.date) || OpenFile(s.date)) {
        WriteAll(file_->fd(), std::string_view(s.data).substr(begin));
        return;
      }
      begin = s.ends[line];
    }
  }

  bool OpenFile(int date) {
    file_.reset();
    file_fd_.store(-1);
    file_date_ = date;
    auto opened = OpenLogFile(dir_, prefix_, date);
    if (!opened.ok()) {
      WriteAll(g_err_fd.load(), "open new logger file faild " + opened.error() + "\n");
      return false;
    }
    file_ = *opened;
    file_fd_.store(file_->fd());
    PointDefaultOutput(file_);
    return true;
  }

 public:
  // The day's file in dir, opened for appending (created when missing).
  static Result<std::shared_ptr<File>> OpenLogFile(const std::string& dir, const std::string& prefix, int date) {
    const std::string path =
        CleanPath(dir + "/" + fmt::format("{}_{}-{:02}-{:02}.log", prefix, date / 10000, date / 100 % 100, date % 100));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return Result<std::shared_ptr<File>>::Error("open " + path + ": " + std::strerror(errno));
    return std::make_shared<File>(fd);
  }

 private:
  // How long the writer waits for more lines after a batch before it sleeps
  // until woken: under load, lines join the next batch without a wake-up.
  static constexpr auto kLinger = std::chrono::milliseconds(1);

  const bool console_;
  std::atomic<int> fd_{-1};  // standard output
  const std::string dir_, prefix_;

  // The one mutex: the buffer, its counters, the writer's state.
  std::mutex mu_;
  std::condition_variable more_;        // the writer waits for lines
  std::condition_variable room_;        // callers wait for room
  std::condition_variable written_cv_;  // callers wait for their lines
  std::vector<Segment> pending_;
  size_t pending_bytes_ = 0;
  uint64_t appended_ = 0;  // lines appended, ever
  uint64_t written_ = 0;   // of those, written
  uint64_t dropped_ = 0;   // dropped since the last note
  bool asleep_ = false;
  bool stopping_ = false;
  bool done_ = false;

  // The writer's own: its file and the date that file is of.
  std::shared_ptr<File> file_;
  std::atomic<int> file_fd_{-1};
  int file_date_ = 0;

  std::thread writer_;
};

}  // namespace detail

namespace {

// Standard output's lines: the console logger's and the access log's. Made
// at first use, it lives as long as the process.
detail::Output& StdoutOutput() {
  static detail::Output* out = new detail::Output();
  return *out;
}
std::shared_ptr<detail::Output> SharedStdout() {
  static std::shared_ptr<detail::Output> shared(&StdoutOutput(), [](detail::Output*) {});
  return shared;
}

void FlushAll() {
  if (auto f = g_file_logger) f->Flush();
  if (auto c = g_logger) c->Flush();
  StdoutOutput().Flush();
}

}  // namespace

// ---- logger -------------------------------------------------------------------

Logger::~Logger() = default;

int Logger::BaseFile() const { return file_ && output_ && !closed_ ? output_->FileFd() : -1; }

const detail::Output* Logger::BaseLogger() const { return closed_ ? nullptr : output_.get(); }

void Logger::Close() {
  if (closed_.exchange(true)) return;
  if (file_ && output_) output_->Stop();
}

void Logger::Print(int level, const std::source_location& where, std::string_view message) {
  if (level < level_ || closed_.load(std::memory_order_relaxed)) return;
  output_->Line(where, message, level >= kErrorLevel);
}

void Logger::Flush() {
  if (output_) output_->Flush();
}

Result<std::shared_ptr<Logger>> New(std::string_view level, std::string_view pathName, std::string_view fileName,
                                    int flag) {
  const int lv = LevelFromName(level);
  if (lv < 0) return Result<std::shared_ptr<Logger>>::Error("unknown level: " + std::string(level));
  std::shared_ptr<Logger> logger(new Logger());
  logger->level_ = lv;
  logger->flag_ = flag;
  if (pathName.empty()) {
    logger->output_ = SharedStdout();
    return logger;
  }
  const int date = ToLocal(Now()).Date();
  auto first = detail::Output::OpenLogFile(std::string(pathName), std::string(fileName), date);
  if (!first.ok()) return first.status();
  logger->file_ = true;
  logger->output_ =
      std::make_shared<detail::Output>(std::string(pathName), std::string(fileName), std::move(*first), date);
  return logger;
}

Status Init(std::string_view level, std::string_view pathName, std::string_view fileName, int flag,
            std::string_view stdOut) {
  // What the process logged before it ends is written at its end.
  static const bool hooked = std::atexit(FlushAll) == 0;
  (void)hooked;
  FlushAll();
  g_logger.reset();
  g_file_logger.reset();
  PointDefaultOutput(nullptr);
  Status file_status;
  if (!pathName.empty()) {
    auto made = New(level, pathName, fileName, flag);
    if (made.ok()) {
      g_file_logger = *made;
    } else {
      file_status = made.status();
    }
  }
  Status result = file_status;
  if (!stdOut.empty()) {
    auto made = New(level, "", "", flag);
    if (made.ok()) {
      g_logger = *made;
      result = Status::Ok();
    } else {
      result = made.status();
    }
  }
  UpdateMinLevel();
  return result;
}

void StdLine(std::string_view text) {
  // The lines before it first, so a day's file that is due is open.
  if (auto f = g_file_logger) f->Flush();
  std::shared_ptr<detail::File> file;
  {
    std::lock_guard lock(g_default_mu);
    file = g_default_file;
  }
  const bool ends_with_lf = !text.empty() && text.back() == '\n';
  if (ends_with_lf) text.remove_suffix(1);
  std::string line(ToLocal(Now()).Stamp());
  AppendEscaped(line, text);
  line += '\n';
  WriteAll(file ? file->fd() : g_err_fd.load(), line);
}

void Stdout(std::string_view text) { StdoutOutput().Text(text); }

void Flush() { FlushAll(); }

void NeverWaitOnThisThread() { tl_never_wait = true; }

void SetClockForTest(Clock clock) { g_clock = std::move(clock); }

void SetStdFdsForTest(int out_fd, int err_fd) {
  StdoutOutput().SetFd(out_fd);
  g_out_fd.store(out_fd);
  g_err_fd.store(err_fd);
}

void SetLimitsForTest(size_t pending_bytes, std::chrono::milliseconds wait) {
  g_max_pending.store(pending_bytes);
  g_max_wait_ms.store(wait.count());
}

}  // namespace kelmoadmin::log
