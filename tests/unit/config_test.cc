/*
 * Checks how JSON text becomes a Config record and how a file reaches the global Conf. The first
 * test is a table: a row's text is decoded and the result compared with the built-in record after
 * the row's own edit, or the error is searched for a fragment. The later tests work on files in a
 * temporary directory, with the console log sent to a file there, so that logged lines can be read
 * back. They share the process-wide Conf and logger, so the fixture sets up both before a test and
 * points the logger back at the real output afterwards.
 */
#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "support/config_override.h"

namespace kelmoadmin::config {

// Readable failure output for whole records.
void PrintTo(const Config& c, std::ostream* os) {
  auto list = [&](const auto& v) {
    *os << "[";
    for (const auto& e : v) *os << e << ",";
    *os << "]";
  };
  auto map = [&](const auto& m) {
    if (!m) {
      *os << "none";
      return;
    }
    *os << "{";
    for (const auto& [k, v] : *m) *os << k << ":" << v << ",";
    *os << "}";
  };
  *os << "etcd=";
  list(c.EtcdServer);
  *os << " gate=" << c.GateServer << " mysql=" << c.Mysql.Ip << "/" << c.Mysql.Port << "/" << c.Mysql.User << "/"
      << c.Mysql.Password << " oracle=" << c.Oracle.Host << "/" << c.Oracle.User << "/" << c.Oracle.Password << "/"
      << c.Oracle.Db << " driver=" << c.Driver << " nodeDb=";
  map(c.NodeDb);
  *os << " redis=";
  map(c.Redis);
  *os << " master=" << c.MasterPort << " mcu=" << c.McuRpcPort << " logger=" << c.Logger.LogLevel << "/"
      << c.Logger.PathName << "/" << c.Logger.FileName << "/" << c.Logger.Flag << "/" << c.Logger.StdOut
      << " ns=" << c.Namespace << " account=" << c.InitAccountName << "/" << c.InitAccountPassword
      << " keys=" << c.InitAccessKey << "/" << c.InitSecretKey << " room=" << c.DefaultRoomPassword
      << " res=" << c.ResourceRoot << " rec=";
  list(c.RecordRoots);
  *os << " nets=";
  list(c.InternalNetworks);
  *os << " sites=";
  list(c.AppApiSites);
  *os << " tokens=" << c.MaxTokensPerAccount;
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What a file of "{}" gives.
Config Defaults() {
  // Fields not named here, such as the ports and NodeDb, keep the state of a fresh Config, so the
  // empty-object row also shows that decoding leaves them alone.
  Config c;
  c.Driver = "mysql";
  c.Logger.LogLevel = "release";
  c.Namespace = "nimbo.kelmo";
  c.InitAccountName = "quix";
  // The literals for this password, the secret key and the room password are repeated in the last
  // test, which looks for them in the log; change both places together.
  c.InitAccountPassword = "quix";
  c.InitAccessKey = "yarn_portal";
  c.InitSecretKey = "yarn_hidden";
  c.DefaultRoomPassword = "480917";
  c.ResourceRoot = "/opt/nimbo/resources/";
  c.InternalNetworks = {"127.0.0.0/8", "::1/128", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"};
  c.AppApiSites = {1};
  c.MaxTokensPerAccount = 1000;
  return c;
}

TEST(DecodeConfig, Cases) {
  struct Case {
    const char* name;
    const char* text;
    // Must be callable in a row without an error, even if it changes nothing, because an empty
    // std::function throws when called. Rows with an error may leave it null, as the loop moves on
    // before calling it.
    std::function<void(Config&)> edit;  // applied to Defaults() for the wanted record
    const char* error = nullptr;        // part of the wanted error instead
  };
  // An error names the field by its path in the usual spelling, whatever case the file used: Mysql
  // and PORT are reported as mysql.port, and a list element as etcdServer[0]. Zero is handled in
  // two ways: maxTokensPerAccount takes its default of 1000, while dbSessionWaitMs is refused, as
  // is 600001.
  const Case cases[] = {
      {"empty object", "{}", [](Config&) {}},
      {"bare null", "null", [](Config&) {}},
      {"every key",
       R"({"etcdServer":["10.0.0.5:2379","10.0.0.6:2379"],"gateServer":"g:1",
           "mysql":{"ip":"db","port":"3306","user":"kelmo","password":"pw"},
           "oracle":{"host":"ora","user":"u","password":"op","db":"orcl"},
           "driver":"oracle","nodeDb":{"admin":"kelmo_admin"},
           "redis":{"type":"alone","host":"r:6379","password":"rp"},
           "masterPort":"9051","mcuRpcPort":"9052",
           "logger":{"logLevel":"debug","pathName":"./logs/","fileName":"admin","flag":19,"stdOut":"1"},
           "namespace":"acme.video","initAccountName":"root","initAccountPassword":"s3",
           "initAccessKey":"ak","initSecretKey":"sk","defaultRoomPassword":"000123",
           "resourceRoot":"/srv/res/","recordRoots":["/srv/rec/"],"internalNetworks":["10.1.0.0/16"],
           "appApiSites":[1,7]})",
       [](Config& c) {
         c.EtcdServer = {"10.0.0.5:2379", "10.0.0.6:2379"};
         c.GateServer = "g:1";
         // This list fills the members by position. All four values are texts, so reordering the
         // struct's members would still compile and put them in the wrong places.
         c.Mysql = {"db", "3306", "kelmo", "pw"};
         c.Oracle = {"ora", "u", "op", "orcl"};
         c.Driver = "oracle";
         c.NodeDb = {{{"admin", "kelmo_admin"}}};
         c.Redis = {{{"type", "alone"}, {"host", "r:6379"}, {"password", "rp"}}};
         c.MasterPort = "9051";
         c.McuRpcPort = "9052";
         c.Logger = {"debug", "./logs/", "admin", 19, "1"};
         c.Namespace = "acme.video";
         c.InitAccountName = "root";
         c.InitAccountPassword = "s3";
         c.InitAccessKey = "ak";
         c.InitSecretKey = "sk";
         c.DefaultRoomPassword = "000123";
         c.ResourceRoot = "/srv/res/";
         c.RecordRoots = {"/srv/rec/"};
         c.InternalNetworks = {"10.1.0.0/16"};
         c.AppApiSites = {1, 7};
       }},
      {"record keys in any case",
       R"({"EtcdServer":["e:1"],"MYSQL":{"IP":"db","Password":"pw"},"Logger":{"LOGLEVEL":"Debug","StdOut":"y"},
           "NodeDB":{"admin":"a"},"appapisites":[3]})",
       [](Config& c) {
         c.EtcdServer = {"e:1"};
         c.Mysql.Ip = "db";
         c.Mysql.Password = "pw";
         c.Logger.LogLevel = "Debug";
         c.Logger.StdOut = "y";
         c.NodeDb = {{{"admin", "a"}}};
         // The list in the file replaces the built-in {1} instead of adding to it.
         c.AppApiSites = {3};
       }},
      {"exact key wins over other case", R"({"Driver":"other","driver":"oracle","DRIVER":"x"})",
       [](Config& c) { c.Driver = "oracle"; }},
      {"map keys keep their case", R"({"redis":{"Host":"a","host":"b"},"nodeDb":{}})",
       [](Config& c) {
         // Keys of a map are data, so Host and host stay two entries, unlike the field names of a
         // record.
         c.Redis = {{{"Host", "a"}, {"host", "b"}}};
         // The map type is spelled out so that the field holds an empty map, which is a different
         // record from one where the map is unset.
         c.NodeDb = std::map<std::string, std::string>{};
       }},
      {"ignored and unknown keys", R"({"gateServer":"g","mcuRpcPort":"1","logger":{"flag":-3,"extra":[1]},
           "unknown":{"deep":[1,{"x":null}]},"n":1.5})",
       [](Config& c) {
         c.GateServer = "g";
         c.McuRpcPort = "1";
         c.Logger.Flag = -3;
       }},
      {"nulls change nothing", R"({"etcdServer":null,"mysql":null,"driver":null,"nodeDb":null,"redis":null,
           "logger":{"logLevel":null,"flag":null},"internalNetworks":null,"appApiSites":null,"namespace":null})",
       [](Config&) {}},
      {"null inside a list or map is empty", R"({"etcdServer":["a:1",null],"redis":{"password":null}})",
       [](Config& c) {
         // A null element keeps its place as an empty text, while a null for a whole field leaves
         // the default alone.
         c.EtcdServer = {"a:1", ""};
         c.Redis = {{{"password", ""}}};
       }},
      {"other driver kept as written", R"({"driver":"Oracle"})", [](Config& c) { c.Driver = "Oracle"; }},
      {"empty texts take built-in values", R"({"driver":"","logger":{"logLevel":""},"initSecretKey":""})",
       [](Config&) {}},
      {"lists written empty stay empty", R"({"internalNetworks":[],"appApiSites":[],"etcdServer":[]})",
       [](Config& c) {
         // A list written as [] overrides the default, whereas an empty text falls back to it.
         // etcdServer needs no edit because it is empty by default.
         c.InternalNetworks.clear();
         c.AppApiSites.clear();
       }},
      {"etcdServer as one text", R"({"etcdServer":"127.0.0.1:2379"})", nullptr, "\"etcdServer\""},
      {"number in etcdServer", R"({"etcdServer":[2379]})", nullptr, "\"etcdServer[0]\""},
      {"number inside redis", R"({"redis":{"port":6379}})", nullptr, "\"redis.port\""},
      {"number for a text", R"({"mysql":{"port":3306}})", nullptr, "\"mysql.port\""},
      {"case variant of a wrong type", R"({"Mysql":{"PORT":3306}})", nullptr, "\"mysql.port\""},
      {"text for a record", R"({"mysql":"db:3306"})", nullptr, "\"mysql\""},
      {"list for a map", R"({"nodeDb":["admin"]})", nullptr, "\"nodeDb\""},
      {"text for flag", R"({"logger":{"flag":"3"}})", nullptr, "\"logger.flag\""},
      {"fraction for flag", R"({"logger":{"flag":1.5}})", nullptr, "\"logger.flag\""},
      {"boolean for stdOut", R"({"logger":{"stdOut":true}})", nullptr, "\"logger.stdOut\""},
      {"text in appApiSites", R"({"appApiSites":["1"]})", nullptr, "\"appApiSites[0]\""},
      {"text for internalNetworks", R"({"internalNetworks":"10.0.0.0/8"})", nullptr, "\"internalNetworks\""},
      {"room password not six digits", R"({"defaultRoomPassword":"12345a"})", nullptr, "defaultRoomPassword"},
      {"session wait in range", R"({"dbSessionWaitMs":250})", [](Config& c) { c.DbSessionWaitMs = 250; }},
      {"session wait of zero", R"({"dbSessionWaitMs":0})", nullptr, "\"dbSessionWaitMs\" takes"},
      {"session wait too long", R"({"dbSessionWaitMs":600001})", nullptr, "\"dbSessionWaitMs\" takes"},
      {"session wait as text", R"({"dbSessionWaitMs":"5000"})", nullptr, "\"dbSessionWaitMs\""},
      {"list at top", "[]", nullptr, "an object"},
      {"token bound", R"({"maxTokensPerAccount":50})", [](Config& c) { c.MaxTokensPerAccount = 50; }},
      {"token bound 0 takes the default", R"({"maxTokensPerAccount":0})", [](Config&) {}},
      {"negative token bound", R"({"maxTokensPerAccount":-1})", nullptr, "\"maxTokensPerAccount\" takes a positive"},
      {"not json", "driver=mysql", nullptr, "json: "},
      {"empty file", "", nullptr, "json: "},
      {"trailing text", "{} {}", nullptr, "json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Config> got = DecodeConfig(c.text);
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_THAT(got.error(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    // Starting from the full default record makes the comparison cover the fields a row leaves
    // alone too.
    Config want = Defaults();
    c.edit(want);
    EXPECT_EQ(*got, want);
  }
}

// Captures the console logger's lines in a file.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running in parallel from sharing a directory; a leftover
    // from an earlier process with the same id is removed next.
    dir_ = fs::temp_directory_path() / ("kelmo_config_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // O_APPEND makes a write go to the current end of the file, so after the ftruncate in the last
    // test logging resumes at byte 0 instead of leaving a gap of zero bytes.
    out_fd_ = ::open((dir_ / "stdout").c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    log::SetStdFdsForTest(out_fd_, STDERR_FILENO);
    ASSERT_TRUE(log::Init("debug", "", "", log::kStdLayout, "1").ok());
    *conf_ = Config{};
  }
  void TearDown() override {
    EXPECT_TRUE(log::Init("release", "", "", 0, "").ok());
    // The logger must let go of out_fd_ before it is closed, since a closed descriptor's number
    // can be reused for another file.
    log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);
    ::close(out_fd_);
    fs::remove_all(dir_);
  }
  std::string Logged() const {
    log::Flush();
    std::ifstream in(dir_ / "stdout");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Write(const std::string& text) const {
    const fs::path p = dir_ / "kelmoadmin.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(p) << text;
    return p.string();
  }

  fs::path dir_;
  int out_fd_ = -1;
  testsupport::ConfigOverride conf_;
};

TEST_F(ConfigFileTest, ReadsTheFileIntoConf) {
  const std::string path = Write(R"({"etcdServer":["e:2379"],"logger":{"pathName":"./logs/"}})");
  ASSERT_TRUE(InitConfig(path).ok());
  EXPECT_EQ(Conf.EtcdServer, std::vector<std::string>{"e:2379"});
  EXPECT_EQ(Conf.Logger.PathName, "./logs/");
  EXPECT_EQ(Conf.Logger.LogLevel, "release");
  EXPECT_EQ(Conf.Driver, "mysql");
  EXPECT_THAT(Logged(), HasSubstr("[debug  ] configPath:" + path + "\n"));
}

TEST_F(ConfigFileTest, MissingFileIsAnErrorAndLeavesConfEmpty) {
  const std::string path = (dir_ / "conf" / "kelmoadmin.json").string();
  const Status st = InitConfig(path);
  EXPECT_EQ(st.message(), "open " + path + ": No such file or directory");
  // The comparison is with a bare Config, not Defaults(): a failed read must not fill in built-in
  // values either.
  EXPECT_EQ(Conf, Config{});
  EXPECT_THAT(Logged(), HasSubstr("[error  ] initConfig readFile:open " + path));
}

TEST_F(ConfigFileTest, WrongTypeIsAnErrorAndLeavesConfEmpty) {
  // driver is valid and comes before the faulty field, so the check on Conf below would catch a
  // decoder that stores values there as it goes.
  const Status st = InitConfig(Write(R"({"driver":"oracle","etcdServer":"e:2379"})"));
  EXPECT_THAT(st.message(), HasSubstr("etcdServer"));
  EXPECT_EQ(Conf, Config{});
  EXPECT_THAT(Logged(), HasSubstr("[error  ] initConfig Unmarshal:json: \"etcdServer\""));
}

TEST_F(ConfigFileTest, NamesSecretsLeftAtBuiltInValuesButNotTheirValues) {
  Config c = Defaults();
  LogDefaultSecrets(c);
  const std::string logged = Logged();
  for (const char* name : {"initAccountPassword", "initSecretKey", "defaultRoomPassword"}) {
    EXPECT_THAT(logged, HasSubstr("[release] config: setting \"" + std::string(name) + "\" still has"));
  }
  // The first value is also the built-in account name, so logging that name would fail here as
  // well.
  for (const char* value : {"quix", "yarn_hidden", "480917"}) EXPECT_THAT(logged, ::testing::Not(HasSubstr(value)));

  ASSERT_EQ(::ftruncate(out_fd_, 0), 0);
  c.InitAccountPassword = "a";
  c.InitSecretKey = "b";
  c.DefaultRoomPassword = "123456";
  LogDefaultSecrets(c);
  // The account name and access key still hold built-in values here, yet nothing is logged: the
  // message is for the three secrets only.
  EXPECT_EQ(Logged(), "");
}

}  // namespace
}  // namespace kelmoadmin::config
