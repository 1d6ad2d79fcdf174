#include "api/mcu_server.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include <boost/json.hpp>

#include "api/cluster/cluster.h"
#include "common/util.h"
#include "log/log.h"
#include "platform/json/kind_name.h"
#include "platform/json/writer.h"

namespace kelmoadmin::api {

namespace {

constexpr const char* kShutdown = "service connect shutdown.";
constexpr const char* kUnmarshalError = "error unmarsha1 GetRoomUser result:";

// The system's random bytes fetched a block at a time per thread: one
// getrandom call serves many request ids instead of one each.
class BufferedSystemRandom final : public common::RandomSource {
 public:
  void Read(std::span<std::uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      if (pos_ == buf_.size()) {
        common::SystemRandom().Read(buf_);
        pos_ = 0;
      }
      size_t n = std::min(out.size() - done, buf_.size() - pos_);
      std::memcpy(out.data() + done, buf_.data() + pos_, n);
      pos_ += n;
      done += n;
    }
  }

 private:
  std::array<std::uint8_t, 256> buf_{};
  size_t pos_ = buf_.size();
};

// A request id: uniform over every 32-bit pattern, so half of them are negative.
int32_t NewRequestId() {
  thread_local BufferedSystemRandom source;
  auto n = common::RandInt64(0, int64_t{1} << 32, source);
  return static_cast<int32_t>(static_cast<uint32_t>(n));
}

boost::json::value Parse(const std::string& text, boost::system::error_code& ec) {
  boost::json::parse_options opts;
  opts.allow_invalid_utf8 = true;  // replaced when written out again
  return boost::json::parse(text, ec, {}, opts);
}

// The answer as an object; JSON null reads as an empty object.
std::optional<boost::json::object> DecodeObject(const std::string& text, std::string* err) {
  boost::system::error_code ec;
  boost::json::value v = Parse(text, ec);
  if (ec) {
    *err = ec.message();
    return std::nullopt;
  }
  if (v.is_null()) return boost::json::object{};
  if (!v.is_object()) {
    *err = std::string("cannot decode ") + platform::json::KindName(v.kind()) + " as an object";
    return std::nullopt;
  }
  return std::move(v.get_object());
}

// The answer as a list whose elements are objects (or null).
std::optional<boost::json::array> DecodeObjectList(const std::string& text) {
  boost::system::error_code ec;
  boost::json::value v = Parse(text, ec);
  if (ec || !v.is_array()) return std::nullopt;
  for (const auto& e : v.get_array()) {
    if (!e.is_object() && !e.is_null()) return std::nullopt;
  }
  return std::move(v.get_array());
}

// The type of a JSON value as the peers' logs name it.
const char* TypeName(const boost::json::value* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  switch (v->kind()) {
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "[]interface {}";
    case boost::json::kind::object:
      return "map[string]interface {}";
    default:
      return "float64";
  }
}

// True when "ret" is the number 0 or is not a number at all (logged).
bool RetSucceeded(const boost::json::object& res) {
  const boost::json::value* ret = res.if_contains("ret");
  double taken = 0;
  if (ret != nullptr && ret->is_number()) {
    taken = ret->to_number<double>();
  } else {
    log::Error("error assert ret:", std::string(TypeName(ret)));
  }
  return taken == 0;
}

std::string MsgText(const boost::json::object& res) {
  const boost::json::value* msg = res.if_contains("msg");
  if (msg != nullptr && msg->is_string()) return std::string(msg->get_string());
  return "";
}

std::string AnswerForLog(const std::string& text, std::span<const std::string_view> unlogged);

// Steps shared by the room methods; *call_failed and *empty tell the two
// outcomes the methods treat apart.
struct RoomAnswer {
  bool call_failed = false;
  bool empty = false;
  std::optional<boost::json::object> object;  // unset when not a JSON object
};

RoomAnswer Decode(const Result<::proto::CommonResponse>& rsp, const char* failure_text) {
  RoomAnswer a;
  if (!rsp.ok()) {
    log::Error(failure_text, rsp.error());
    a.call_failed = true;
    return a;
  }
  const std::string& text = rsp->result();
  if (text.empty()) {
    a.empty = true;
    return a;
  }
  if (log::detail::min_level.load(std::memory_order_relaxed) <= log::kDebugLevel) {
    log::Debug("result:%s", AnswerForLog(text, {}));
  }
  std::string err;
  a.object = DecodeObject(text, &err);
  if (!a.object) log::Error(kUnmarshalError, err);
  return a;
}

bool IsUrlSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

using Unlogged = std::span<const std::string_view>;

// What a value is in a log copy, from the name of the member it sits in
// (a name that says nothing keeps what the enclosing member said) and from
// what it says itself.
enum class Shown {
  kPlain,    // texts as URLs without credentials and query
  kPush,     // push addresses: scheme and host only, the path names the stream key
  kStream,   // stream URLs: left out
  kLeftOut,  // tokens, device and invitation addresses: left out, whatever they hold
};

// A member name in lower case without "_" and "-", so that "push_url",
// "pushUrl" and "PUSH-URL" read alike.
std::string Folded(std::string_view key) {
  std::string out;
  for (char ch : key) {
    if (ch == '_' || ch == '-') continue;
    out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
  }
  return out;
}

Shown ShownByName(std::string_view key, Unlogged unlogged) {
  if (std::find(unlogged.begin(), unlogged.end(), key) != unlogged.end()) return Shown::kLeftOut;
  const std::string k = Folded(key);
  if (k.find("token") != std::string::npos) return Shown::kLeftOut;
  for (std::string_view end : {"addr", "address", "uri", "uris"})
    if (k.ends_with(end)) return Shown::kLeftOut;
  for (std::string_view push : {"publishurl", "pushurl", "rtmpurl", "hlsurl", "liverstreamurl"})
    if (k == push) return Shown::kPush;
  if (k.ends_with("url") || k.ends_with("urls")) return Shown::kStream;
  return Shown::kPlain;
}

// Whether a text names a stream or a device by its scheme ("rtsp://cam",
// "sip:911@pbx"): such a text is left out wherever it stands.
bool IsStreamOrDeviceAddress(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = Folded(text.substr(0, colon));
  for (std::string_view s : {"rtmp", "rtmps", "rtmpt", "rtmpe", "rtsp", "rtsps", "rtspu", "srt", "rtp", "udp", "sip",
                             "sips", "h323", "pstn", "tel", "webrtc"})
    if (scheme == s) return true;
  return false;
}

// A text that holds a JSON document (the boxes' "play_urls", say).
std::optional<boost::json::value> JsonInText(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value inner = Parse(std::string(text), ec);
  if (ec || !inner.is_structured()) return std::nullopt;
  return inner;
}

std::optional<boost::json::value> ValueForLog(const boost::json::value& v, Shown shown, Unlogged unlogged);

boost::json::object ObjectForLog(const boost::json::object& o, Shown shown, Unlogged unlogged) {
  boost::json::object out;
  for (const auto& kv : o) {
    const Shown by_name = ShownByName(kv.key(), unlogged);
    const Shown member = by_name == Shown::kPlain ? shown : by_name;
    if (member == Shown::kLeftOut) continue;
    if (auto copy = ValueForLog(kv.value(), member, unlogged)) out[kv.key()] = std::move(*copy);
  }
  return out;
}

// The copy of one value, or nothing when it is left out.
std::optional<boost::json::value> ValueForLog(const boost::json::value& v, Shown shown, Unlogged unlogged) {
  switch (v.kind()) {
    case boost::json::kind::string: {
      const std::string text(v.get_string());
      // A JSON document in a text is copied by the same rule, member by member.
      if (auto inner = JsonInText(text)) {
        auto copy = ValueForLog(*inner, shown, unlogged);
        return boost::json::value(copy ? platform::json::Dump(*copy) : std::string());
      }
      switch (shown) {
        case Shown::kPush:
          return boost::json::value(PushAddressForLog(text));
        case Shown::kStream:
        case Shown::kLeftOut:
          return std::nullopt;
        case Shown::kPlain:
          break;
      }
      if (IsStreamOrDeviceAddress(text)) return std::nullopt;
      return boost::json::value(UrlForLog(text));
    }
    case boost::json::kind::object:
      return ObjectForLog(v.get_object(), shown, unlogged);
    case boost::json::kind::array: {
      boost::json::array out;
      for (const auto& e : v.get_array())
        if (auto copy = ValueForLog(e, shown, unlogged)) out.push_back(std::move(*copy));
      return out;
    }
    default:
      return v;
  }
}

// The copy of an answer text for the log: by the rule of the commands' copies
// when it is JSON, else only its length (it may be anything the box sent).
std::string AnswerForLog(const std::string& text, Unlogged unlogged) {
  boost::system::error_code ec;
  boost::json::value answer = Parse(text, ec);
  if (ec) return log::CutNote(text.size());
  auto copy = ValueForLog(answer, Shown::kPlain, unlogged);
  return copy ? platform::json::Dump(*copy) : std::string();
}

}  // namespace

