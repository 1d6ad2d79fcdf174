// The service binary ends its start with status 1 when the database cannot be
// opened or none is selected.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/service_binary.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the service in a working directory of its own with this configuration.
Outcome Start(const std::string& config) {
  const fs::path bin = kelmoadmin::testsupport::ServiceBinary();
  char tmpl[] = "/tmp/kelmo_start_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "conf");
  std::ofstream(dir / "conf/kelmoadmin.json") << config;
  const std::string cmd = "cd '" + dir.string() + "' && '" + bin.string() + "' 2> err.txt > /dev/null";
  Outcome out;
  const int rc = std::system(cmd.c_str());
  out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(dir / "err.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  out.err = ss.str();
  fs::remove_all(dir);
  return out;
}

TEST(ServiceStart, DatabaseFailuresEndTheStart) {
  const char* cases[] = {
      R"({"driver":"mysql","mysql":{"ip":"127.0.0.1","port":"1","user":"u","password":"secret-pw"},"nodeDb":{"admin":"x"}})",
      R"({"driver":"Oracle","oracle":{"host":"h","user":"u","password":"secret-pw","db":"d"}})",
      R"({"driver":"oracle","oracle":{"host":"h","user":"u","password":"secret-pw","db":"d"}})",
  };
  for (const char* config : cases) {
    Outcome o = Start(config);
    EXPECT_EQ(o.status, 1) << config;
    EXPECT_NE(o.err.find("Init db connect error: "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("secret-pw"), std::string::npos) << o.err;
  }
}

// Without a database name the start ends before any connection, with one
// line that names the setting.
TEST(ServiceStart, NoDatabaseSelectedEndsTheStart) {
  const std::string mysql = R"("mysql":{"ip":"127.0.0.1","port":"1","user":"u","password":"secret-pw"})";
  const char* node_dbs[] = {"", R"(,"nodeDb":{})", R"(,"nodeDb":{"admin":""})", R"(,"nodeDb":{"other":"x"})",
                            R"(,"driver":"mysql","nodeDb":null)"};
  for (const char* node_db : node_dbs) {
    Outcome o = Start("{" + mysql + node_db + "}");
    EXPECT_EQ(o.status, 1) << node_db;
    EXPECT_NE(o.err.find("Init db connect error: no database selected: set \"nodeDb\": {\"admin\": "),
              std::string::npos)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

}  // namespace
