// One connection's worth of libcurl, run without a thread of its own.
//
// A Transfer is an easy handle on a multi handle of its own: the connection
// the exchange used stays in that multi handle's cache, so the next exchange
// on the same Transfer (from whatever thread) finds it open, and nothing but
// the Transfer's one user ever touches the handles, which may therefore wait
// in the middle of a callback. Perform drives the exchange on non-blocking
// sockets: libcurl names the sockets it wants watched and the time it wants
// to be called back, the sockets go into an epoll set of the Transfer's own,
// and the calling fiber waits on that set (fiber::WaitFd) until a socket is
// ready or the time has come. Its I/O thread serves everything else
// meanwhile; a wait costs no thread. Outside a fiber the same wait is a
// poll(2) on the set.
#pragma once

#include <curl/curl.h>

#include <chrono>

namespace kelmoadmin::platform::httpclient {

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  Transfer();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // False when the handles or the epoll set could not be made.
  bool ok() const { return easy_ != nullptr && multi_ != nullptr && epfd_ >= 0; }
  // Set the exchange up on it (curl_easy_setopt), then Perform.
  CURL* easy() const { return easy_; }

  // Runs the exchange set up on easy() to its end and gives libcurl's result
  // (what curl_easy_perform would). The exchange's own time limit
  // (CURLOPT_TIMEOUT_MS) ends it as usual; deadline is a backstop, a little
  // after which the exchange is abandoned as timed out whatever libcurl says.
  CURLcode Perform(Clock::time_point deadline);

 private:
  static int OnSocket(CURL* easy, curl_socket_t s, int what, void* self, void* socketp);
  static int OnTimer(CURLM* multi, long timeout_ms, void* self);
  // The result of the exchange once libcurl reports it done.
  bool Finished(CURLcode* result);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  int epfd_ = -1;
  Clock::time_point timer_at_ = Clock::time_point::max();
};

}  // namespace kelmoadmin::platform::httpclient
