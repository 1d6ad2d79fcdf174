/*
 * Reads the JSON configuration file into a Config and keeps the process-wide one. InitConfig reads
 * the file, DecodeConfig turns the text into a new Config, and only a complete success replaces
 * g_conf, which the rest of the program reads through Conf. The decoders work on one member each,
 * leave the target as it is when the member is missing or null, and return a Status that names the
 * member's path. List defaults are therefore set before decoding, while text defaults fill
 * whatever is still empty afterwards. The logging functions at the end report on a Config that is
 * already decoded.
 */
#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "log/log.h"
#include "platform/json/field_lookup.h"

namespace kelmoadmin::config {

namespace {

namespace bj = boost::json;
using platform::json::FindField;

// The single configuration object. Conf and MutableConf both refer to it, so its address stays the
// same when InitConfig loads new content.
Config g_conf;

std::string KindName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "a boolean";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_:
      return "a number";
    case bj::kind::string:
      return "a text";
    case bj::kind::array:
      return "a list";
    case bj::kind::object:
      return "an object";
  }
  return "a value";
}

// The path names the member from the top of the file. With {"mysql": {"port": 3306}} the text is:
// json: "mysql.port" takes a text, not a number. Ports are texts here and need quotes in the file.
Status WrongType(const std::string& path, std::string_view want, const bj::value& got) {
  return Status::Error("json: \"" + path + "\" takes " + std::string(want) + ", not " + KindName(got));
}

// Each decoder leaves its target alone for a missing member or null.

Status DecodeText(const bj::value* v, const std::string& path, std::string& out) {
  if (!v || v->is_null()) return Status::Ok();
  if (!v->is_string()) return WrongType(path, "a text", *v);
  out = std::string(v->get_string());
  return Status::Ok();
}

Status DecodeInt(const bj::value* v, const std::string& path, int64_t& out) {
  if (!v || v->is_null()) return Status::Ok();
  if (v->is_int64()) {
    out = v->get_int64();
  } else if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    // Any number that gets past this branch is refused, and that includes 1.0 and 1e3, which the
    // parser stores as floating point although their values are whole.
    out = static_cast<int64_t>(v->get_uint64());
  } else if (v->is_number()) {
    return Status::Error("json: \"" + path + "\" takes an integer, not a fraction or an out-of-range number");
  } else {
    return WrongType(path, "an integer", *v);
  }
  return Status::Ok();
}

// A null element is the element's empty value, as the platform's decoder has it.
Status DecodeTextList(const bj::value* v, const std::string& path, std::vector<std::string>& out) {
  if (!v || v->is_null()) return Status::Ok();
  if (!v->is_array()) return WrongType(path, "a list of texts", *v);
  // The list is built apart and moved into out at the end, so an error in the middle leaves out
  // untouched. A list from the file replaces the earlier content rather than adding to it, and []
  // empties it.
  std::vector<std::string> list;
  const bj::array& arr = v->get_array();
  for (size_t i = 0; i < arr.size(); ++i) {
    // The element is added before it is decoded, so a null leaves it empty: ["a", null] gives "a"
    // and an empty text. Positions in error paths start at 0, as in "etcdServer[1]".
    list.emplace_back();
    if (Status st = DecodeText(&arr[i], path + "[" + std::to_string(i) + "]", list.back()); !st.ok()) {
      return st;
    }
  }
  out = std::move(list);
  return Status::Ok();
}

Status DecodeIntList(const bj::value* v, const std::string& path, std::vector<int64_t>& out) {
  if (!v || v->is_null()) return Status::Ok();
  if (!v->is_array()) return WrongType(path, "a list of integers", *v);
  std::vector<int64_t> list;
  const bj::array& arr = v->get_array();
  for (size_t i = 0; i < arr.size(); ++i) {
    // A null element keeps this 0, as DecodeInt does not touch its target then.
    list.push_back(0);
    if (Status st = DecodeInt(&arr[i], path + "[" + std::to_string(i) + "]", list.back()); !st.ok()) {
      return st;
    }
  }
  out = std::move(list);
  return Status::Ok();
}

