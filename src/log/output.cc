#include "log/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>

#include "log/format.h"

namespace kelmoadmin::log {

namespace {

std::mutex g_default_mu;
std::shared_ptr<detail::File> g_default_file;  // null: standard error

thread_local bool tl_never_wait = false;
Clock g_clock;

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

}  // namespace

void NeverWaitOnThisThread() { tl_never_wait = true; }

namespace detail {

std::chrono::system_clock::time_point Now() { return g_clock ? g_clock() : std::chrono::system_clock::now(); }

void SetClock(Clock clock) { g_clock = std::move(clock); }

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

std::shared_ptr<File> DefaultFile() {
  std::lock_guard lock(g_default_mu);
  return g_default_file;
}

void PointDefaultOutput(std::shared_ptr<File> file) {
  std::lock_guard lock(g_default_mu);
  g_default_file = std::move(file);
}

Output::Output(std::source_location note_at) : console_(true), note_at_(note_at), fd_(out_fd.load()) { Begin(); }

Output::Output(std::string dir, std::string prefix, std::shared_ptr<File> first, int date, std::source_location note_at)
    : console_(false),
      note_at_(note_at),
      dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      file_(std::move(first)),
      file_date_(date) {
  file_fd_.store(file_->fd());
  PointDefaultOutput(file_);
  Begin();
}

Output::~Output() { Stop(); }

void Output::Line(const std::source_location& where, std::string_view message, bool wait) {
  const std::string_view path = where.file_name();
  const size_t need = 32 + path.size() + 12 + message.size();
  std::unique_lock lock = LockBriefly();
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

void Output::Text(std::string_view text) {
  std::unique_lock lock = LockBriefly();
  if (!Room(lock, text.size())) return;
  Segment& seg = SegmentFor(0);
  const size_t before = seg.data.size();
  seg.data.append(text);
  Took(seg, before, lock, false);
}

// The lock is held for the moments a line takes to copy: a caller that finds
// it taken tries again for about a microsecond before it sleeps, so the
// threads that log at once rarely sleep on it (and their unlocks rarely
// have a sleeper to wake).
std::unique_lock<std::mutex> Output::LockBriefly() {
  std::unique_lock lock(mu_, std::try_to_lock);
  for (int i = 0; i < kSpins && !lock.owns_lock(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    (void)lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

void Output::Flush() {
  std::unique_lock lock(mu_);
  const uint64_t target = appended_;
  if (written_ >= target) return;
  Wake(lock);
  written_cv_.wait(lock, [&] { return written_ >= target || done_; });
}

void Output::Stop() {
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

void Output::SetFd(int fd) {
  Flush();
  fd_.store(fd);
}

// With mu_ held: waits, at most the longest wait, until need more bytes (and
// the note of earlier drops) fit. False when the line is dropped.
bool Output::Room(std::unique_lock<std::mutex>& lock, size_t need) {
  if (stopping_) return false;
  const size_t cap = max_pending.load();
  auto fits = [&] { return pending_bytes_ + need + (dropped_ > 0 ? kNoteBytes : 0) <= cap || stopping_; };
  if (!fits()) {
    Wake(lock);
    const auto wait = std::chrono::milliseconds(tl_never_wait ? 0 : max_wait_ms.load());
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
// bytes) and wakes the writer when it sleeps; `wait` waits for the line to be
// written.
void Output::Took(Segment& seg, size_t before, std::unique_lock<std::mutex>& lock, bool wait) {
  Count(seg, before);
  if (!wait || tl_never_wait) {
    if (asleep_) Wake(lock);
    return;
  }
  const uint64_t mine = appended_;
  Wake(lock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms.load());
  written_cv_.wait_until(lock, until, [&] { return written_ >= mine || done_; });
}

void Output::Count(Segment& seg, size_t before) {
  if (!console_) seg.ends.push_back(static_cast<uint32_t>(seg.data.size()));
  pending_bytes_ += seg.data.size() - before;
  ++appended_;
}

// The segment a line of `date` joins: standard output's lines all join one.
Output::Segment& Output::SegmentFor(int date) {
  if (console_) date = 0;
  if (pending_.empty() || pending_.back().date != date) {
    // A buffer the writer has emptied keeps its room: the lines of a busy
    // second cost no allocation and no copy as it grows.
    if (spare_.empty()) {
      pending_.push_back(Segment{date, {}, {}});
    } else {
      pending_.push_back(std::move(spare_.back()));
      spare_.pop_back();
      pending_.back().date = date;
    }
  }
  return pending_.back();
}

// The line that stands for the lines dropped since the last one written.
void Output::AppendDropNote() {
  const uint64_t n = dropped_;
  dropped_ = 0;
  const LocalTime& lt = ToLocal(Now());
  Segment& seg = SegmentFor(lt.Date());
  const size_t before = seg.data.size();
  seg.data.append(lt.Stamp())
      .append(note_at_.file_name())
      .append(":")
      .append(std::to_string(note_at_.line()))
      .append(": ")
      .append(kTags[kErrorLevel])
      .append(fmt::format("log output too slow: {} lines dropped\n", n));
  Count(seg, before);
}

void Output::Wake(std::unique_lock<std::mutex>& lock) {
  asleep_ = false;
  lock.unlock();
  more_.notify_one();
  lock.lock();
}

void Output::Begin() {
  writer_ = std::thread([this] { Run(); });
}

void Output::Run() {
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
    lock.lock();
    for (Segment& s : batch) {
      if (spare_.size() >= kSpareSegments || s.data.capacity() > kSpareBytes) continue;
      s.data.clear();
      s.ends.clear();
      spare_.push_back(std::move(s));
    }
    batch.clear();
    written_ = upto;
    written_cv_.notify_all();
  }
  done_ = true;
  written_cv_.notify_all();
}

// Runs on the writer.
void Output::Write(const Segment& s) {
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

bool Output::OpenFile(int date) {
  file_.reset();
  file_fd_.store(-1);
  file_date_ = date;
  auto opened = OpenLogFile(dir_, prefix_, date);
  if (!opened.ok()) {
    WriteAll(err_fd.load(), "open new logger file faild " + opened.error() + "\n");
    return false;
  }
  file_ = *opened;
  file_fd_.store(file_->fd());
  PointDefaultOutput(file_);
  return true;
}

// The day's file in dir, opened for appending (created when missing).
Result<std::shared_ptr<File>> Output::OpenLogFile(const std::string& dir, const std::string& prefix, int date) {
  const std::string path =
      CleanPath(dir + "/" + fmt::format("{}_{}-{:02}-{:02}.log", prefix, date / 10000, date / 100 % 100, date % 100));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Result<std::shared_ptr<File>>::Error("open " + path + ": " + std::strerror(errno));
  return std::make_shared<File>(fd);
}

}  // namespace detail

}  // namespace kelmoadmin::log
