// Who may upload a file: a source inside "internalNetworks" (the platform's
// own services) or the holder of a console session, the session id in the
// query or in the form as every console route takes it. Anyone else is
// answered 10302 in the upload answer, and nothing is stored or copied to a
// box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fmt/format.h>

#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;
using testsupport::Params;

// Posts one multipart upload per table row and checks the reply, the stored file and the traffic
// at a fake box together. Form builds the body around this boundary, and the request's content
// type has to name the same one. Sites, users and sessions are seeded first, because the rows copy
// the session ids. Two requests whose body is no multipart form follow the table, to show which
// check comes first.
constexpr const char* kBoundary = "upload-rights-boundary";

// Puts the fields before the file part and derives the content from the name: "upload-7.txt"
// carries "content of upload-7.txt". Names go in unescaped, so they must hold no quote or line
// break.
std::string Form(const std::string& file_name, const Params& fields) {
  std::string b;
  for (const auto& [k, v] : fields)
    b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
       "\"\r\nContent-Type: application/octet-stream\r\n\r\ncontent of " + file_name + "\r\n";
  return b + "--" + kBoundary + "--\r\n";
}

class UploadRights : public testsupport::HandlerSuite {};

TEST_F(UploadRights, OnlyInternalSourcesAndConsoleSessionsUpload) {
  testsupport::FakeBox box;
  ASSERT_TRUE(box.Start().ok());
  SeedSite(1, 0);
  SeedSite(3);
  SeedBox(1, "root-box", box);
  // The role value separates the rows: 1 is refused, while 2, 16 and, for the user of site 1, 8
  // may upload.
  const std::string plain = Login(SeedUser(3, "plain@example.com", 1));
  const std::string admin = Login(SeedUser(3, "admin@example.com", 2));
  const std::string conference = Login(SeedUser(3, "conference@example.com", 16));
  const std::string platform = Login(SeedUser(1, "root@example.com", 8));
  // Role 2 is enough for a real user, so the zero id is what gets this session refused.
  const std::string no_user = SessionWithText(R"({"id":0,"site_id":3,"is_company_admin":2})");
  const std::string text_roles = SessionWithText(R"({"id":9,"site_id":3,"is_company_admin":"2"})");

  // Both are loopback addresses, but the rows need the configured networks to cover the first
  // alone; a range over the whole loopback block would let the refused rows through.
  const char* inside = "127.0.0.1";
  const char* outside = "127.0.0.2";
  const struct {
    const char* caller;
    const char* source;
    Params query, form;
    bool allowed;
  } rows[] = {
      {"anyone outside", outside, {}, {}, false},
      {"a plain user", outside, {{"session_id", plain}}, {}, false},
      {"a plain user, in the form", outside, {}, {{"session_id", plain}}, false},
      {"a session that is gone", outside, {{"session_id", "0123456789abcdef0123456789abcdef"}}, {}, false},
      {"a session without a user", outside, {{"session_id", no_user}}, {}, false},
      {"roles that are no number", outside, {{"session_id", text_roles}}, {}, false},
      {"the platform's own network", inside, {}, {}, true},
      {"an administrator", outside, {{"session_id", admin}}, {}, true},
      {"an administrator, in the form", outside, {}, {{"session_id", admin}}, true},
      {"a conference administrator", outside, {{"session_id", conference}}, {}, true},
      {"a platform administrator", outside, {{"session_id", platform}}, {}, true},
  };
  const fs::path root = TempDir() / "resources";
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caller);
    const std::string name = "upload-" + std::to_string(++n) + ".txt";
    // The box serves the whole table; without this, counts would add up from row to row.
    box.ClearRequests();
    std::string target = "/kelmoadmin/uploadfile";
    if (!row.query.empty()) target += fmt::format("?{}", testsupport::EncodeParams(row.query));
    auto r = Send(testsupport::Post(target, std::string("multipart/form-data; boundary=") + kBoundary,
                                    Form(name, row.form), "Originscheme: http\r\n"),
                  row.source);
    // A refusal also comes with HTTP status 200, so the outcome shows just in the body.
    ASSERT_EQ(r.status, 200) << r.body;
    if (row.allowed) {
      EXPECT_EQ(r.Ret(), 0) << r.body;
      // A missing file leaves the stream empty, so the comparison below covers existence too.
      std::ifstream in(root / name);
      std::stringstream content;
      content << in.rdbuf();
      EXPECT_EQ(content.str(), "content of " + name);
      EXPECT_EQ(box.RequestCount("/uploadfile"), 1u);
    } else {
      EXPECT_EQ(r.body, R"({"msg":"no  access rights","ret":10302})");
      EXPECT_FALSE(fs::exists(root / name));
      EXPECT_EQ(box.RequestCount(), 0u);
    }
  }
  // A form that cannot be read, from outside without rights: the refusal
  // comes first; with rights, the form's own error.
  auto bad = Send(testsupport::Post("/kelmoadmin/uploadfile", "text/plain", "hello"), outside);
  EXPECT_EQ(bad.body, R"({"msg":"no  access rights","ret":10302})");
  auto bad_admin =
      Send(testsupport::Post("/kelmoadmin/uploadfile?session_id=" + admin, "text/plain", "hello"), outside);
  EXPECT_EQ(bad_admin.Ret(), 10913) << bad_admin.body;
}

}  // namespace
}  // namespace kelmoadmin
