#include "platform/http/middleware.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "log/log.h"

namespace kelmoadmin::platform::http {

namespace {

// The local date and time text, formatted once per second per thread.
std::string_view StampNow(std::time_t now) {
  thread_local std::time_t last = -1;
  thread_local char buf[64];
  if (now != last) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d - %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    last = now;
  }
  return buf;
}

void AppendPadded(std::string& out, std::string_view v, size_t width, bool right) {
  if (right && v.size() < width) out.append(width - v.size(), ' ');
  out.append(v);
  if (!right && v.size() < width) out.append(width - v.size(), ' ');
}

}  // namespace

// Under a millisecond (nearly every request) the figure is written from the
// integer count, the same text as "%.0fns" or "%.3fµs" gives.
std::string_view LatencyText(std::chrono::nanoseconds d, char (&buf)[32]) {
  const long long ns = d.count();
  if (ns >= 0 && ns < 1000000) {
    char* end = buf + sizeof buf;
    char* p = std::to_chars(buf, end, ns < 1000 ? ns : ns / 1000).ptr;
    if (ns < 1000) {
      *p++ = 'n';
      *p++ = 's';
    } else {
      const int frac = static_cast<int>(ns % 1000);
      *p++ = '.';
      *p++ = static_cast<char>('0' + frac / 100);
      *p++ = static_cast<char>('0' + frac / 10 % 10);
      *p++ = static_cast<char>('0' + frac % 10);
      static constexpr std::string_view kMicro = "µs";
      p = std::copy(kMicro.begin(), kMicro.end(), p);
    }
    return std::string_view(buf, static_cast<size_t>(p - buf));
  }
  const double v = static_cast<double>(ns);
  int n = 0;
  if (ns < 0)
    n = std::snprintf(buf, sizeof buf, "%.0fns", v);
  else if (v < 1e9)
    n = std::snprintf(buf, sizeof buf, "%.3fms", v / 1e6);
  else
    n = std::snprintf(buf, sizeof buf, "%.3fs", v / 1e9);
  return std::string_view(buf, n > 0 ? std::min(static_cast<size_t>(n), sizeof buf - 1) : 0);
}

void AppendLogSafe(std::string& out, std::string_view whole) {
  static const char hex[] = "0123456789abcdef";
  bool cut = false;
  const std::string_view v = log::Shown(whole, &cut);
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  if (cut) out += log::CutNote(whole.size());
}

HandlerFunc AccessLog() {
  return [](Context& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto took = std::chrono::steady_clock::now() - start;
    thread_local std::string line;
    line.clear();
    line += "[HTTP] ";
    line += StampNow(std::time(nullptr));
    line += " | ";
    char status[16];
    line.append(status, std::to_chars(status, status + sizeof status, c.ResponseStatus()).ptr);
    line += " | ";
    char figure[32];
    AppendPadded(line, LatencyText(took, figure), 13, true);
    line += " | ";
    AppendPadded(line, c.ClientIP(), 15, true);
    line += " | ";
    AppendPadded(line, c.Method(), 7, false);
    line += " \"";
    AppendLogSafe(line, c.Path());
    line += "\"\n";
    log::Stdout(line);
  };
}

HandlerFunc Recovery() {
  return [](Context& c) {
    try {
      c.Next();
    } catch (const std::exception& e) {
      log::Error("recovered from a failed handler on %s: %s", c.Path(), e.what());
      if (!c.Written()) c.AbortWithStatus(500);
      c.Abort();
    } catch (...) {
      log::Error("recovered from a failed handler on %s", c.Path());
      if (!c.Written()) c.AbortWithStatus(500);
      c.Abort();
    }
  };
}

}  // namespace kelmoadmin::platform::http
