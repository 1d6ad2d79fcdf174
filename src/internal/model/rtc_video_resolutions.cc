/*
 * Maps a video resolution record to its table columns and JSON keys.
 */
#include "internal/model/rtc_video_resolutions.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcVideoResolutions>& RtcVideoResolutions::Table() {
  using namespace platform::orm;
  using R = RtcVideoResolutions;
  // Level is held as a string but stored as four raw bytes. MySQL pads a shorter binary(4) value
  // with zero bytes, so a two-character level comes back with two of them at the end. Only id is
  // unique; a site may repeat a level.
  static const platform::orm::Table<R> table(
      "rtc_video_resolutions", {
                                   Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                                   Col(&R::Width, "Width", "width", "bigint(4)", "width"),
                                   Col(&R::Height, "Height", "height", "bigint(4)", "height"),
                                   Col(&R::Min, "Min", "min", "bigint(4)", "min"),
                                   Col(&R::Max, "Max", "max", "bigint(4)", "max"),
                                   Col(&R::Level, "Level", "\"level\"", "binary(4)", "level", kQuoted | kBytes),
                                   Col(&R::SiteID, "SiteID", "site_id", "bigint(8)", "site_id"),
                               });
  return table;
}

}  // namespace kelmoadmin::model
