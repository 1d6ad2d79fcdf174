#include "log/log.h"

#include <cstdlib>
#include <utility>

#include "log/format.h"
#include "log/output.h"

namespace kelmoadmin::log {

namespace {

// The globals live as long as the process: threads still logging while it
// ends never meet a logger that is gone, and what they logged before the end
// is written by the exit hook (see Init).
std::shared_ptr<Logger>& g_logger = *new std::shared_ptr<Logger>;       // console output
std::shared_ptr<Logger>& g_file_logger = *new std::shared_ptr<Logger>;  // daily file output

// The line an output writes for the lines it dropped names the logger as the
// place that wrote it.
constexpr std::source_location kNoteAt = std::source_location::current();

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

// Standard output's lines: the console logger's and the access log's. Made
// at first use, it lives as long as the process.
detail::Output& StdoutOutput() {
  static detail::Output* out = new detail::Output(kNoteAt);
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

namespace detail {

void Emit(int level, const std::source_location& where, std::string_view message) {
  if (g_logger) g_logger->Print(level, where, message);
  if (g_file_logger) g_file_logger->Print(level, where, message);
}

}  // namespace detail

// ---- the loggers ---------------------------------------------------------------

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
  const int date = detail::ToLocal(detail::Now()).Date();
  auto first = detail::Output::OpenLogFile(std::string(pathName), std::string(fileName), date);
  if (!first.ok()) return first.status();
  logger->file_ = true;
  logger->output_ =
      std::make_shared<detail::Output>(std::string(pathName), std::string(fileName), std::move(*first), date, kNoteAt);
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
  detail::PointDefaultOutput(nullptr);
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
  const std::shared_ptr<detail::File> file = detail::DefaultFile();
  const bool ends_with_lf = !text.empty() && text.back() == '\n';
  if (ends_with_lf) text.remove_suffix(1);
  std::string line(detail::ToLocal(detail::Now()).Stamp());
  detail::AppendEscaped(line, text);
  line += '\n';
  detail::WriteAll(file ? file->fd() : detail::err_fd.load(), line);
}

void Stdout(std::string_view text) { StdoutOutput().Text(text); }

void Flush() { FlushAll(); }

void SetClockForTest(Clock clock) { detail::SetClock(std::move(clock)); }

void SetStdFdsForTest(int out_fd, int err_fd) {
  StdoutOutput().SetFd(out_fd);
  detail::out_fd.store(out_fd);
  detail::err_fd.store(err_fd);
}

void SetLimitsForTest(size_t pending_bytes, std::chrono::milliseconds wait) {
  detail::max_pending.store(pending_bytes);
  detail::max_wait_ms.store(wait.count());
}

}  // namespace kelmoadmin::log
