/*
 * Reads the tab menu, and the access rules by one query per menu page on its path, so a menu of 12
 * pages costs 13 reads.
 */
#include "internal/dao/box_dao.h"

#include <string>

#include "internal/dao/dao.h"
#include "internal/dao/logged.h"
#include "log/log.h"

namespace kelmoadmin::dao {

using model::RtcClusterACL;
using model::RtcClusterTabMenu;

Result<std::vector<RtcClusterTabMenu>> BoxDao::GetTabMenu() const {
  return detail::Logged(db().Table("rtc_cluster_tab_menu").Find<RtcClusterTabMenu>(), "error GetTabMenu:");
}

Result<std::vector<RtcClusterACL>> BoxDao::GetRtcClusterAcl() const {
  std::vector<RtcClusterTabMenu> menu;
  // Handled here rather than returned, because a failure must not end the method: menu stays
  // empty, the loop below runs no query and the caller gets an ok result.
  if (Result<std::vector<RtcClusterTabMenu>> r = db().Table("rtc_cluster_tab_menu").Find<RtcClusterTabMenu>(); r.ok()) {
    menu = std::move(r.value());
  } else {
    log::Error("error GetRtcClusterAcl", r.status());
  }
  log::Debug("tabMenu:%v", detail::RecordsText(menu));

  std::vector<RtcClusterACL> chosen;
  for (const RtcClusterTabMenu& page : menu) {
    Result<std::vector<RtcClusterACL>> rules =
        detail::Logged(db().Table("rtc_cluster_acl").Where("vue_path = ?", page.VuePath).Find<RtcClusterACL>(),
                       "error GetRtcClusterAcl:");
    // The rules chosen so far are dropped with the error, so a caller never takes a partial list
    // for the whole.
    if (!rules.ok()) return rules.status();
    if (!rules->empty()) chosen.push_back(std::move(rules->front()));
  }
  log::Debug("chooseMenu:%v", detail::RecordsText(chosen));
  return chosen;
}

}  // namespace kelmoadmin::dao
