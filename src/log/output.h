// Where the lines go: the buffered outputs (standard output and the daily
// files), each with its writer thread, and the default line output of
// StdLine. log.h describes what a caller sees of them.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/status.h"
#include "log/log.h"

namespace kelmoadmin::log::detail {

// What the outputs read each time they need it; the test seams of log.h set
// them.
inline std::atomic<int> out_fd{STDOUT_FILENO};  // stands for standard output
inline std::atomic<int> err_fd{STDERR_FILENO};  // stands for standard error
inline std::atomic<size_t> max_pending{kMaxPendingLogBytes};
inline std::atomic<int64_t> max_wait_ms{kMaxLogWait.count()};

// The time of a line and the date of its file: the test clock when one is
// set, else the system clock.
std::chrono::system_clock::time_point Now();
void SetClock(Clock clock);

struct LocalTime {
  int year, month, day, hour, minute, second;
  int Date() const { return year * 10000 + month * 100 + day; }
  // "yyyy/mm/dd hh:mm:ss ".
  char stamp[32];
  size_t stamp_len;
  std::string_view Stamp() const { return std::string_view(stamp, stamp_len); }
};

// The local time of t (cached per thread for the second it falls in).
const LocalTime& ToLocal(std::chrono::system_clock::time_point t);

// Writes all of data to fd; write errors are ignored, so a full disk does
// not take the service down.
void WriteAll(int fd, std::string_view data);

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

// The file StdLine writes to: the file output's current file, null for
// standard error.
std::shared_ptr<File> DefaultFile();
void PointDefaultOutput(std::shared_ptr<File> file);

// One output: a buffer of finished lines under one mutex and the writer
// thread that empties it.
class Output {
 public:
  // Standard output: the descriptor that stands for it now. The line that
  // counts dropped lines names `note_at` as where it was written.
  explicit Output(std::source_location note_at);
  // The daily files "<prefix>_<yyyy>-<mm>-<dd>.log" in dir; the file of
  // `date` is open already.
  Output(std::string dir, std::string prefix, std::shared_ptr<File> first, int date, std::source_location note_at);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends "<date> <time> <path>:<line>: <message>" and a line feed when the
  // message has none. `wait`: returns once the line is written, or after the
  // longest wait.
  void Line(const std::source_location& where, std::string_view message, bool wait);
  // Appends a finished text as it stands.
  void Text(std::string_view text);
  // Returns once every line appended before the call is written.
  void Flush();
  // Writes out what is left and ends the writer; later lines are dropped.
  void Stop();
  // Standard output only: the lines appended so far go to the old
  // descriptor, later ones to fd.
  void SetFd(int fd);

  int FileFd() const { return file_fd_.load(); }

  // The day's file in dir, opened for appending (created when missing).
  static Result<std::shared_ptr<File>> OpenLogFile(const std::string& dir, const std::string& prefix, int date);

 private:
  struct Segment {
    int date = 0;                // local yyyymmdd of its lines (daily files)
    std::string data;            // the lines, one after another
    std::vector<uint32_t> ends;  // where each line ends in data (daily files)
  };

  std::unique_lock<std::mutex> LockBriefly();
  bool Room(std::unique_lock<std::mutex>& lock, size_t need);
  void Took(Segment& seg, size_t before, std::unique_lock<std::mutex>& lock, bool wait);
  void Count(Segment& seg, size_t before);
  Segment& SegmentFor(int date);
  void AppendDropNote();
  void Wake(std::unique_lock<std::mutex>& lock);
  void Begin();
  void Run();
  void Write(const Segment& s);
  bool OpenFile(int date);

  static constexpr size_t kNoteBytes = 256;
  static constexpr int kSpins = 64;  // tries of a taken lock before sleeping on it
  // How long the writer waits for more lines after a batch before it sleeps
  // until woken: under load, lines join the next batch without a wake-up.
  static constexpr auto kLinger = std::chrono::milliseconds(1);

  const bool console_;
  const std::source_location note_at_;
  std::atomic<int> fd_{-1};  // standard output
  const std::string dir_, prefix_;

  // The one mutex: the buffer, its counters, the writer's state.
  std::mutex mu_;
  std::condition_variable more_;        // the writer waits for lines
  std::condition_variable room_;        // callers wait for room
  std::condition_variable written_cv_;  // callers wait for their lines
  std::vector<Segment> pending_;
  // Emptied segments, kept for the next lines (a few, of a bounded size).
  std::vector<Segment> spare_;
  static constexpr size_t kSpareSegments = 4;
  static constexpr size_t kSpareBytes = 1 << 20;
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

}  // namespace kelmoadmin::log::detail
