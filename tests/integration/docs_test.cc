// The sessions the documentation prints are replayed: each fenced block that
// follows the line "<!-- checked session -->" in README.md or docs/*.md runs
// its commands, in the order of its file, against a service started here from
// conf/kelmoadmin.json.example with this test's servers (as scripts/run.sh
// starts it), and every answer printed under a command must be the one the
// command gets. Ids, sessions and tokens that the service draws at random are
// bound on their first answer and put in place of the printed ones in the
// commands that follow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "support/fault_world.h"
#include "support/mysql_database.h"
#include "support/redis_procs.h"
#include "support/service_binary.h"
#include "support/std_regex.h"  // before any header that includes <regex>: see there
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
namespace ts = testsupport;

constexpr std::string_view kMarker = "<!-- checked session -->";
constexpr std::string_view kFence = "```";

// One "$ command" of a block with the lines printed under it.
struct Step {
  std::string where;  // file:line
  std::string command;
  std::vector<std::string> answer;
};

struct Session {
  std::string file;
  std::vector<Step> steps;
};

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The checked blocks of one file, in order; a block inside a list item loses
// its fence's indent. A line that starts with white space right after a
// command (before any answer line) continues it.
Session ReadSession(const fs::path& path) {
  Session session{path.filename().string(), {}};
  std::ifstream in(path);
  std::string line, indent;
  int n = 0;
  bool marked = false, inside = false;
  while (std::getline(in, line)) {
    ++n;
    const size_t text = std::min(line.find_first_not_of(' '), line.size());
    const std::string_view trimmed = std::string_view(line).substr(text);
    if (!inside) {
      if (trimmed == kMarker) {
        marked = true;
      } else if (StartsWith(trimmed, kFence)) {
        inside = marked;
        indent = line.substr(0, text);
        marked = false;
      } else if (marked && !trimmed.empty()) {
        ADD_FAILURE() << path << ":" << n << ": " << kMarker << " stands before text, not before a block";
        marked = false;
      }
      continue;
    }
    if (StartsWith(trimmed, kFence)) {
      inside = false;
      continue;
    }
    if (StartsWith(line, indent)) line.erase(0, indent.size());
    if (StartsWith(line, "$ ")) {
      session.steps.push_back({session.file + ":" + std::to_string(n), line.substr(2), {}});
    } else if (session.steps.empty()) {
      ADD_FAILURE() << path << ":" << n << ": a checked block starts with an answer, not with \"$ \"";
    } else if (Step& last = session.steps.back();
               last.answer.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      last.command += "\n" + line;
    } else {
      last.answer.push_back(line);
    }
  }
  EXPECT_FALSE(inside) << path << ": a checked block is not closed";
  return session;
}

std::vector<Session> DocumentedSessions() {
  const fs::path root = ts::SourceRoot();
  std::vector<fs::path> files = {root / "README.md"};
  std::vector<fs::path> docs;
  for (const auto& e : fs::directory_iterator(root / "docs")) {
    if (e.path().extension() == ".md") docs.push_back(e.path());
  }
  std::sort(docs.begin(), docs.end());
  files.insert(files.end(), docs.begin(), docs.end());
  std::vector<Session> out;
  for (const auto& f : files) {
    Session s = ReadSession(f);
    if (!s.steps.empty()) out.push_back(std::move(s));
  }
  return out;
}

// The answer fields that the service draws at random.
const std::set<std::string> kDrawn = {"session_id", "token", "room_token"};

// Replays the sessions in a working directory that holds what the printed
// commands name: build/ (this build) and .servers/ (this test's servers, with
// an etcd of the test's own: the fake cluster registers under the one name
// the service calls, which no other test may see).
class Replay {
 public:
  Replay(const std::string& service_addr, const std::string& database, const std::string& etcd_addr, int box_port) {
    const fs::path here = dir_.path();
    fs::create_symlink(fs::path(ts::ServiceBinary()).parent_path(), here / "build");
    const fs::path servers = ts::RequireEnv("KELMO_SERVERS_DIR");
    fs::create_directory(here / ".servers");
    fs::create_symlink(servers / "mysql", here / ".servers/mysql");
    std::ofstream(here / ".servers/servers.env")
        << ts::ReadTextFile((servers / "servers.env").string()) << "export KELMO_ETCD_ADDR=" << etcd_addr << "\n";
    // What the documentation prints for run.sh's service and the local
    // servers, and what stands for it here.
    const std::string box = std::to_string(box_port);
    literals_ = {{"127.0.0.1:9050", service_addr},
                 {".servers/mysql/client.cnf kelmoadmin ", ".servers/mysql/client.cnf " + database + " "},
                 {"127.0.0.1:9101", "127.0.0.1:" + box},
                 {"'9101'", "'" + box + "'"}};
  }
  ~Replay() {
    for (pid_t& pid : background_) ts::EndProcess(pid);
  }

