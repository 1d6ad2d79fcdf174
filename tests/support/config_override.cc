/*
 * Copies the whole global configuration on construction and writes that copy back on destruction.
 * The operators return the live record, not the copy, so edits show at once.
 */
#include "support/config_override.h"

#include <map>
#include <string>

#include "support/mysql_database.h"

namespace kelmoadmin::testsupport {

ConfigOverride::ConfigOverride() : saved_(config::Conf) {}

ConfigOverride::~ConfigOverride() { config::MutableConf() = saved_; }

config::Config& ConfigOverride::operator*() const { return config::MutableConf(); }

config::Config* ConfigOverride::operator->() const { return &config::MutableConf(); }

void ConfigOverride::UseDatabase(const TempDatabase& db) const {
  config::Config& c = **this;
  c.Driver = "mysql";
  c.Mysql.Ip = db.server().host;
  c.Mysql.Port = db.server().port;
  c.Mysql.User = db.server().user;
  c.Mysql.Password = db.server().password;
  // Replaces the whole map, dropping other entries until the destructor restores them.
  c.NodeDb = std::map<std::string, std::string>{{"admin", db.name()}};
}

}  // namespace kelmoadmin::testsupport
