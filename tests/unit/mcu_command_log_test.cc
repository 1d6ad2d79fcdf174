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
  auto cmd = boost::json::parse(R"({"rpc_type":"stream_exporter","cmd":"create","token":"t0k","access_token":"a1",)"
                                R"("url":"rtmp://u:p@h/live?auth=z","n":5,)"
                                R"("nested":{"token":"x","list":["http://u@h/?q",1]}})")
                 .as_object();
  const auto before = kelmoadmin::platform::json::Dump(cmd);
  EXPECT_EQ(kelmoadmin::platform::json::Dump(CommandForLog(cmd)),
            R"({"cmd":"create","n":5,"nested":{"list":["http://h/",1]},"rpc_type":"stream_exporter"})");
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
                    R"("rtmp_url":"rtmp://h"})");
  EXPECT_EQ(cmd.at("publish_url").as_string(), "rtmp://h/app/k1");
}

TEST(CommandForLog, NamedMembersGoAtEveryLevel) {
  auto cmd = boost::json::parse(R"({"cmd":"c","note":"x","token":"t","list":[{"note":"y","n":1}],"notes":"kept"})")
                 .as_object();
  const std::string_view unlogged[] = {"note"};
  EXPECT_EQ(kelmoadmin::platform::json::Dump(CommandForLog(cmd, unlogged)),
            R"({"cmd":"c","list":[{"n":1}],"notes":"kept"})");
}

// The rule holds without any name given, at every depth, inside texts that
// hold JSON, and whatever the spelling of a name.
TEST(CommandForLog, TokensAddressesAndStreamUrlsGoWhereverTheyStand) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      // Tokens, by any name that holds the word.
      {R"({"accessToken":"a","room_token":"b","Token":"c","n":1})", R"({"n":1})"},
      // Device and invitation addresses, by name and by scheme.
      {R"({"device_addr":"x","inviteAddr":"y","addr":"z","uri":"w","sip_address":"v","n":1})", R"({"n":1})"},
      {R"({"callee":"sip:911@pbx","line":"pstn:5550100","t":"tel:+1","h":"H323:room","n":"plain"})",
       R"({"n":"plain"})"},
      // Stream URLs, by name and by scheme; http links keep their path.
      {R"({"url":"http://h/p","stream_url":"http://h/s","playUrls":["http://h/a"],"src":"rtsp://cam/1",)"
       R"("list":["srt://h:9000","rtmp://h/app/k","http://u@h/doc?q"]})",
       R"({"list":["http://h/doc"],"playUrls":[]})"},
      // Push addresses by any spelling, down to the host, in lists and objects too.
      {R"({"pushUrl":"rtmp://h/app/k1","PUBLISH-URL":["rtmp://h/app/k2"],"rtmp_url":{"main":"rtmp://h:1/a/k3"}})",
       R"({"PUBLISH-URL":["rtmp://h"],"pushUrl":"rtmp://h","rtmp_url":{"main":"rtmp://h:1"}})"},
      // A member whose name says nothing keeps the rule of the member it sits in.
      {R"({"urls":{"main":"http://h/k","n":2},"devices":[{"device_addr":"sip:1@h","state":1}]})",
       R"({"devices":[{"state":1}],"urls":{"n":2}})"},
      // JSON held in a text, at any depth and after blanks, is copied by the same rule.
      {R"({"play_urls":" {\"publish_url\":\"rtmp://h/live/k\",\"hls_url\":\"http://cdn/k.m3u8\",\"url\":\"x\"}",)"
       R"("list":["[{\"token\":\"t\",\"info\":\"{\\\"invite_addr\\\":\\\"h323:x\\\",\\\"n\\\":1}\"}]"]})",
       R"({"list":["[{\"info\":\"{\\\"n\\\":1}\"}]"],)"
       R"("play_urls":"{\"hls_url\":\"http://cdn\",\"publish_url\":\"rtmp://h\"}"})"},
  };
  for (const auto& c : cases) {
    const auto cmd = boost::json::parse(c.in).as_object();
    EXPECT_EQ(kelmoadmin::platform::json::Dump(CommandForLog(cmd)), c.want) << c.in;
  }
}

}  // namespace
