// Record of the table rtc_cluster_box.
// One row per box. A box is usable for dispatch when status is 1 and online_status is 1.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterBox {
  std::string Code;        // box code
  std::string Password;    // the box's password; sent to the box with statistics requests
  int64_t Status = 0;      // 1 = enabled; a box added by the console starts at 0
  std::string Desc;        // description
  std::string Name;        // display name
  std::string Tag;         // tag text
  std::string Version;     // software version of the box
  int64_t SiteID = 0;      // owning site
  int64_t Capability = 0;  // capability bits (kBoxCapability* below)
  // dispatch preference among equally loaded boxes: 0 ranks first, otherwise the smallest value wins
  int64_t Priority = 0;
  int64_t OnlineStatus = 0;  // 1 = the box answered the last online probe, 0 = it did not

  static const platform::orm::Table<RtcClusterBox>& Table();
};

// Capability bits of RtcClusterBox::Capability: the services a box offers. A
// box offers a service when (capability & bit) > 0. Bits 2 and 4 are unassigned.
inline constexpr int64_t kBoxCapabilityMcu = 1;
inline constexpr int64_t kBoxCapabilityRecord = 8;
inline constexpr int64_t kBoxCapabilityLive = 16;
inline constexpr int64_t kBoxCapabilityRtsp = 32;
inline constexpr int64_t kBoxCapabilityH323 = 64;
inline constexpr int64_t kBoxCapabilitySip = 128;
inline constexpr int64_t kBoxCapabilityPstn = 256;
inline constexpr int64_t kBoxCapabilityRtmp = 512;
inline constexpr int64_t kBoxCapabilityStreamExporter = 1024;

}  // namespace kelmoadmin::model
