// A slow but steady upload to the service binary: 6 MiB through
// "/kelmoadmin/uploadfile" at 96 KiB/s takes about 64 s, longer than the
// 60 s time limit, which runs from the last byte received and so never
// passes while the bytes keep coming. The upload is answered and the file
// stored whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <boost/json/parse.hpp>

#include "support/http_fixture.h"
#include "support/mysql_database.h"
#include "support/redis_procs.h"
#include "support/service_binary.h"
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;

TEST(SlowUpload, SteadyUploadLongerThanTheTimeLimitIsStoredWhole) {
  testsupport::TempDatabase db("slowupload");
  testsupport::TempDir root;
  const auto& srv = db.server();
  testsupport::ServiceProcess service(
      R"({"mysql": {"ip": ")" + srv.host + R"(", "port": ")" + srv.port + R"(", "user": ")" + srv.user +
      R"(", "password": ")" + srv.password + R"("}, "nodeDb": {"admin": ")" + db.name() +
      R"("}, "redis": {"type": "alone", "host": ")" + testsupport::RedisAddr() + R"("}, "etcdServer": [")" +
      testsupport::EtcdAddr() + R"("], "namespace": "slowupload", "resourceRoot": ")" + root.path() + R"(/"})");
  ASSERT_TRUE(service.WaitServing(60)) << service.Output();

  std::string content(6 << 20, '\0');
  std::mt19937 random(38);
  for (char& c : content) c = static_cast<char>(random());
  const std::string boundary = "slowuploadboundary";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"slow.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           content + "\r\n--" + boundary + "--\r\n";
  testsupport::RawConnection conn(static_cast<uint16_t>(service.port()));
  ASSERT_TRUE(
      conn.Send("POST /kelmoadmin/uploadfile HTTP/1.1\r\nHost: test.local:9050\r\nOriginscheme: http\r\n"
                "Content-Type: multipart/form-data; boundary=" +
                boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  // 12 KiB every 125 ms, on a fixed schedule.
  constexpr size_t kPiece = 12 << 10;
  auto next = std::chrono::steady_clock::now();
  for (size_t at = 0; at < body.size(); at += kPiece) {
    std::this_thread::sleep_until(next);
    next += 125ms;
    ASSERT_TRUE(conn.Send(std::string_view(body).substr(at, kPiece))) << "cut after " << at << " bytes\n"
                                                                      << service.Output();
  }

  auto r = conn.Read(false, 60s);
  ASSERT_EQ(r.status, 200) << service.Output();
  auto answer = boost::json::parse(r.body);
  EXPECT_EQ(answer.at("ret"), 0) << r.body;
  const std::string stored = root.path() + "/slow.bin";
  EXPECT_TRUE(std::string(answer.at("download_url").as_string()).ends_with("slow.bin")) << r.body;
  EXPECT_EQ(std::filesystem::file_size(stored), content.size());
  EXPECT_TRUE(testsupport::ReadTextFile(stored) == content) << "the stored file differs";
}

}  // namespace
}  // namespace kelmoadmin
