// The debug copy of a command packet must not carry secrets.
#include "api/mcu_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/json/writer.h"

namespace {

using kelmoadmin::api::CommandForLog;
using kelmoadmin::api::PushAddressForLog;
using kelmoadmin::api::UrlForLog;

TEST(CommandForLog, UrlsLoseCredentialsAndQueries) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"rtmp://user:pw@live.example:1935/app/stream?key=secret", "rtmp://live.example:1935/app/stream"},
      {"https://a@host/path#frag", "https://host/path"},
      {"http://host?token=1", "http://host"},
      {"http://h/p/a@b", "http://h/p/a@b"},  // an "@" in the path is no credential
      {"srt://[::1]:9000", "srt://[::1]:9000"},
      {"plain text ?x=1", "plain text ?x=1"},
      {"not a url://x?y", "not a url://x?y"},
      {"://x?y", "://x?y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlForLog(c.in), c.want) << c.in;
}

TEST(CommandForLog, TokensGoAtEveryLevelAndThePacketStaysIntact) {
  auto cmd = boost::json::parse(
                 R"({"rpc_type":"stream_exporter","cmd":"create","token":"t0k","access_token":"a1",)"
                 R"("url":"rtmp://u:p@h/live?auth=z","n":5,)"
                 R"("nested":{"token":"x","list":["http://u@h/?q",1]}})")
                 .as_object();
  const auto before = kelmoadmin::platform::json::Dump(cmd);
  EXPECT_EQ(kelmoadmin::platform::json::Dump(CommandForLog(cmd)),
            R"({"cmd":"create","n":5,"nested":{"list":["http://h/",1]},)"
            R"("rpc_type":"stream_exporter","url":"rtmp://h/live"})");
  EXPECT_EQ(kelmoadmin::platform::json::Dump(cmd), before);
}

TEST(CommandForLog, PushAddressesKeepTheirHostOnly) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"rtmp://user:pw@live.example:1935/app/streamkey?auth=1", "rtmp://live.example:1935"},
      {"http://cdn.example/live/key.m3u8", "http://cdn.example"},
      {"rtmp://live.example", "rtmp://live.example"},
      {"live.example/app/key", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PushAddressForLog(c.in), c.want) << c.in;

  auto cmd = boost::json::parse(R"({"cmd":"c","publish_url":"rtmp://h/app/k1","rtmp_url":"rtmp://h/app/k2",)"
                                R"("hls_url":"http://h/k3.m3u8","push_url":"rtmp://u:p@h:1/a/k4","url":"http://h/p"})")
                 .as_object();
  const std::string logged = kelmoadmin::platform::json::Dump(CommandForLog(cmd));
  EXPECT_EQ(logged, R"({"cmd":"c","hls_url":"http://h","publish_url":"rtmp://h","push_url":"rtmp://h:1",)"
                    R"("rtmp_url":"rtmp://h","url":"http://h/p"})");
  EXPECT_EQ(cmd.at("publish_url").as_string(), "rtmp://h/app/k1");
}

TEST(CommandForLog, NamedMembersGoAtEveryLevel) {
  auto cmd = boost::json::parse(R"({"cmd":"c","url":"rtsp://cam","device_addr":"sip:1@h","token":"t",)"
                                R"("list":[{"url":"x","n":1}],"urls":"kept"})")
                 .as_object();
  const std::string_view unlogged[] = {"url", "device_addr"};
  EXPECT_EQ(kelmoadmin::platform::json::Dump(CommandForLog(cmd, unlogged)),
            R"({"cmd":"c","list":[{"n":1}],"urls":"kept"})");
}

}  // namespace
