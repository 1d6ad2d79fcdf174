// Levelled logging with two outputs: the console (standard output) and one
// log file per day. Everything in the service logs through Debug, Release and
// Error; start-up configures the outputs once with Init.
//
//   log::Error("error GetRoomWithId:", err);
//   log::Debug("box_room_info_map:%s", text);
//
// The format takes printf-style verbs as the rest of the platform writes them
// (%v %+v %s %d %x %X %o %b %c %q %U %t %f %e %g and %%, with flags, width and
// precision). Values left over after the last verb follow the text in their
// default form: the first directly, each further one after a single blank.
// Control characters inside values are escaped, so no value can start a line
// of its own; the format text is written as it stands. A text value longer
// than kMaxValueBytes shows only its start, followed by its length, so no
// request can make a line of its own size.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "common/status.h"

namespace kelmoadmin::log {

// Levels; a logger writes the lines at or above its own level.
inline constexpr int kDebugLevel = 0;
inline constexpr int kReleaseLevel = 1;
inline constexpr int kErrorLevel = 2;
inline constexpr int kFatalLevel = 3;

// The most of one text value a log line shows.
inline constexpr size_t kMaxValueBytes = 4096;

// The start of v that a log line shows: all of it up to kMaxValueBytes, else
// that many bytes at most, cut at a character boundary, and *cut is set.
std::string_view Shown(std::string_view v, bool* cut);
// What follows a cut value: "...(N bytes)", N the whole value's length.
std::string CutNote(size_t length);

// Line layout flags. Lines always carry date, time and the caller's source
// path and line; the flags are kept only to be handed on.
inline constexpr int kDate = 1;
inline constexpr int kTime = 2;
inline constexpr int kLongFile = 8;
inline constexpr int kStdLayout = kDate | kTime | kLongFile;

// The format text and where it was written. Built implicitly from the format
// argument, so the caller's file and line are captured at the call.
struct Fmt {
  template <class S, class = std::enable_if_t<std::is_convertible_v<const S&, std::string_view>>>
  Fmt(const S& format, std::source_location where = std::source_location::current())  // NOLINT
      : text(format), where(where) {}

  std::string_view text;
  std::source_location where;
};

namespace detail {

// One value to be formatted, kept by kind so verbs can act as they do on the
// platform's own values. Texts refer to the caller's data, which lives until
// the logging call returns.
struct Arg {
  enum class Kind : unsigned char { kText, kInt, kUint, kFloat, kBool, kError, kNilError };
  Kind kind = Kind::kText;
  const char* type = "string";
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::string_view view;
  bool has_owned = false;
  std::string owned;  // values that only fmt knows how to write

  std::string_view Text() const { return has_owned ? std::string_view(owned) : view; }
};

template <class T>
Arg MakeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Arg::Kind::kBool;
    a.type = "bool";
    a.b = v;
  } else if constexpr (std::is_same_v<U, char>) {
    a.view = std::string_view(&v, 1);
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    a.view = v ? std::string_view(v) : std::string_view("<nil>");
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    a.view = std::string_view(v);
  } else if constexpr (std::is_same_v<U, OkStatus>) {
    a.type = "error";
    a.kind = Arg::Kind::kNilError;
  } else if constexpr (std::is_same_v<U, Status>) {
    a.type = "error";
    if (v.ok()) {
      a.kind = Arg::Kind::kNilError;
    } else {
      a.kind = Arg::Kind::kError;
      a.view = v.message();
    }
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Arg::Kind::kInt;
    a.type = "int";
    a.i = v;
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Arg::Kind::kUint;
    a.type = "uint";
    a.u = v;
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Arg::Kind::kFloat;
    a.type = sizeof(U) == sizeof(float) ? "float32" : "float64";
    a.f = static_cast<double>(v);
  } else if constexpr (std::is_enum_v<U>) {
    return MakeArg(static_cast<std::underlying_type_t<U>>(v));
  } else {
    a.has_owned = true;
    a.owned = fmt::format("{}", v);
  }
  return a;
}

// The lowest level of the configured outputs; above kFatalLevel when none is.
inline std::atomic<int> min_level{kFatalLevel + 1};

// The line's tag and text, in a buffer of the calling thread's own that the
// next call on the thread reuses.
std::string_view Message(int level, std::string_view format, std::span<const Arg> args);
void Emit(int level, const std::source_location& where, std::string_view message);
std::string FormatArgs(std::string_view format, std::span<const Arg> args);

template <class... A>
void Log(int level, const Fmt& f, const A&... values) {
  if (level < min_level.load(std::memory_order_relaxed)) return;
  const std::array<Arg, sizeof...(A)> args{MakeArg(values)...};
  Emit(level, f.where, Message(level, f.text, args));
}

class File;
class Output;

}  // namespace detail

