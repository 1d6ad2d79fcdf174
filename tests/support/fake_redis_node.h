// A scripted Redis node on a loopback port, for replies a real server will
// not give on demand (TRYAGAIN, endless redirections, silence).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelmoadmin::testsupport {

class FakeRedisNode {
 public:
  using Command = std::vector<std::string>;
  // Gets each command and returns the raw RESP reply, or nothing to stay silent.
  using Handler = std::function<std::optional<std::string>(const Command&)>;

  explicit FakeRedisNode(Handler handler);
  ~FakeRedisNode();
  FakeRedisNode(const FakeRedisNode&) = delete;
  FakeRedisNode& operator=(const FakeRedisNode&) = delete;

  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // Every command received so far, in order of arrival.
  std::vector<Command> Commands() const;
  // The received commands whose name (upper-cased) is the given one.
  std::vector<Command> CommandsNamed(const std::string& name) const;
  int Connections() const { return connections_.load(); }

  // RESP encodings.
  static std::string Status(const std::string& s) { return Line('+', s); }
  static std::string Error(const std::string& s) { return Line('-', s); }
  static std::string Int(long long n) { return Line(':', std::to_string(n)); }
  static std::string Bulk(const std::string& s) { return Line('$', std::to_string(s.size())).append(s).append("\r\n"); }
  static std::string Nil() { return "$-1\r\n"; }
  static std::string Array(const std::vector<std::string>& encoded);
  // The CLUSTER SLOTS reply of a node that owns every slot itself.
  std::string AllSlotsReply() const;

 private:
  static std::string Line(char kind, const std::string& text) {
    std::string out(1, kind);
    return out.append(text).append("\r\n");
  }
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<Command> commands_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kelmoadmin::testsupport