// Map keys are taken exactly as written.
Status DecodeTextMap(const bj::value* v, const std::string& path,
                     std::optional<std::map<std::string, std::string>>& out) {
  // A missing or null member leaves the optional as it was, whereas {} gives it an empty map, so
  // callers can tell the two apart.
  if (!v || v->is_null()) return Status::Ok();
  if (!v->is_object()) return WrongType(path, "an object of texts", *v);
  std::map<std::string, std::string> map;
  for (const auto& member : v->get_object()) {
    std::string key(member.key());
    // The slot exists before its value is decoded, so a key whose value is null is kept with an
    // empty text.
    std::string& slot = map[key];
    if (Status st = DecodeText(&member.value(), path + "." + key, slot); !st.ok()) return st;
  }
  out = std::move(map);
  return Status::Ok();
}

// By the time this runs, all the decoders in the braced list have run, from left to right, even
// those after a failure. It picks the first error in that order; the partly filled Config is for
// the caller to drop.
Status FirstError(std::initializer_list<Status> list) {
  for (const Status& st : list) {
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

using TextFields = std::initializer_list<std::pair<std::string_view, std::string*>>;

// The prefix goes only into error paths, for example "mysql."; it is empty for members at the top
// level. Decoding stops at the first wrong field.
Status DecodeTexts(const bj::object& obj, const std::string& prefix, TextFields fields) {
  for (const auto& [key, target] : fields) {
    if (Status st = DecodeText(FindField(obj, key), prefix + std::string(key), *target); !st.ok()) return st;
  }
  return Status::Ok();
}

// The text fields of the record under `key`; `found` gets the record's object,
// or null when the member is absent or null.
Status DecodeRecord(const bj::object& root, std::string_view key, TextFields fields,
                    const bj::object** found = nullptr) {
  // Cleared first, so that each early return below leaves the caller with null and not with an old
  // pointer.
  if (found) *found = nullptr;
  const bj::value* v = FindField(root, key);
  if (!v || v->is_null()) return Status::Ok();
  if (!v->is_object()) return WrongType(std::string(key), "an object", *v);
  // Points into the parsed document and is valid only as long as that document lives. It is set
  // before the fields are decoded, so the caller must look at the status first.
  if (found) *found = &v->get_object();
  return DecodeTexts(v->get_object(), std::string(key) + ".", fields);
}

Status DecodeRecords(const bj::object& root, Config& c) {
  // The logger record has one field that is not a text. DecodeRecord hands back its object here,
  // so that "flag" can be read after the text fields.
  const bj::object* logger = nullptr;
  Status st = FirstError({
      DecodeRecord(
          root, "mysql",
          {{"ip", &c.Mysql.Ip}, {"port", &c.Mysql.Port}, {"user", &c.Mysql.User}, {"password", &c.Mysql.Password}}),
      DecodeRecord(
          root, "oracle",
          {{"host", &c.Oracle.Host}, {"user", &c.Oracle.User}, {"password", &c.Oracle.Password}, {"db", &c.Oracle.Db}}),
      DecodeRecord(root, "logger",
                   {{"logLevel", &c.Logger.LogLevel},
                    {"pathName", &c.Logger.PathName},
                    {"fileName", &c.Logger.FileName},
                    {"stdOut", &c.Logger.StdOut}},
                   &logger),
  });
  // Without a logger record there is no flag to read, and st is then the success of the records
  // above.
  if (!st.ok() || !logger) return st;
  return DecodeInt(FindField(*logger, "flag"), "logger.flag", c.Logger.Flag);
}

// Cannot tell a missing member from one written as "", so both end up with the built-in value.
void DefaultIfEmpty(std::string& field, std::string_view value) {
  if (field.empty()) field = value;
}

// Compares with the characters themselves, so the result does not depend on the locale.
bool SixDigits(std::string_view s) {
  if (s.size() != 6) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace

// A reference and not a copy: code that reads through it sees the new values after InitConfig.
// Before that it shows a Config's initial values, without the defaults that DecodeConfig fills in.
const Config& Conf = g_conf;

Config& MutableConf() { return g_conf; }

// DecodeConfig puts these in before it reads the file. A list in the file replaces them all, so it
// has to repeat those that should stay.
std::vector<std::string> DefaultInternalNetworks() {
  return {"127.0.0.0/8", "::1/128", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"};
}

std::vector<int64_t> DefaultAppApiSites() { return {1}; }

std::shared_ptr<const common::NetworkList> InternalNetworks(const std::vector<std::string>& cidrs) {
  std::vector<std::string> bad;
  auto list = std::make_shared<const common::NetworkList>(common::NetworkList::Parse(cidrs, &bad));
  for (const auto& e : bad) log::Error("error internalNetworks:%s", e);
  return list;
}

Result<Config> DecodeConfig(std::string_view text) {
  boost::system::error_code ec;
  const bj::value root = bj::parse(text, ec);
  if (ec) return Result<Config>::Error("json: " + ec.message());

  Config c;
  // Set before decoding, because an empty list from the file is a valid choice and must not be
  // taken for a missing one.
  c.InternalNetworks = DefaultInternalNetworks();
  c.AppApiSites = DefaultAppApiSites();
  if (root.is_object()) {
    const bj::object& obj = root.get_object();
    Status st = FirstError({
        DecodeTextList(FindField(obj, "etcdServer"), "etcdServer", c.EtcdServer),
        DecodeTexts(obj, "",
                    {{"gateServer", &c.GateServer},
                     {"driver", &c.Driver},
                     {"masterPort", &c.MasterPort},
                     {"mcuRpcPort", &c.McuRpcPort},
                     {"namespace", &c.Namespace},
                     {"initAccountName", &c.InitAccountName},
                     {"initAccountPassword", &c.InitAccountPassword},
                     {"initAccessKey", &c.InitAccessKey},
                     {"initSecretKey", &c.InitSecretKey},
                     {"defaultRoomPassword", &c.DefaultRoomPassword},
                     {"resourceRoot", &c.ResourceRoot}}),
        DecodeTextMap(FindField(obj, "nodeDb"), "nodeDb", c.NodeDb),
        DecodeTextMap(FindField(obj, "redis"), "redis", c.Redis),
        DecodeRecords(obj, c),
        DecodeTextList(FindField(obj, "recordRoots"), "recordRoots", c.RecordRoots),
        DecodeTextList(FindField(obj, "internalNetworks"), "internalNetworks", c.InternalNetworks),
        DecodeIntList(FindField(obj, "appApiSites"), "appApiSites", c.AppApiSites),
        DecodeInt(FindField(obj, "maxTokensPerAccount"), "maxTokensPerAccount", c.MaxTokensPerAccount),
        DecodeInt(FindField(obj, "dbSessionWaitMs"), "dbSessionWaitMs", c.DbSessionWaitMs),
    });
    if (!st.ok()) return st;
  } else if (!root.is_null()) {
    // A bare null, like a null member, leaves everything as it is.
    return WrongType("", "an object", root);
  }

  // From here on the file has been read, so only texts that are still empty are filled. The checks
  // further down come after this step and so apply to the built-in values too.
  DefaultIfEmpty(c.Logger.LogLevel, kDefaultLogLevel);
  DefaultIfEmpty(c.Driver, kDefaultDriver);
  DefaultIfEmpty(c.Namespace, kDefaultNamespace);
  DefaultIfEmpty(c.InitAccountName, kDefaultInitAccountName);
  DefaultIfEmpty(c.InitAccountPassword, kDefaultInitAccountPassword);
  DefaultIfEmpty(c.InitAccessKey, kDefaultInitAccessKey);
  DefaultIfEmpty(c.InitSecretKey, kDefaultInitSecretKey);
  DefaultIfEmpty(c.DefaultRoomPassword, kDefaultRoomPassword);
  DefaultIfEmpty(c.ResourceRoot, kDefaultResourceRoot);
  // A 0 in the file means the default and not "no limit"; negative values are refused on the next
  // line.
  if (c.MaxTokensPerAccount == 0) c.MaxTokensPerAccount = kDefaultMaxTokensPerAccount;
  if (c.MaxTokensPerAccount < 0) return Result<Config>::Error("json: \"maxTokensPerAccount\" takes a positive integer");
  // There is no such rule for 0 here: a 0 in the file is an error, and so is anything above
  // kMaxDbSessionWaitMs. Both ends of the range are allowed.
  if (c.DbSessionWaitMs < 1 || c.DbSessionWaitMs > kMaxDbSessionWaitMs) {
    return Result<Config>::Error("json: \"dbSessionWaitMs\" takes a number of milliseconds from 1 to " +
                                 std::to_string(kMaxDbSessionWaitMs));
  }
  // Keeps leading zeros possible, since the value stays a text: "012345" passes, "12345" and
  // "12a456" do not.
  if (!SixDigits(c.DefaultRoomPassword)) {
    return Result<Config>::Error("json: \"defaultRoomPassword\" takes six decimal digits");
  }
  return c;
}

namespace {

Result<std::string> ReadFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by programs the process starts. A
  // directory can be opened this way too and fails only at the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result<std::string>::Error("open " + path + ": " + std::strerror(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close may set errno itself, and the text must give the reason of the failed
      // read.
      const int err = errno;
      ::close(fd);
      return Result<std::string>::Error("read " + path + ": " + std::strerror(err));
    }
    // read returns 0 only at the end of the file. A shorter read than the buffer is no sign of the
    // end, so the loop goes on until then.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Status InitConfig(const std::string& path) {
  log::Debug("configPath:", path);
  auto text = ReadFile(path);
  if (!text.ok()) {
    log::Error("initConfig readFile:", text.status());
    return text.status();
  }
  auto conf = DecodeConfig(*text);
  if (!conf.ok()) {
    log::Error("initConfig Unmarshal:", conf.status());
    return conf.status();
  }
  // Reached only when the whole text was decoded and checked; after any failure above, the
  // configuration in use is unchanged. The assignment takes no lock, so it must not run while
  // other threads read Conf.
  g_conf = std::move(conf).value();
  return Status::Ok();
}

void LogDefaultSecrets(const Config& conf) {
  // Compares values, so a built-in value that the file spells out is reported as well. Only the
  // setting's name goes into the log, not its value.
  const std::pair<std::string_view, bool> secrets[] = {
      {"initAccountPassword", conf.InitAccountPassword == kDefaultInitAccountPassword},
      {"initSecretKey", conf.InitSecretKey == kDefaultInitSecretKey},
      {"defaultRoomPassword", conf.DefaultRoomPassword == kDefaultRoomPassword},
  };
  for (const auto& [name, at_default] : secrets) {
    if (at_default) {
      log::Release("config: setting \"%s\" still has its built-in value; set your own in the configuration file", name);
    }
  }
}

void LogWideAppApiSites(const Config& conf) {
  std::vector<int64_t> named;
  for (int64_t site : conf.AppApiSites) {
    // Site 1 is the built-in entry and is not reported, and a repeated site is reported once: 1,
    // 2, 2, 3 gives one line for 2 and one for 3.
    if (site == 1 || std::find(named.begin(), named.end(), site) != named.end()) continue;
    named.push_back(site);
    log::Release(
        "config: \"appApiSites\" lists site %d: its account tokens control every application site "
        "through the application API",
        site);
  }
}

}  // namespace kelmoadmin::config
