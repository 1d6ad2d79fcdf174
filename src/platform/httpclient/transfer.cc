#include "platform/httpclient/transfer.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/fiber/fiber.h"

namespace kelmoadmin::platform::httpclient {

namespace {

// How long after its deadline an exchange that libcurl has not ended is
// abandoned: libcurl's own time limit normally ends it first, with its text.
constexpr std::chrono::seconds kBackstop{1};
// Ready sockets taken from the set at once; an exchange has one or two.
constexpr int kReadyAtOnce = 8;

// Names resolved once for every transfer of the process (libcurl keeps an
// answer for a minute): a burst of new connections to a box's domain
// starts no resolver thread per connection.
struct SharedNames {
  CURLSH* share = nullptr;
  std::mutex mu[CURL_LOCK_DATA_LAST];  // one per kind of shared data

  SharedNames() {
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedNames::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedNames::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedNames*>(self)->mu[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<SharedNames*>(self)->mu[data].unlock(); }
};

CURLSH* Names() {
  // Never destroyed: transfers may still run while the process ends.
  static SharedNames* names = new SharedNames;
  return names->share;
}

}  // namespace

Transfer::Transfer() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  (void)Names();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Transfer::OnSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Transfer::OnTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  // The one connection of the one handle.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
}

Transfer::~Transfer() {
  // The multi handle closes the kept connection (and tells OnSocket while
  // the set is still there).
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (epfd_ >= 0) ::close(epfd_);
}

int Transfer::OnSocket(CURL*, curl_socket_t s, int what, void* self, void*) {
  auto* t = static_cast<Transfer*>(self);
  if (what == CURL_POLL_REMOVE) {
    // Gone already when libcurl closed it first: nothing to take out.
    ::epoll_ctl(t->epfd_, EPOLL_CTL_DEL, s, nullptr);
    return 0;
  }
  epoll_event ev{};
  ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
  ev.data.fd = s;
  if (::epoll_ctl(t->epfd_, EPOLL_CTL_MOD, s, &ev) != 0 && errno == ENOENT)
    ::epoll_ctl(t->epfd_, EPOLL_CTL_ADD, s, &ev);
  return 0;
}

int Transfer::OnTimer(CURLM*, long timeout_ms, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->timer_at_ = timeout_ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

bool Transfer::Finished(CURLcode* result) {
  int queued = 0;
  bool done = false;
  while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
      *result = m->data.result;
      done = true;
    }
  }
  return done;
}

CURLcode Transfer::Perform(Clock::time_point deadline) {
  if (!ok()) return CURLE_FAILED_INIT;
  timer_at_ = Clock::time_point::max();
  // Set again each time: a reset of the easy handle clears it.
  if (CURLSH* names = Names()) curl_easy_setopt(easy_, CURLOPT_SHARE, names);
  // Adding the handle asks for a time-out of 0: the first step runs at once.
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_FAILED_INIT;
  const Clock::time_point backstop = deadline >= Clock::time_point::max() - kBackstop ? deadline : deadline + kBackstop;
  CURLcode result = CURLE_OPERATION_TIMEDOUT;
  int running = 0;
  while (!Finished(&result)) {
    const Clock::time_point now = Clock::now();
    if (timer_at_ <= now) {
      timer_at_ = Clock::time_point::max();  // the call below sets it again when it wants
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      continue;
    }
    if (now >= backstop) break;
    const fiber::Ready ready = fiber::WaitFd(epfd_, fiber::kReadable, std::min(timer_at_, backstop));
    if (ready == fiber::Ready::kFailed) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (ready != fiber::Ready::kReady) continue;
    epoll_event events[kReadyAtOnce];
    const int n = ::epoll_wait(epfd_, events, kReadyAtOnce, 0);
    for (int i = 0; i < n; ++i) {
      const uint32_t e = events[i].events;
      const int mask = ((e & (EPOLLIN | EPOLLHUP)) ? CURL_CSELECT_IN : 0) | ((e & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                       ((e & EPOLLERR) ? CURL_CSELECT_ERR : 0);
      curl_multi_socket_action(multi_, events[i].data.fd, mask, &running);
    }
  }
  // The connection stays in the multi handle's cache for the next exchange.
  curl_multi_remove_handle(multi_, easy_);
  return result;
}

}  // namespace kelmoadmin::platform::httpclient
