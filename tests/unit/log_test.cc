/*
 * Drives the process-wide logger and its formatter, and compares the text that reaches standard
 * output, standard error and the dated log files. The fixture points both descriptors at files in
 * a fresh temporary directory and fixes the clock, then undoes this after each test because the
 * logger's state outlives it. A line may still be queued when a log call returns, so the fixture's
 * readers flush before they read. Two tests send the console into a pipe nobody reads, to see
 * lines dropped and counted. The LogFormat tests need no fixture and look at formatted text alone.
 */
#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include "support/std_regex.h"  // before any header that includes <regex>: see there
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Clock = std::chrono::system_clock;

// A value that counts how often it is formatted.
struct Counted {
  // Points at an int of the test, so any copy of the value counts in the same place.
  int* count;
};

}  // namespace
}  // namespace kelmoadmin

// A specialization of fmt::formatter cannot be declared inside kelmoadmin, so that namespace is
// closed around it. The string_view base supplies the parsing of format specs.
template <>
struct fmt::formatter<kelmoadmin::Counted> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kelmoadmin::Counted& c, Ctx& ctx) const {
    // Allowed in a const method because the counter lies behind a pointer.
    ++*c.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace kelmoadmin {
namespace {

// A file that does not exist reads as an empty string, which the tests rely on when they expect no
// lines in a log file that was never made.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines. A last line without its newline
// still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A tm counts years from 1900 and months from 0, so May 2024 becomes 124 and 4. timegm reads the
// fields as UTC whatever the local zone is.
Clock::time_point UtcAt(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return Clock::from_time_t(timegm(&tm));
}

// Standard output and error are files of the test; the clock is fixed; the
// local zone is UTC so dates are known.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the C library take up the new zone, so it has to follow setenv and come before a
    // line is stamped.
    setenv("TZ", "UTC", 1);
    tzset();
    // The process id and test name keep tests that run at the same time apart. Leftovers of an
    // earlier run under the same name are removed before the directory is made.
    root_ = fs::temp_directory_path() / ("kelmo_log_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "logs");
    // O_APPEND matters to the tests that cut this file to length 0 between cases: the next write
    // lands at the new end, not at the old offset behind a run of NUL bytes.
    out_fd_ = ::open((root_ / "stdout").c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    err_fd_ = ::open((root_ / "stderr").c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    log::SetStdFdsForTest(out_fd_, err_fd_);
    now_ = UtcAt(2024, 5, 1, 13, 4, 5);
    // The hook reads now_ at each call, so a test moves the time by assigning to it. It captures
    // this, so it must be gone before the fixture is.
    log::SetClockForTest([this] { return now_; });
  }
  void TearDown() override {
    // Switches both outputs off first, while the clock, the descriptors and the directory still
    // exist. Only then are the hooks put back, the files closed and the directory removed.
    EXPECT_TRUE(log::Init("release", "", "", 0, "").ok());
    log::SetClockForTest(nullptr);
    log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);
    ::close(out_fd_);
    ::close(err_fd_);
    fs::remove_all(root_);
  }

  // Each reads what was logged so far, once it is written.
  std::string Out() const { return (log::Flush(), ReadAll(root_ / "stdout")); }
  std::string Err() const { return (log::Flush(), ReadAll(root_ / "stderr")); }
  fs::path Dir() const { return root_ / "logs"; }

  // The console logger writes into a pipe nobody reads (an output that takes
  // nothing), with room for 8 KiB of lines and the given longest wait.
  void StickConsole(std::chrono::milliseconds wait) {
    ASSERT_EQ(::pipe(stuck_), 0);
    // Only standard output goes to the pipe; standard error stays a file the test can read.
    log::SetStdFdsForTest(stuck_[1], err_fd_);
    log::SetLimitsForTest(8 << 10, wait);
    ASSERT_TRUE(log::Init("release", "", "", log::kStdLayout, "1").ok());
  }
  // Reads the pipe until every line logged so far is out, and gives standard
  // output and the limits back.
  std::string Unstick() {
    std::string text;
    // Reading needs a thread of its own: Flush waits for the queued lines to go out, and with the
    // pipe full they cannot until somebody reads.
    std::thread reader([&] {
      char buf[1 << 16];
      // read returns 0 only once the pipe's write end is closed, so this loop ends with the close
      // further down.
      for (ssize_t got; (got = ::read(stuck_[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(got));
    });
    log::Flush();
    // The logger is moved off the pipe before the write end is closed, so it does not write to a
    // closed descriptor.
    log::SetStdFdsForTest(out_fd_, err_fd_);
    log::SetLimitsForTest(log::kMaxPendingLogBytes, log::kMaxLogWait);
    ::close(stuck_[1]);
    // Must come after the write end is closed, or the reader would block for good. Until the join,
    // text belongs to the reader.
    reader.join();
    ::close(stuck_[0]);
    return text;
  }
  // The prefix matches the name "admin" that the tests pass to Init. A file under another name
  // would read as empty here.
  std::string LogFile(const std::string& date) const {
    return (log::Flush(), ReadAll(Dir() / ("admin_" + date + ".log")));
  }

  fs::path root_;
  // Read end first, then write end, as pipe() fills them.
  int stuck_[2] = {-1, -1};
  int out_fd_ = -1;
  int err_fd_ = -1;
  Clock::time_point now_;
};

TEST_F(LogTest, LineCarriesDateTimeCallerTagAndMessage) {
  ASSERT_TRUE(log::Init("debug", "", "", log::kStdLayout, "1").ok());
  const std::string file = std::source_location::current().file_name();
  // The Release call must stay on the very next line and the Error call on the one after it: the
  // expected caller positions are counted from here, so even a comment between them breaks the
  // test.
  const int line = __LINE__ + 1;
  log::Release("user %s joined\t%d", "ann\nB 2024/05/01 forged", 42);
  log::Error("done\n");

  // A newline inside a value comes out as a backslash and an n, so a value cannot start what looks
  // like a new log line. The tab in the format itself stays raw, and the newline ending "done" is
  // not doubled.
  EXPECT_EQ(Out(), "2024/05/01 13:04:05 " + file + ":" + std::to_string(line) +
                       ": [release] user ann\\nB 2024/05/01 forged joined\t42\n"
                       "2024/05/01 13:04:05 " +
                       file + ":" + std::to_string(line + 1) + ": [error  ] done\n");
  // The layout pattern in the next test spells out this same path, so both depend on the build
  // naming the file relative to the source root.
  EXPECT_EQ(file, "tests/unit/log_test.cc");
}

TEST_F(LogTest, LoggerMethodsWriteTenCharacterTags) {
  log::SetClockForTest(nullptr);
  // A logger from New is used directly, apart from the one Init sets. With no directory it writes
  // to standard output.
  auto logger = log::New("Debug", "", "", log::kStdLayout);
  ASSERT_TRUE(logger.ok()) << logger.error();
  (*logger)->Debug("m");
  (*logger)->Release("m");
  (*logger)->Error("m");
  (*logger)->Fatal("m");

  // Tags are padded to seven characters; with the two brackets and the space that makes ten. The
  // four lines read back also show that Fatal only writes and does not end the process.
  const std::regex layout(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} tests/unit/log_test\.cc:\d+: \[(.{7})\] m)");
  std::vector<std::string> tags;
  for (const std::string& l : Lines(Out())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, layout)) << l;
    tags.push_back(m[1]);
  }
  EXPECT_THAT(tags, ::testing::ElementsAre("debug  ", "release", "error  ", "fatal  "));
}

TEST_F(LogTest, LevelNameSelectsLinesAnyCase) {
  struct Case {
    const char* level;
    const char* want;  // tags of the lines written
  };
  // Each letter is the whole message of one line. A level lets through itself and those above it,
  // so "release" gives r and e, and "fatal" gives nothing, as no fatal line is logged. An unknown
  // name makes Init return an error, and no line appears.
  const Case cases[] = {{"DEBUG", "dre"}, {"Debug", "dre"}, {"release", "re"},
                        {"Error", "e"},   {"fatal", ""},    {"warn", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(::ftruncate(out_fd_, 0), 0);
    const Status st = log::Init(c.level, "", "", log::kStdLayout, "1");
    if (std::string(c.level) == "warn") {
      EXPECT_EQ(st.message(), "unknown level: warn");
    } else {
      EXPECT_TRUE(st.ok());
    }
    log::Debug("d");
    log::Release("r");
    log::Error("e");
    std::string got;
    // The message is one character, so the last character of a line tells which call wrote it.
    for (const std::string& l : Lines(Out())) got += l.back();
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LogTest, LinesBelowTheLevelAreNotFormatted) {
  ASSERT_TRUE(log::Init("error", "", "", log::kStdLayout, "1").ok());
  int count = 0;
  log::Debug("x %v", Counted{&count});
  log::Release("x %v", Counted{&count});
  // The level is checked before the message is built, so a dropped line costs no formatting. The
  // arguments themselves are still evaluated by the caller.
  EXPECT_EQ(count, 0);
  log::Error("x %v", Counted{&count});
  EXPECT_EQ(count, 1);
  EXPECT_THAT(Out(), HasSubstr("[error  ] x counted\n"));
}

TEST_F(LogTest, OutputsFollowDirectoryAndConsoleSwitch) {
  struct Case {
    bool dir, console;
  };
  for (const Case& c : {Case{true, false}, Case{true, true}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(::testing::Message() << "dir " << c.dir << " console " << c.console);
    // Each round starts with an empty console file and no log file, so the counts below belong to
    // this round alone.
    ASSERT_EQ(::ftruncate(out_fd_, 0), 0);
    fs::remove(Dir() / "admin_2024-05-01.log");
    ASSERT_TRUE(
        log::Init("release", c.dir ? Dir().string() : "", "admin", log::kStdLayout, c.console ? "true" : "").ok());
    log::Release("one");
    log::Error("two");
    const size_t want_console = c.console ? 2 : 0;
    const size_t want_file = c.dir ? 2 : 0;
    EXPECT_EQ(Lines(Out()).size(), want_console);
    EXPECT_EQ(Lines(LogFile("2024-05-01")).size(), want_file);
    // Without a directory no log file is created at all, not even an empty one.
    EXPECT_EQ(fs::exists(Dir() / "admin_2024-05-01.log"), c.dir);
  }
  EXPECT_THAT(Err(), IsEmpty());
}

TEST_F(LogTest, FileIsAppendedNeverTruncated) {
  { std::ofstream(Dir() / "admin_2024-05-01.log") << "earlier\n"; }
  ASSERT_TRUE(log::Init("release", Dir().string() + "/./", "admin", log::kStdLayout, "").ok());
  log::Release("later");
  const auto lines = Lines(LogFile("2024-05-01"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_THAT(lines[1], HasSubstr("[release] later"));
}

TEST_F(LogTest, MissingDirectoryLeavesOnlyTheConsole) {
  const fs::path cwd = fs::current_path();
  // A relative directory keeps the expected error text free of the temporary path. The message
  // shows the path tidied: "./missing/" becomes "missing/".
  fs::current_path(root_);
  // The file logger's error is reported only without a console.
  EXPECT_EQ(log::Init("release", "./missing/", "admin", log::kStdLayout, "").message(),
            "open missing/admin_2024-05-01.log: No such file or directory");
  EXPECT_TRUE(log::Init("release", "./missing/", "admin", log::kStdLayout, "1").ok());
  log::Release("still here");
  EXPECT_THAT(Out(), HasSubstr("[release] still here"));
  EXPECT_FALSE(fs::exists(root_ / "missing"));
  EXPECT_THAT(Err(), IsEmpty());
  // Has to run before TearDown removes the directory. The checks above are EXPECTs, so a failure
  // still reaches this line; an ASSERT would skip it.
  fs::current_path(cwd);
}

TEST_F(LogTest, NewFileForEachLocalDate) {
  ASSERT_TRUE(log::Init("release", Dir().string(), "admin", log::kStdLayout, "").ok());
  now_ = UtcAt(2024, 5, 1, 23, 59, 59);
  log::Release("may first");
  now_ = UtcAt(2024, 5, 2, 0, 0, 0);
  log::Release("may second");
  // Same day of the month, another month.
  now_ = UtcAt(2024, 6, 2, 8, 0, 0);
  log::Release("june second");
  // StdLine goes to the current log file too, with date and time but neither caller nor tag.
  log::StdLine("Init db connect error: refused");

  const auto may1 = Lines(LogFile("2024-05-01"));
  const auto may2 = Lines(LogFile("2024-05-02"));
  const auto june2 = Lines(LogFile("2024-06-02"));
  ASSERT_EQ(may1.size(), 1u);
  ASSERT_EQ(may2.size(), 1u);
  ASSERT_EQ(june2.size(), 2u);
  EXPECT_THAT(may1[0], ::testing::StartsWith("2024/05/01 23:59:59 "));
  EXPECT_THAT(may1[0], ::testing::EndsWith("[release] may first"));
  EXPECT_THAT(may2[0], ::testing::StartsWith("2024/05/02 00:00:00 "));
  EXPECT_THAT(june2[0], ::testing::EndsWith("[release] june second"));
  EXPECT_EQ(june2[1], "2024/06/02 08:00:00 Init db connect error: refused");
  EXPECT_THAT(Err(), IsEmpty());
}

TEST_F(LogTest, FailedSwitchDropsFileLinesUntilTheFileOpens) {
  ASSERT_TRUE(log::Init("release", Dir().string(), "admin", log::kStdLayout, "1").ok());
  log::Release("first");
  // The open file would go on taking lines, so the date is moved as well: the next line needs a
  // new file, and its directory is gone.
  fs::remove_all(Dir());
  now_ = UtcAt(2024, 5, 2, 0, 0, 1);
  log::Release("lost");
  EXPECT_EQ(Err(), "open new logger file faild open " + (Dir() / "admin_2024-05-02.log").string() +
                       ": No such file or directory\n");
  fs::create_directories(Dir());
  // The date has not changed since the failed open, so this shows that a later line tries again.
  // The line lost in between is not written afterwards.
  log::Release("back");

  const auto file = Lines(LogFile("2024-05-02"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_THAT(file[0], HasSubstr("[release] back"));
  EXPECT_EQ(Lines(Out()).size(), 3u);  // the console missed nothing
}

TEST_F(LogTest, DefaultLineOutputIsStandardErrorUntilAFileOpens) {
  // The fixture has opened no log file yet, so the line goes to standard error. Newlines in it are
  // escaped here too.
  log::StdLine("Init redis error: bad\nline");
  EXPECT_EQ(Err(), "2024/05/01 13:04:05 Init redis error: bad\\nline\n");
  ASSERT_TRUE(log::Init("release", Dir().string(), "admin", log::kStdLayout, "").ok());
  log::StdLine("Init redis error: later");
  EXPECT_EQ(LogFile("2024-05-01"), "2024/05/01 13:04:05 Init redis error: later\n");
  EXPECT_EQ(Lines(Err()).size(), 1u);
}

// Lines stay whole and keep the order of their time stamps (the clock ticks a
// second at each read), and each thread's lines keep their order.
TEST_F(LogTest, ConcurrentLinesStayWholeAndInOrder) {
  // Atomic because eight threads log at once and the hook may run on any of them.
  std::atomic<int> ticks{0};
  log::SetClockForTest([&] { return now_ + std::chrono::seconds(ticks++); });
  ASSERT_TRUE(log::Init("release", Dir().string(), "admin", log::kStdLayout, "1").ok());
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < 200; ++i) log::Release("t%d i%d %s", t, i, payload);
    });
  }
  for (auto& th : threads) th.join();
  const std::regex whole(R"(\d{4}/\d{2}/\d{2} (\d{2}):(\d{2}):(\d{2}) \S+:\d+: \[release\] t(\d) i(\d+) x{300})");
  for (const std::string& text : {Out(), LogFile("2024-05-01")}) {
    const auto lines = Lines(text);
    // Eight threads with 200 lines each; none may be dropped.
    ASSERT_EQ(lines.size(), 1600u);
    int last_time = -1;
    std::vector<int> last_i(8, -1);
    for (const std::string& l : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
      // Seconds since midnight. At one tick a line, 1600 lines move the clock from 13:04:05 to
      // about 13:31, so the value never wraps and a single dated file holds them all.
      const int time = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
      ASSERT_GT(time, last_time) << l;
      last_time = time;
      int& prev = last_i[std::stoi(m[4])];
      // Starting from -1, each thread's numbers must go up by exactly one, which rules out gaps
      // and repeats as well as swaps.
      ASSERT_EQ(std::stoi(m[5]), prev + 1) << l;
      prev = std::stoi(m[5]);
    }
  }
}

// Error lines are on both outputs when the call returns, after the lines
// logged before them; lines below error level only once written out.
TEST_F(LogTest, ErrorLinesAreWrittenBeforeTheCallReturns) {
  ASSERT_TRUE(log::Init("release", Dir().string(), "admin", log::kStdLayout, "1").ok());
  log::Release("one");
  log::Error("two");
  // LogFile would flush first and so hide an error line that was still queued.
  const auto file = Lines(ReadAll(Dir() / "admin_2024-05-01.log"));  // read without a flush
  const auto console = Lines(ReadAll(root_ / "stdout"));
  for (const auto* lines : {&file, &console}) {
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_THAT((*lines)[0], ::testing::EndsWith("[release] one"));
    EXPECT_THAT((*lines)[1], ::testing::EndsWith("[error  ] two"));
  }
}

// An output that takes nothing (a pipe nobody reads) holds up no caller
// beyond the longest wait: lines that find no room are dropped, and a line
// where they would have stood says how many. The rest comes out in order
// once the output takes it again.
TEST_F(LogTest, StuckOutputDropsLinesAndCountsThem) {
  StickConsole(std::chrono::milliseconds(1));
  const std::string payload(1000, 'p');
  // A line is about 1070 bytes. The 8 KiB buffer holds some seven of them and a Linux pipe, 64 KiB
  // by default, about sixty, so most of the 400 find no room.
  const int n = 400;  // far beyond what the pipe and the buffer hold
  for (int i = 0; i < n; ++i) log::Release("line %d %s", i, payload);
  // A short line still finds room: the error line that cannot be written in
  // time returns queued, and is written in its turn.
  log::Error("last");
  const std::string text = Unstick();

  const std::regex line_re(R"(.*\[release\] line (\d+) p{1000})");
  const std::regex note_re(R"(.*src/log/log\.cc:\d+: \[error  \] log output too slow: (\d+) lines dropped)");
  // next is the number the following line should carry if nothing was dropped.
  int next = 0, dropped = 0, notes = 0;
  const auto lines = Lines(text);
  ASSERT_FALSE(lines.empty());
  // Leaves out the last line, which is the error line checked at the end, so lines[k + 1] exists
  // throughout.
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    std::smatch m;
    if (std::regex_match(lines[k], m, note_re)) {
      const int count = std::stoi(m[1]);
      ASSERT_TRUE(k + 1 < lines.size());
      std::smatch after;
      const int resume = std::regex_match(lines[k + 1], after, line_re) ? std::stoi(after[1]) : n;
      EXPECT_EQ(resume - next, count) << "the note counts the lines missing where it stands";
      next = resume;
      dropped += count;
      ++notes;
      continue;
    }
    ASSERT_TRUE(std::regex_match(lines[k], m, line_re)) << lines[k].substr(0, 80);
    EXPECT_EQ(std::stoi(m[1]), next) << "lines keep their order";
    next = std::stoi(m[1]) + 1;
  }
  EXPECT_GE(notes, 1);
  EXPECT_GT(dropped, 0);
  EXPECT_LT(dropped, n);
  EXPECT_THAT(lines.back(), ::testing::EndsWith("[error  ] last"));
}

// A thread that must never wait (an I/O thread) is not held up by an output
// that takes nothing, even where any other caller would wait for an hour:
// its lines that find no room are dropped at once and counted.
TEST_F(LogTest, ThreadsThatMustNotWaitAreNotHeldUpByAStuckOutput) {
  StickConsole(std::chrono::hours(1));
  const std::string payload(1000, 'p');
  auto logged = std::async(std::launch::async, [&] {
    // Applies to the calling thread only, so it is set inside the task; the test's own thread can
    // still wait in Flush.
    log::NeverWaitOnThisThread();
    for (int i = 0; i < 400; ++i) log::Release("line %d %s", i, payload);
    log::Error("last");
  });
  // Twenty seconds is far below the hour an ordinary caller could wait. This is an EXPECT so that
  // Unstick still runs after a failure: the future's destructor waits for the task, which could be
  // stuck until the pipe is read.
  EXPECT_EQ(logged.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::string text = Unstick();
  EXPECT_THAT(text, HasSubstr("[error  ] log output too slow: "));
  // The error line could not be written when Error returned. It was queued, and comes out last
  // once the pipe is read.
  EXPECT_THAT(text, ::testing::EndsWith("[error  ] last\n"));
}

TEST(LogFormat, VerbsAndLeftOverValues) {
  struct Case {
    std::string got, want;
  };
  // Verbs follow Go's fmt, down to the %!d(MISSING) marks. Values left over after the last verb
  // are added at the end, the first directly and the others after a space: "a" with 1, "b" and 2.5
  // gives "a1 b 2.5". A failed Status prints its message and an Ok one <nil>. Control characters
  // inside a %s value are escaped, while those in the format stay.
  const Case cases[] = {
      {log::Format("box_room_info_map:%s", "{\"a\":1}"), "box_room_info_map:{\"a\":1}"},
      {log::Format("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, -42, 7), "42|   42|42   |-0042|+7"},
      {log::Format("%v %+v %d", int64_t{-9}, 7u, std::numeric_limits<int64_t>::min()), "-9 +7 -9223372036854775808"},
      {log::Format("%x %X %#x %o %b", 255, 255, 255, 8, 5), "ff FF 0xff 10 101"},
      {log::Format("%x", "hi"), "6869"},
      {log::Format("%q %q", "a\"b\n", 'c'), "\"a\\\"b\\n\" \"c\""},
      {log::Format("%f %.2f %v %v %v %g", 1.5, 3.14159, 0.1, 1e6, 123456.0, 1e-5),
       "1.500000 3.14 0.1 1e+06 123456 1e-05"},
      {log::Format("%t %v", true, false), "true false"},
      {log::Format("%s|%-4s|%4s|%.2s", "ab", "ab", "ab", "abc"), "ab|ab  |  ab|ab"},
      {log::Format("100%%"), "100%"},
      {log::Format("%d %s"), "%!d(MISSING) %!s(MISSING)"},
      {log::Format("%d %t", "x", 1), "%!d(string=x) %!t(int=1)"},
      {log::Format("error GetRoomWithId:", Status::Error("no rows")), "error GetRoomWithId:no rows"},
      {log::Format("%v|%s", Status::Error("e1"), Status::Ok()), "e1|%!s(<nil>)"},
      {log::Format("err:", Status::Ok()), "err:<nil>"},
      {log::Format("a", 1, "b", 2.5), "a1 b 2.5"},
      {log::Format("%s:", "k", std::string("v"), 3), "k:v 3"},
      {log::Format("%s", "x\ny\x1b\x7f\xc2\x85z"), "x\\ny\\x1b\\x7f\\u0085z"},
      {log::Format("tab\there %d", 1), "tab\there 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LogFormat, LongValuesAreCutWithTheirLength) {
  // 3 << 20 is 3145728, the full length that the cut text must report.
  const std::string big(3 << 20, 'p');
  const std::string shown(log::kMaxValueBytes, 'p');
  EXPECT_EQ(log::Format("path=%s.", big), "path=" + shown + "...(3145728 bytes).");
  EXPECT_EQ(log::Format("err:", Status::Error(big)), "err:" + shown + "...(3145728 bytes)");
  // The closing quote stands before the dots, so the quoted part remains complete.
  EXPECT_EQ(log::Format("%q", big), "\"" + shown + "\"...(3145728 bytes)");
  // The cut falls before a character that does not fit whole.
  const std::string wide = std::string(log::kMaxValueBytes - 1, 'a') + "\xe2\x82\xac" + "tail";
  // The euro sign would start on the last byte allowed and needs two more, so the text stops one
  // byte short of the limit. The length reported is still that of the whole value, the limit plus
  // 6.
  EXPECT_EQ(log::Format("%s", wide),
            std::string(log::kMaxValueBytes - 1, 'a') + "...(" + std::to_string(wide.size()) + " bytes)");
  const std::string fits(log::kMaxValueBytes, 'f');
  // A value of exactly the limit is not cut.
  EXPECT_EQ(log::Format("%s", fits), fits);
}

}  // namespace
}  // namespace kelmoadmin