// How the lines reach their output. A logging call appends its finished line
// to the output's buffer under the output's one mutex and returns; one writer
// thread per output takes the whole buffer at once and writes it out, so a
// request never waits for a write() of its own. Lines keep the order of their
// time stamps, and each goes into the file of its own date.
//
// Error and fatal lines are written before the call returns. A call never
// waits for the disk longer than kMaxLogWait: while a write is slow, lines
// gather in the buffer (up to kMaxPendingLogBytes); a line that finds no room
// within kMaxLogWait is dropped, and the output says how many were dropped in
// a line of its own where they would have stood. An error line that could not
// be written within kMaxLogWait stays queued and is written in its turn.
// Flush() writes out what was logged before it; start-up's failure lines and
// the end of the process (a clean stop or exit()) do so too.
inline constexpr size_t kMaxPendingLogBytes = 8 << 20;
inline constexpr std::chrono::milliseconds kMaxLogWait{50};

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  template <class... A>
  void Debug(Fmt f, const A&... values) {
    Log(kDebugLevel, f, values...);
  }
  template <class... A>
  void Release(Fmt f, const A&... values) {
    Log(kReleaseLevel, f, values...);
  }
  template <class... A>
  void Error(Fmt f, const A&... values) {
    Log(kErrorLevel, f, values...);
  }
  // Writes only; the process goes on.
  template <class... A>
  void Fatal(Fmt f, const A&... values) {
    Log(kFatalLevel, f, values...);
  }

  int Level() const { return level_; }
  // Descriptor of the open log file; -1 for the console logger, after Close
  // and while a day's file could not be opened.
  int BaseFile() const;
  // The output the lines go to; null after Close.
  const detail::Output* BaseLogger() const;
  // Writes out the lines logged so far, then closes the file, if any; the
  // logger writes nothing afterwards.
  void Close();

  // Writes a finished message (tag included) at `level`, if the level passes:
  // the line takes the time of now, and a file logger's line goes into the
  // file of that date.
  void Print(int level, const std::source_location& where, std::string_view message);
  // Returns once every line this logger took is written.
  void Flush();

 private:
  friend Result<std::shared_ptr<Logger>> New(std::string_view level, std::string_view pathName,
                                             std::string_view fileName, int flag);
  Logger() = default;

  template <class... A>
  void Log(int level, const Fmt& f, const A&... values) {
    if (level < level_) return;
    const std::array<detail::Arg, sizeof...(A)> args{detail::MakeArg(values)...};
    Print(level, f.where, detail::Message(level, f.text, args));
  }

  int level_ = kReleaseLevel;
  std::shared_ptr<detail::Output> output_;  // the file logger's own, or standard output's
  bool file_ = false;
  int flag_ = 0;
  std::atomic<bool> closed_{false};
};

// A logger at `level` ("debug", "release", "error", "fatal", any letter case).
// With a directory it writes to the day's file "<fileName>_<yyyy>-<mm>-<dd>.log"
// there (appended, created when missing; the directory is not created) and
// points the default line output at that file; without one it writes to
// standard output.
Result<std::shared_ptr<Logger>> New(std::string_view level, std::string_view pathName, std::string_view fileName,
                                    int flag);

// Sets up the outputs from scratch: the file logger when `pathName` is set,
// the console logger when `stdOut` is. An output whose logger cannot be made
// stays off. Returns the console logger's error when `stdOut` is set, else the
// file logger's. Start-up only (tests may call it again between cases).
Status Init(std::string_view level, std::string_view pathName, std::string_view fileName, int flag,
            std::string_view stdOut);

// One line through the console logger, then through the file logger, each
// when present and at or below the line's level.
template <class... A>
void Debug(Fmt f, const A&... values) {
  detail::Log(kDebugLevel, f, values...);
}
template <class... A>
void Release(Fmt f, const A&... values) {
  detail::Log(kReleaseLevel, f, values...);
}
template <class... A>
void Error(Fmt f, const A&... values) {
  detail::Log(kErrorLevel, f, values...);
}

// The message text a logging call would write after its tag.
template <class... A>
std::string Format(std::string_view format, const A&... values) {
  const std::array<detail::Arg, sizeof...(A)> args{detail::MakeArg(values)...};
  return detail::FormatArgs(format, args);
}

// The process's default line output, for start-up's own failure lines: local
// date and time, the text, a line feed. Standard error until the file logger
// opens a file, that file from then on. Control characters inside the text are
// escaped (a final line feed excepted). The lines logged before it are
// written first, and this one before the call returns.
void StdLine(std::string_view text);

// A finished text for standard output (the HTTP access log's lines), written
// in order with the console logger's lines, whether or not that logger is on.
void Stdout(std::string_view text);

// Returns once every line logged before the call, on every output, is written.
void Flush();

// Marks the calling thread as one that must never wait on an output (the HTTP
// server's I/O threads, which answer other connections meanwhile): its lines
// that find no room are dropped (and counted) at once, and it does not wait
// for its error lines to be written.
void NeverWaitOnThisThread();

// Test seams. The clock gives the time of every line and the date of the log
// file (null restores the system clock). The descriptors stand in for
// standard output and standard error; loggers made afterwards use them.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void SetClockForTest(Clock clock);
void SetStdFdsForTest(int out_fd, int err_fd);
// The buffer size and the longest wait of kMaxPendingLogBytes and kMaxLogWait,
// for the outputs made afterwards and standard output's.
void SetLimitsForTest(size_t pending_bytes, std::chrono::milliseconds wait);

}  // namespace kelmoadmin::log
