// Every table record of the service, and the lists of tables that start-up walks.
#pragma once

#include <cstddef>
#include <type_traits>

#include "internal/model/rtc_account.h"
#include "internal/model/rtc_client_version.h"
#include "internal/model/rtc_cluster_acl.h"
#include "internal/model/rtc_cluster_box.h"
#include "internal/model/rtc_cluster_box_config.h"
#include "internal/model/rtc_cluster_box_region.h"
#include "internal/model/rtc_cluster_dispatch_log.h"
#include "internal/model/rtc_cluster_room_box.h"
#include "internal/model/rtc_cluster_site_auth.h"
#include "internal/model/rtc_cluster_site_box.h"
#include "internal/model/rtc_cluster_site_room_statistic.h"
#include "internal/model/rtc_cluster_tab_menu.h"
#include "internal/model/rtc_company.h"
#include "internal/model/rtc_depart.h"
#include "internal/model/rtc_enum_data.h"
#include "internal/model/rtc_event_log.h"
#include "internal/model/rtc_extension_service.h"
#include "internal/model/rtc_freeswitch_manager.h"
#include "internal/model/rtc_freeswitch_user.h"
#include "internal/model/rtc_im_group.h"
#include "internal/model/rtc_invite_record.h"
#include "internal/model/rtc_liver.h"
#include "internal/model/rtc_liver_server_manager.h"
#include "internal/model/rtc_media_play_record.h"
#include "internal/model/rtc_media_record.h"
#include "internal/model/rtc_recorder.h"
#include "internal/model/rtc_region_area.h"
#include "internal/model/rtc_region_city.h"
#include "internal/model/rtc_region_isp.h"
#include "internal/model/rtc_region_region.h"
#include "internal/model/rtc_room.h"
#include "internal/model/rtc_room_member.h"
#include "internal/model/rtc_single_room_params.h"
#include "internal/model/rtc_site_room_params.h"
#include "internal/model/rtc_statistic_config.h"
#include "internal/model/rtc_stream_exporter.h"
#include "internal/model/rtc_system_info.h"
#include "internal/model/rtc_user.h"
#include "internal/model/rtc_user_defined_params.h"
#include "internal/model/rtc_video_resolutions.h"

namespace kelmoadmin::model {

// A compile-time list of table records.
template <class... R>
struct TableList {
  // Counts the records at compile time without creating one: 38 for AutoMigrateTables, 2 for
  // ScriptOnlyTables, 40 for AllTables, and 0 for an empty list. A record listed twice counts
  // twice. AllTables is written out by hand instead of being joined from the two other lists, so a
  // new record has to be entered in AllTables as well as in one of them; 38 + 2 = 40 is the sum
  // that shows the lists still agree in number, though not that they name the same records.
  static constexpr std::size_t size = sizeof...(R);
};

// Calls fn(std::type_identity<R>{}) for each record of the list, in list order,
// and stops at the first call that returns false. Returns whether every call
// returned true.
template <class... R, class Fn>
bool ForEachTable(TableList<R...>, Fn&& fn) {
  // The fold over && runs left to right and short-circuits, which gives both the list order and
  // the early stop. With AutoMigrateTables, a false for RtcUser, the second entry, means
  // RtcAccount has been handled and the other 36 are not visited. An empty list returns true
  // without a call. The result does not tell which record failed, so fn must note that itself.
  // std::type_identity passes the type without constructing a record, and fn has to compile for
  // each listed type, even those a failed walk never reaches.
  return (fn(std::type_identity<R>{}) && ...);
}

// The tables that start-up creates and brings up to their declaration on
// MySQL, in the order it handles them: a failure stops the walk, so the order
// decides which tables a broken start still has.
using AutoMigrateTables = TableList<RtcAccount,                   // 1
                                    RtcUser,                      // 2
                                    RtcClientVersion,             // 3
                                    RtcClusterACL,                // 4
                                    RtcClusterBox,                // 5
                                    RtcClusterBoxConfig,          // 6
                                    RtcClusterBoxRegion,          // 7
                                    RtcClusterDispatchLog,        // 8
                                    RtcClusterRoomBox,            // 9
                                    RtcClusterSiteAuth,           // 10
                                    RtcClusterSiteBox,            // 11
                                    RtcClusterSiteRoomStatistic,  // 12
                                    RtcClusterTabMenu,            // 13
                                    RtcCompany,                   // 14
                                    RtcDepart,                    // 15
                                    RtcEnumData,                  // 16
                                    RtcEventLog,                  // 17
                                    RtcExtensionService,          // 18
                                    RtcFreeswitchManager,         // 19
                                    RtcFreeswitchUser,            // 20
                                    RtcImGroup,                   // 21
                                    RtcInviteRecord,              // 22
                                    RtcLiverServerManager,        // 23
                                    RtcRegionArea,                // 24
                                    RtcRegionCity,                // 25
                                    RtcRegionIsp,                 // 26
                                    RtcRegionRegion,              // 27
                                    RtcRoom,                      // 28
                                    RtcRoomMember,                // 29
                                    RtcSiteRoomParams,            // 30
                                    RtcSingleRoomParams,          // 31
                                    RtcStatisticConfig,           // 32
                                    RtcStreamExporter,            // 33
                                    RtcSystemInfo,                // 34
                                    RtcUserDefinedParams,         // 35
                                    RtcVideoResolutions,          // 36
                                    RtcMediaRecord,               // 37
                                    RtcMediaPlayRecord>;          // 38

// The tables that exist only through the schema scripts.
using ScriptOnlyTables = TableList<RtcRecorder, RtcLiver>;

// Every table record: the automatically created ones, then the script-only ones.
using AllTables =
    TableList<RtcAccount, RtcUser, RtcClientVersion, RtcClusterACL, RtcClusterBox, RtcClusterBoxConfig,
              RtcClusterBoxRegion, RtcClusterDispatchLog, RtcClusterRoomBox, RtcClusterSiteAuth, RtcClusterSiteBox,
              RtcClusterSiteRoomStatistic, RtcClusterTabMenu, RtcCompany, RtcDepart, RtcEnumData, RtcEventLog,
              RtcExtensionService, RtcFreeswitchManager, RtcFreeswitchUser, RtcImGroup, RtcInviteRecord,
              RtcLiverServerManager, RtcRegionArea, RtcRegionCity, RtcRegionIsp, RtcRegionRegion, RtcRoom,
              RtcRoomMember, RtcSiteRoomParams, RtcSingleRoomParams, RtcStatisticConfig, RtcStreamExporter,
              RtcSystemInfo, RtcUserDefinedParams, RtcVideoResolutions, RtcMediaRecord, RtcMediaPlayRecord, RtcRecorder,
              RtcLiver>;

}  // namespace kelmoadmin::model