std::string UrlForLog(const std::string& text) {
  auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return text;
  if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return text;
  for (size_t i = 0; i < sep; ++i) {
    if (!IsUrlSchemeChar(text[i])) return text;
  }
  size_t auth_begin = sep + 3;
  size_t auth_end = text.find_first_of("/?#", auth_begin);
  if (auth_end == std::string::npos) auth_end = text.size();
  std::string authority = text.substr(auth_begin, auth_end - auth_begin);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string rest = text.substr(auth_end);
  if (auto q = rest.find_first_of("?#"); q != std::string::npos) rest.erase(q);
  return text.substr(0, auth_begin) + authority + rest;
}

std::string PushAddressForLog(const std::string& text) {
  const std::string url = UrlForLog(text);  // without credentials, query and fragment
  const auto sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return "";
  return url.substr(0, url.find('/', sep + 3));
}

boost::json::object CommandForLog(const boost::json::object& cmd, Unlogged unlogged) {
  return ObjectForLog(cmd, Shown::kPlain, unlogged);
}

std::optional<boost::json::object> McuServer::RoomHaveHost(const std::string& roomId,
                                                           const std::string& boxCode) const {
  auto rsp = cluster::RoomHaveHost(NewRequestId(), "", boxCode, roomId, client_);
  RoomAnswer a = Decode(rsp, "error RoomHaveHost response:");
  if (a.call_failed) return std::nullopt;
  if (a.empty) return boost::json::object{};
  return std::move(a.object);
}

