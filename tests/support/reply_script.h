// What a fake answers, by key (a box path, a cluster operation or command):
// the replies queued for the key, each used once in order, else the key's
// standing reply, else the default. Any number of threads use it at once.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelmoadmin::testsupport {

template <class Reply>
class ReplyScript {
 public:
  // The reply of the first key in keys that has one (a queued reply is used
  // up); the default when none has.
  Reply Choose(const std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& key : keys) {
      if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
      if (auto s = standing_.find(key); s != standing_.end()) return s->second;
    }
    return default_;
  }

  void SetDefault(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = std::move(reply);
  }
  void On(const std::string& key, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    standing_[key] = std::move(reply);
  }
  void Once(const std::string& key, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_[key].push_back(std::move(reply));
  }
  // Back to a default-made reply for every key.
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = Reply{};
    standing_.clear();
    queued_.clear();
  }

 private:
  std::mutex mu_;
  Reply default_;
  std::map<std::string, Reply> standing_;
  std::map<std::string, std::deque<Reply>> queued_;
};

}  // namespace kelmoadmin::testsupport
