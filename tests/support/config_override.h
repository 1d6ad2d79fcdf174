// The configuration record changed for a scope. An override keeps the record
// as it found it and puts it back when it ends, so no change outlives the
// test (or suite) that made it:
//
//   testsupport::ConfigOverride conf;
//   conf->AppApiSites = {1, 3};
//
// Overrides nest, each ending before the one made before it (a suite's, then
// a test's). Tests write the record through an override only.
#pragma once

#include "config/config.h"

namespace kelmoadmin::testsupport {

class TempDatabase;

class ConfigOverride {
 public:
  ConfigOverride();
  ~ConfigOverride();
  ConfigOverride(const ConfigOverride&) = delete;
  ConfigOverride& operator=(const ConfigOverride&) = delete;

  config::Config& operator*() const;
  config::Config* operator->() const;

  // Names the database the way a configuration file does: driver "mysql",
  // the server's address and account under "mysql", and the database as
  // "nodeDb" "admin".
  void UseDatabase(const TempDatabase& db) const;

 private:
  config::Config saved_;
};

}  // namespace kelmoadmin::testsupport
