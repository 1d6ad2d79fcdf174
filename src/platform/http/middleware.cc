#include "platform/http/middleware.h"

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

std::string Latency(std::chrono::nanoseconds d) {
  char buf[32];
  double ns = static_cast<double>(d.count());
  if (ns < 1e3)
    std::snprintf(buf, sizeof buf, "%.0fns", ns);
  else if (ns < 1e6)
    std::snprintf(buf, sizeof buf, "%.3fµs", ns / 1e3);
  else if (ns < 1e9)
    std::snprintf(buf, sizeof buf, "%.3fms", ns / 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.3fs", ns / 1e9);
  return buf;
}

}  // namespace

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
    line += std::to_string(c.ResponseStatus());
    line += " | ";
    AppendPadded(line, Latency(took), 13, true);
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
