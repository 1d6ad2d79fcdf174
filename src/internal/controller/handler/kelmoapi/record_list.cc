#include "internal/controller/handler/kelmoapi/record_list.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>

#include "config/config.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/box_address.h"
#include "internal/controller/handler/file_roots.h"
#include "internal/controller/handler/file_work.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/record_dao.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "log/log.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBoxInternalDomainKey = "/box/base/internal_domain";

std::string OrDefault(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// The session user of a recording request; answers 10004 itself when the
// session holds no user record.
std::optional<SessionUser> RecordCaller(platform::http::Context& c) {
  SessionUser s = SessionUserOf(c);
  if (!s.ok()) {
    Respond(c, Errcode, SessionRefusal(s));
    return std::nullopt;
  }
  return s;
}

bool ActsOnSite(const SessionUser& s, std::int64_t site_id) {
  return IsPlatformAdmin(s.user.IsCompanyAdmin) || s.user.SiteID == site_id;
}

// Whether the caller may delete the recording: it acts on the site the
// recording belongs to (room_rows.h), a platform administrator on every site.
Result<bool> MayDeleteRecord(const SessionUser& s, const model::RtcStreamExporter& row) {
  if (IsPlatformAdmin(s.user.IsCompanyAdmin)) return true;
  Result<RecordingOwner> owner = OwnerOfRecording(row);
  if (!owner.ok()) return owner.status();
  return owner->site_id != 0 && ActsOnSite(s, owner->site_id);
}

// Whether the caller may list the recordings of user_id: its own, or, for an
// administrator, those of a user of its site (of any site with bit 8).
// Answers 10302 or 10007 itself when not.
bool MayListUser(platform::http::Context& c, const SessionUser& s, const std::string& user_id) {
  if (DecimalOf(user_id) == std::optional<std::int64_t>(s.id)) return true;
  if (!HasConsoleRole(s.user.IsCompanyAdmin)) {
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return false;
  }
  if (IsPlatformAdmin(s.user.IsCompanyAdmin)) return true;
  Result<model::RtcUser> user = dao::UserDao().GetUserWithId(user_id);
  if (!user.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  if (user->ID == 0 || user->SiteID != s.user.SiteID) {
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return false;
  }
  return true;
}

// Box addresses and user names of one answer, each read once.
class ItemDetails {
 public:
  // The site list: every configuration row of the box; nothing when they
  // cannot be read.
  const std::optional<std::vector<model::RtcClusterBoxConfig>>& AllRows(const std::string& box_code) {
    auto it = all_.find(box_code);
    if (it == all_.end()) {
      Result<std::vector<model::RtcClusterBoxConfig>> rows = dao::AppDao().GetBoxConfig(box_code);
      it = all_.emplace(box_code, rows.ok() ? std::make_optional(std::move(rows.value())) : std::nullopt).first;
    }
    return it->second;
  }
  // The user list: the box's address rows only.
  const std::optional<std::vector<model::RtcClusterBoxConfig>>& AddressRows(const std::string& box_code) {
    auto it = address_.find(box_code);
    if (it == address_.end()) {
      const std::vector<std::string> keys = {std::string(kBoxDomainKey), std::string(kBoxHttpPortKey),
                                             std::string(kBoxHttpsPortKey)};
      Result<std::vector<model::RtcClusterBoxConfig>> rows = dao::AppDao().GetBoxConfigWithKey(box_code, keys);
      it = address_.emplace(box_code, rows.ok() ? std::make_optional(std::move(rows.value())) : std::nullopt).first;
    }
    return it->second;
  }
  // The name of the user; active users only unless any_status.
  const std::string& UserName(const std::string& user_id, bool any_status) {
    auto it = names_.find(user_id);
    if (it == names_.end()) {
      const dao::UserDao users;
      Result<model::RtcUser> u = any_status ? users.GetUserWithId(user_id) : users.GetUserById(user_id);
      it = names_.emplace(user_id, u.ok() ? u->Name : std::string()).first;
    }
    return it->second;
  }

 private:
  std::map<std::string, std::optional<std::vector<model::RtcClusterBoxConfig>>> all_, address_;
  std::map<std::string, std::string> names_;
};

void SetAddress(ExtendRtcStreamExporter& item, const std::vector<model::RtcClusterBoxConfig>& rows) {
  const BoxAddress a = AddressFromRows(rows);
  item.domain_name = a.domain;
  item.http_port = DecimalOf(a.http_port).value_or(0);
  item.https_port = DecimalOf(a.https_port).value_or(0);
}

void SendList(platform::http::Context& c, const std::vector<ExtendRtcStreamExporter>& items, std::int64_t total) {
  Flat answer;
  answer.SetWriter("data", [&](platform::json::Writer& w) {
    w.BeginArray();
    for (const ExtendRtcStreamExporter& item : items) WriteRecordItem(w, item);
    w.EndArray();
  });
  answer.Set("total_number", total);
  answer.Code(Errcode, kSuccess).Send(c);
}

// Deletes the recording file at path when it is a regular file inside the
// recording roots. Anything else (no roots, a path outside them, no file
// there, not a regular file) deletes nothing and is no error; only a file
// that is there and cannot be removed is.
Status DeleteRecordFile(const std::string& path) {
  const std::vector<std::string>& roots = config::Conf.RecordRoots;
  if (roots.empty() || path.empty()) return Status::Ok();
  return FileWork([&]() -> Status {
    Result<fs::path> inside = ResolveInsideRoots(path, roots);
    if (!inside.ok()) return Status::Ok();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(*inside, ec);
    if (ec || !fs::is_regular_file(st)) return Status::Ok();
    if (!fs::remove(*inside, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      log::Error("error remove record file:", ec.message());
      return Status::Error(ec.message());
    }
    return Status::Ok();
  });
}

}  // namespace

std::vector<ExtendRtcStreamExporter> RtcStreamExporterExtend(const std::vector<model::RtcStreamExporter>& rows) {
  std::vector<ExtendRtcStreamExporter> items;
  items.reserve(rows.size());
  for (const model::RtcStreamExporter& r : rows) items.push_back(ExtendRtcStreamExporter{r, {}, 0, 0, {}, {}});
  return items;
}

void WriteRecordItem(platform::json::Writer& w, const ExtendRtcStreamExporter& item) {
  w.BeginObject();
  platform::orm::WriteRecordMembers(w, item.record, "is_migrate");
  w.Key("domain_name");
  w.String(item.domain_name);
  w.Key("http_port");
  w.Int(item.http_port);
  w.Key("https_port");
  w.Int(item.https_port);
  w.Key("username");
  w.String(item.username);
  w.Key("internal_domain");
  w.String(item.internal_domain);
  w.EndObject();
}

void GetSiteRecordList(platform::http::Context& c) {
  const std::string site_id = OrDefault(Param(c, "site_id"), "1");
  const std::int64_t currpage = DecimalOf(OrDefault(Param(c, "currpage"), "1")).value_or(0);
  const std::int64_t pagesize = DecimalOf(OrDefault(Param(c, "pagesize"), "10")).value_or(0);
  std::optional<SessionUser> caller = RecordCaller(c);
  if (!caller) return;
  const std::optional<std::int64_t> site = DecimalOf(site_id);
  if (!IsPlatformAdmin(caller->user.IsCompanyAdmin) && (!site || *site != caller->user.SiteID)) {
    return Respond(c, Errcode, kelmo::kNoAccessRights);
  }

  // The site's recordings (room_rows.h): those made in its rooms, and those
  // of rooms gone or taken since by another site whose own site_id is the site.
  Result<dao::Paged<model::RtcStreamExporter>> page = dao::RecordDao().GetRtcStreamExporterListBytype(
      site_id, Param(c, "id"), Param(c, "name"), Param(c, "start_time"), Param(c, "end_time"), Param(c, "room_id"),
      Param(c, "exporter_type"), pagesize, currpage);
  if (!page.ok()) return SendList(c, {}, 0);

  // A client inside a box's network reaches the service by the box's
  // internal name and gets the box's internal address.
  std::string_view host = c.Host();
  host = host.substr(0, host.find(':'));
  ItemDetails details;
  std::vector<ExtendRtcStreamExporter> items = RtcStreamExporterExtend(page->list);
  for (ExtendRtcStreamExporter& item : items) {
    if (const auto& rows = details.AllRows(item.record.BoxCode); rows) {
      SetAddress(item, *rows);
      for (const model::RtcClusterBoxConfig& r : *rows)
        if (r.Key == kBoxInternalDomainKey) item.internal_domain = r.Value;
      if (!rows->empty() && !item.internal_domain.empty() && host == item.internal_domain) {
        item.domain_name = item.internal_domain;
      }
    }
    item.username = details.UserName(item.record.CreaterID, false);
  }
  SendList(c, items, page->total);
}

void GetRecordList(platform::http::Context& c) {
  const std::optional<std::int64_t> currpage = DecimalOf(Param(c, "currpage"));
  if (!currpage) return Respond(c, Errcode, kelmo::kArgsRequired);
  const std::int64_t pagesize = DecimalOf(Param(c, "pagesize")).value_or(0);
  const std::string user_id = Param(c, "user_id");
  std::optional<SessionUser> caller = RecordCaller(c);
  if (!caller) return;
  if (!MayListUser(c, *caller, user_id)) return;

  Result<dao::Paged<model::RtcStreamExporter>> page =
      dao::RecordDao().GetRecordByPage(user_id, Param(c, "start_time"), *currpage, pagesize);
  if (!page.ok()) return SendList(c, {}, 0);

  ItemDetails details;
  std::vector<ExtendRtcStreamExporter> items = RtcStreamExporterExtend(page->list);
  for (ExtendRtcStreamExporter& item : items) {
    const auto& rows = details.AddressRows(item.record.BoxCode);
    // Without the box's address no link can be built for the recording.
    if (!rows || rows->empty()) return Respond(c, Errcode, kelmo::kNoConfigData);
    SetAddress(item, *rows);
    item.username = details.UserName(item.record.CreaterID, true);
  }
  SendList(c, items, page->total);
}

void DeleteRecord(platform::http::Context& c) {
  const std::string record_id = Param(c, "record_id");
  if (record_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  std::optional<SessionUser> caller = RecordCaller(c);
  if (!caller) return;

  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(record_id, ec);
  if (ec || !parsed.is_object()) return Respond(c, Errcode, kSuccess);  // names no recording
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& member : parsed.get_object()) {
    if (!member.value().is_string()) return Respond(c, Errcode, kelmo::kArgsRequired);
    std::string id(member.value().get_string());
    if (seen.insert(id).second) ids.push_back(std::move(id));
  }

  // Every row is read and checked before anything is deleted; ids without
  // a row are left out.
  const dao::RecordDao records;
  std::vector<model::RtcStreamExporter> rows;
  for (const std::string& id : ids) {
    Result<std::vector<model::RtcStreamExporter>> found = records.GetRecordInfoById(id);
    if (!found.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    for (model::RtcStreamExporter& r : *found) {
      Result<bool> allowed = MayDeleteRecord(*caller, r);
      if (!allowed.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
      if (!*allowed) return Respond(c, Errcode, kelmo::kNoAccessRights);
      // A plain user deletes the recordings of its own rooms only.
      Result<bool> by_roles = RolesAllowRecordDeletion(*caller, r);
      if (!by_roles.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
      if (!*by_roles) return Respond(c, Errcode, kelmo::kNoAccessRights);
      rows.push_back(std::move(r));
    }
  }
  std::vector<std::string> existing;
  existing.reserve(rows.size());
  for (const model::RtcStreamExporter& r : rows) {
    if (!DeleteRecordFile(r.URL).ok()) return Respond(c, Errcode, kelmo::kArgsRequired);
    existing.push_back(r.ID);
  }
  if (!records.DeleteRecordById(existing).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
