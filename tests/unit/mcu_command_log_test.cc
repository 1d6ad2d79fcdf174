// The debug copy of a command packet must not carry secrets.
#include "api/mcu_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/json/writer.h"

namespace {

using kelmoadmin::api::CommandForLog;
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

}  // namespace
