// Many requests at once from one thread of the test: each on a connection
// of its own, all sent at once and read to their end (each asks for its
// connection to be closed after the answer), so a test can hold thousands
// of requests in the service without a thread per request of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kelmoadmin::testsupport {

class Burst {
 public:
  // Sends n GETs of target to 127.0.0.1:port; gives up on those without an
  // answer after limit.
  Burst(int port, const std::string& target, int n, std::chrono::seconds limit);
  ~Burst();
  Burst(const Burst&) = delete;
  Burst& operator=(const Burst&) = delete;

  // Waits until every request has its answer or the limit passed.
  void Wait();
  // Requests whose connection was made and whose request went out.
  int Sent() const { return sent_; }
  // Answers by HTTP status (after Wait); status 0 counts those that got none.
  std::map<int, int> Statuses() const;

 private:
  void Run(int port, const std::string& request, int n, std::chrono::seconds limit);

  std::atomic<int> sent_{0};
  mutable std::mutex mu_;
  std::map<int, int> statuses_;
  std::thread thread_;
};

}  // namespace kelmoadmin::testsupport
