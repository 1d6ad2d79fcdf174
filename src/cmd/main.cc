// Start-up of the service, in its fixed order: configuration, logging, then
// the database. Exit status 1 for a configuration or database failure.
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "internal/dao/dao.h"
#include "log/log.h"

namespace {

namespace config = kelmoadmin::config;
namespace dao = kelmoadmin::dao;
namespace log = kelmoadmin::log;

constexpr const char* kConfigPath = "./conf/kelmoadmin.json";

// Opens the database, or ends the process.
void initBeforeStart(const std::string& path) {
  if (auto st = dao::InitDao(path); !st.ok()) {
    log::StdLine("Init db connect error: " + st.message());
    std::exit(1);
  }
}

}  // namespace

int main() {
  if (auto st = config::InitConfig(kConfigPath); !st.ok()) {
    log::StdLine("Init config error: " + st.message());
    return 1;
  }
  const auto& lg = config::Conf.Logger;
  (void)log::Init(lg.LogLevel, lg.PathName, lg.FileName, log::kStdLayout, lg.StdOut);
  config::LogDefaultSecrets(config::Conf);

  initBeforeStart(kConfigPath);
  return 0;
}