std::optional<boost::json::object> McuServer::GetRoomUsers(const std::string& siteId, const std::string& boxCode,
                                                           const std::string& roomId) const {
  auto rsp = cluster::GetRoomUserList(NewRequestId(), siteId, boxCode, roomId, client_);
  RoomAnswer a = Decode(rsp, "error GetRoomUser response:");
  if (a.call_failed || a.empty || !a.object) return std::nullopt;
  if (!RetSucceeded(*a.object)) return std::nullopt;
  return std::move(a.object);
}

Status McuServer::CloseRoom(const std::string& roomId, const std::string& siteId, const std::string& boxCode) const {
  auto rsp = cluster::CloseRoom(NewRequestId(), siteId, boxCode, roomId, client_);
  RoomAnswer a = Decode(rsp, "error GetRoomUser response:");
  if (a.call_failed || a.empty) return Status::Error(kShutdown);
  if (!a.object) return Status::Ok();
  if (!RetSucceeded(*a.object)) return Status::Error(MsgText(*a.object));
  return Status::Ok();
}

Status McuServer::KickRoomUser(const std::string& roomId, const std::string& siteId, const std::string& boxCode,
                               const std::string& userId) const {
  auto rsp = cluster::KickUser(NewRequestId(), siteId, boxCode, roomId, userId, client_);
  RoomAnswer a = Decode(rsp, "error GetRoomUser response:");
  // A removal that never reached the cluster service must not read as done.
  if (a.call_failed || a.empty) return Status::Error(kShutdown);
  if (!a.object) return Status::Ok();
  if (!RetSucceeded(*a.object)) return Status::Error(MsgText(*a.object));
  return Status::Ok();
}

std::optional<boost::json::object> McuServer::CommonUseRequest(const std::string& siteId, const std::string& boxCode,
                                                               const boost::json::object& cmd,
                                                               Unlogged unlogged) const {
  boost::json::object res;
  const int32_t id = NewRequestId();
  const std::string req = platform::json::Dump(cmd);
  // The safe copy costs a second encoding; make it only when a debug line is written.
  const bool debug = log::detail::min_level.load(std::memory_order_relaxed) <= log::kDebugLevel;
  if (debug) {
    log::Debug("siteId\xEF\xBC\x9A%s, boxCode:%s", siteId, boxCode, platform::json::Dump(CommandForLog(cmd, unlogged)));
  }

  auto rsp = cluster::CommonUseRequest(id, siteId, boxCode, req, client_);
  if (!rsp.ok()) {
    log::Error("error CommonUseRequest response:", rsp.error());
    return std::nullopt;
  }
  const std::string& text = rsp->result();
  if (text.empty()) return std::nullopt;
  // The box may echo what it was sent (the caller's token, push addresses):
  // the answer is copied under the rule of the command's copy.
  if (debug) log::Debug("CommonUseRequest result:%s", AnswerForLog(text, unlogged));

  std::string err;
  auto object = DecodeObject(text, &err);
  if (!object) {
    log::Error(kUnmarshalError, err);
    auto list = DecodeObjectList(text);
    if (!list) return std::nullopt;
    res["res"] = std::move(*list);
    return res;
  }
  if (!RetSucceeded(*object)) return std::nullopt;
  return object;
}

}  // namespace kelmoadmin::api