  void Run(const Step& step) {
    SCOPED_TRACE(step.where + ": $ " + step.command);
    const std::string command = Substitute(step.command);
    if (IsSetting(command)) {
      EXPECT_TRUE(step.answer.empty()) << "a setting prints nothing";
      prelude_ += command + "\n";
      return;
    }
    if (!step.answer.empty() && StartsWith(step.answer.front(), "listening ")) return Start(command, step);
    const std::string out = Shell(command);
    std::vector<std::string> got;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), step.answer.size()) << "the answer:\n" << out << "stderr:\n" << Stderr();
    for (size_t i = 0; i < got.size(); ++i) Compare(Substitute(step.answer[i]), got[i]);
  }

 private:
  static bool IsSetting(const std::string& command) {
    static const std::regex setting(R"(^(export |source )|^[A-Za-z_][A-Za-z0-9_]*=)");
    return std::regex_search(command, setting);
  }

  // Longer printed texts first, so none is replaced inside a longer one.
  std::string Substitute(std::string text) const {
    std::vector<std::pair<std::string, std::string>> order(literals_.begin(), literals_.end());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [printed, actual] : order) {
      for (size_t at = text.find(printed); at != std::string::npos; at = text.find(printed, at + actual.size())) {
        text.replace(at, printed.size(), actual);
      }
    }
    return text;
  }

  std::string Script(const std::string& command) const { return "set -e\n" + prelude_ + command + "\n"; }

  std::string Shell(const std::string& command) {
    const std::string script = dir_.path() + "/step.sh", out = dir_.path() + "/step.out";
    std::ofstream(script) << Script(command);
    const std::string run = "cd '" + dir_.path() + "' && bash step.sh > step.out 2> step.err";
    EXPECT_EQ(std::system(run.c_str()), 0) << "stderr:\n" << Stderr();
    return ts::ReadTextFile(out);
  }
  std::string Stderr() const { return ts::ReadTextFile(dir_.path() + "/step.err"); }

  // A program that serves until it is ended (the fakes): started in the
  // background; its first line is compared with every number left open (the
  // ports it picked).
  void Start(const std::string& command, const Step& step) {
    ASSERT_EQ(step.answer.size(), 1u) << "a program started in the background prints one line here";
    const std::string name = "bg" + std::to_string(background_.size());
    std::ofstream(dir_.path() + "/" + name + ".sh") << Script("exec " + command);
    const std::string out = dir_.path() + "/" + name + ".out";
    background_.push_back(
        ts::SpawnProcess({"bash", name + ".sh"}, dir_.path(), out, dir_.path() + "/" + name + ".err"));
    std::string first;
    ASSERT_TRUE(ts::WaitFor(30,
                            [&] {
                              std::string text = ts::ReadTextFile(out);
                              if (text.find('\n') == std::string::npos) return false;
                              first = text.substr(0, text.find('\n'));
                              return true;
                            }))
        << "no line within 30 s; stderr:\n"
        << ts::ReadTextFile(dir_.path() + "/" + name + ".err");
    std::string pattern;
    for (char c : Substitute(step.answer.front())) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        if (pattern.empty() || pattern.back() != '+') pattern += "[0-9]+";
      } else {
        if (!std::isalnum(static_cast<unsigned char>(c))) pattern += '\\';
        pattern += c;
      }
    }
    EXPECT_TRUE(std::regex_match(first, std::regex(pattern))) << first << "\nprinted: " << step.answer.front();
  }

  void Compare(const std::string& printed, const std::string& got) {
    if (!StartsWith(printed, "{") && !StartsWith(printed, "[")) {
      EXPECT_EQ(got, printed);
      return;
    }
    boost::system::error_code ec;
    const bj::value want = bj::parse(printed, ec);
    ASSERT_FALSE(ec) << "the printed answer is no JSON: " << printed;
    const bj::value have = bj::parse(got, ec);
    ASSERT_FALSE(ec) << "the answer is no JSON: " << got;
    std::string why;
    EXPECT_TRUE(Match(want, have, "", why)) << why << "\nprinted: " << printed << "\nanswer:  " << got;
  }

  // Equal but for the drawn fields, whose printed values are bound to the
  // answer's.
  bool Match(const bj::value& want, const bj::value& have, const std::string& path, std::string& why) {
    if (want.kind() != have.kind()) return why = path + ": another kind of value", false;
    if (want.is_object()) {
      const auto &w = want.get_object(), &h = have.get_object();
      if (w.size() != h.size()) return why = path + ": other members", false;
      for (const auto& m : w) {
        const bj::value* other = h.if_contains(m.key());
        const std::string at = path + "." + std::string(m.key());
        if (other == nullptr) return why = at + ": missing", false;
        if (kDrawn.count(std::string(m.key())) && m.value().is_string() && other->is_string()) {
          literals_[std::string(m.value().get_string())] = std::string(other->get_string());
          continue;
        }
        if (!Match(m.value(), *other, at, why)) return false;
      }
      return true;
    }
    if (want.is_array()) {
      const auto &w = want.get_array(), &h = have.get_array();
      if (w.size() != h.size()) return why = path + ": another length", false;
      for (size_t i = 0; i < w.size(); ++i) {
        if (!Match(w[i], h[i], path + "[" + std::to_string(i) + "]", why)) return false;
      }
      return true;
    }
    if (want != have) return why = path + ": another value", false;
    return true;
  }

  ts::TempDir dir_;
  std::map<std::string, std::string> literals_;
  std::string prelude_;
  std::vector<pid_t> background_;
};

