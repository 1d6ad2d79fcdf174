// The client's recording lists, of a site and of one user, and the deletion
// of recordings with their files.
//
// Every row goes out whole, with the address parts of the box that holds the
// file and the name of the user who started it; the client builds its links
// from them. The lists and the deletion act only inside the session user's
// site (a platform administrator: every site); whose recording it is, is
// told by the rule of room_rows.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/model/model.h"
#include "platform/http/context.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// One item of the recording lists.
struct ExtendRtcStreamExporter {
  model::RtcStreamExporter record;
  std::string domain_name;
  std::int64_t http_port = 0;
  std::int64_t https_port = 0;
  std::string username;
  std::string internal_domain;  // the site list only
};

// The rows as items with the extra fields empty.
std::vector<ExtendRtcStreamExporter> RtcStreamExporterExtend(const std::vector<model::RtcStreamExporter>& rows);

// Every key of the row but "is_migrate", in field order, then domain_name,
// http_port, https_port, username and internal_domain.
void WriteRecordItem(platform::json::Writer& w, const ExtendRtcStreamExporter& item);

// GET record/get_site_record_list: the recordings of a site.
void GetSiteRecordList(platform::http::Context& c);
// GET record/get_record_list
void GetRecordList(platform::http::Context& c);
// GET record/delete_record: "record_id" is a JSON object whose member values
// are the ids of the recordings to delete.
void DeleteRecord(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
