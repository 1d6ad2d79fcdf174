// Record of the table rtc_account.
// API credentials of a site: an access key and a secret key. The JSON of a whole account record is the value
// stored under a token in Redis, so its keys and their order are a shared format.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcAccount {
  int64_t ID = 0;               // row id
  std::string Name;             // account name
  std::string Password;         // account password as stored
  std::string AccessKey;        // access key presented by integrators and clients
  std::string SecretKey;        // secret key; the key of the token signature
  std::string CreateTime;       // creation time
  int64_t SiteID = 0;           // owning site
  int8_t Status = 0;            // 1 = enabled, 0 = stopped; only enabled accounts authenticate
  int64_t ClusterType = 0;      // stored value copied from the account template at creation; not interpreted
  int64_t CustomerLicence = 0;  // stored value copied from the account template at creation; not interpreted
  std::string NodeCode;         // stored value copied from the account template at creation; not interpreted

  static const platform::orm::Table<RtcAccount>& Table();
};

}  // namespace kelmoadmin::model