// The sample configuration with this test's database, Redis and etcd.
std::string SampleConfig(const ts::TempDatabase& db, const std::string& redis_addr, const std::string& etcd_addr) {
  bj::value conf = bj::parse(ts::ReadTextFile((ts::SourceRoot() / "conf/kelmoadmin.json.example").string()));
  bj::object& c = conf.as_object();
  const auto& srv = db.server();
  const ts::HostPort redis = ts::SplitHostPort(redis_addr);
  c["etcdServer"] = bj::array{bj::value(etcd_addr)};
  c["mysql"] = {{"ip", srv.host}, {"port", srv.port}, {"user", srv.user}, {"password", srv.password}};
  c["nodeDb"] = {{"admin", db.name()}};
  c["redis"] = {{"type", "alone"},
                {"host", redis_addr},
                {"ip", redis.host},
                {"port", std::to_string(redis.port)},
                {"password", ""}};
  return bj::serialize(conf);
}

TEST(Docs, PrintedSessionsGiveThePrintedAnswers) {
  const std::vector<Session> sessions = DocumentedSessions();
  ASSERT_FALSE(sessions.empty()) << "no block follows " << kMarker;
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.file);
    // Redis and etcd of the session's own: the printed ids (site 2, room
    // 300001) and the cluster's name are those other tests use too.
    ts::TempDatabase db("docs");
    ts::PrivateServer redis;
    ts::PrivateEtcd etcd;
    ts::ServiceProcess service(SampleConfig(db, redis.addr(), etcd.addr()));
    ASSERT_TRUE(service.WaitServing(60)) << service.Output();
    // The line the README tells a reader to wait for.
    const std::regex ready(R"(src/platform/micro/service\.cc:[0-9]+: \[release\] Registry \[etcd\] Registering node: )"
                           R"(nimbo\.kelmo\.api\.kelmoadmin-)");
    EXPECT_TRUE(ts::WaitFor(10, [&] { return std::regex_search(service.Stdout(), ready); })) << service.Output();
    Replay replay("127.0.0.1:" + std::to_string(service.port()), db.name(), etcd.addr(), ts::FreePort());
    for (const Step& step : session.steps) {
      replay.Run(step);
      if (::testing::Test::HasFatalFailure()) break;
    }
    if (::testing::Test::HasFailure()) ADD_FAILURE() << service.Output();
  }
}

}  // namespace
}  // namespace kelmoadmin
