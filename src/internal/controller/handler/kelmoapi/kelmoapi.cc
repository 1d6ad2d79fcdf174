/*
 * Turns names from requests into the numbers of the model, and rooms into the JSON entries of a
 * listing. The name lookups run over constant tables and fall back to 0, so they cannot fail. For
 * a listing, a row is wrapped by extendRtcRoom, its invitees are filled in by the caller, and
 * SortRoomList and WriteRoomExtend then order and print the entries.
 */
#include "internal/controller/handler/kelmoapi/kelmoapi.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "internal/controller/handler/name_table.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// The extern declaration in the header gives this constant external linkage; without it, a
// namespace-scope const would be private to this source file.
const ecode::Ecode Errcode = ecode::NewEcode(ecode::kApiKelmo);

namespace {

// The size argument counts the rows, so a new row needs it raised too.
constexpr NameTable<std::int64_t, 9> kCapabilities{{{
    {"mcu", model::kBoxCapabilityMcu},
    {"record", model::kBoxCapabilityRecord},
    {"live", model::kBoxCapabilityLive},
    {"rtsp", model::kBoxCapabilityRtsp},
    {"h323", model::kBoxCapabilityH323},
    {"sip", model::kBoxCapabilitySip},
    {"pstn", model::kBoxCapabilityPstn},
    {"rtmp", model::kBoxCapabilityRtmp},
    {"stream_exporter", model::kBoxCapabilityStreamExporter},
}}};

constexpr NameTable<std::int64_t, 7> kExporterTypes{{{
    {"EXPORTER_TYPE_RECORD", model::EXPORTER_TYPE_RECORD},
    {"EXPORTER_TYPE_RECORD_REAL_TIME", model::EXPORTER_TYPE_RECORD_REAL_TIME},
    {"EXPORTER_TYPE_LIVER", model::EXPORTER_TYPE_LIVER},
    {"EXPORTER_TYPE_RECORD_AUTO", model::EXPORTER_TYPE_RECORD_AUTO},
    {"EXPORTER_TYPE_LIVER_AUTO", model::EXPORTER_TYPE_LIVER_AUTO},
    {"EXPORTER_TYPE_LIVER_AUTO_VIEW", model::EXPORTER_TYPE_LIVER_AUTO_VIEW},
    {"EXPORTER_TYPE_RECORD_AUTO_VIEW", model::EXPORTER_TYPE_RECORD_AUTO_VIEW},
}}};

}  // namespace

std::int64_t CapabilityOf(std::string_view rpc_type) { return kCapabilities.Find(rpc_type).value_or(0); }

std::int64_t ExporterTypeOf(std::string_view name) { return kExporterTypes.Find(name).value_or(0); }

const std::vector<RoomParamBit>& CapabilityBits() {
  // Built once on the first call, which the language makes thread-safe; the returned reference
  // stays valid for later callers.
  static const std::vector<RoomParamBit> bits = {
      {"reserved", model::kRoomTypeReserved},
      {"is_speeding", model::kRoomTypeSpeeding},
      {"is_control", model::kRoomTypeControl},
      {"is_auto_record", model::kRoomTypeAutoRecord},
      {"is_auto_avc_mode", model::kRoomTypeAutoAvcMode},
  };
  return bits;
}

std::string getStaticUrl(platform::http::Context& c, std::string_view address) {
  if (address.empty() || address.front() != '/') return std::string(address);
  std::string out(c.Header("Originscheme"));
  out.append("://").append(c.Host()).append(address);
  return out;
}

RtcRoomExtend extendRtcRoom(const model::RtcRoom& room) { return RtcRoomExtend{room, {}}; }

void WriteRoomExtend(platform::json::Writer& w, const RtcRoomExtend& room) {
  w.BeginObject();
  // Writes members into the object already open, so "user_id_list" lands beside the room's own
  // keys.
  platform::orm::WriteRecordMembers(w, room.room, "id");
  w.Key("user_id_list");
  if (room.user_id_list.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& id : room.user_id_list) w.String(id);
    w.EndArray();
  }
  w.EndObject();
}

std::string DefaultRoomPassword() {
  // Read on each call rather than cached, so the result follows the current configuration.
  const std::string& configured = config::Conf.DefaultRoomPassword;
  return configured.empty() ? std::string(config::kDefaultRoomPassword) : configured;
}

void SortRoomList(std::vector<RtcRoomExtend>& rooms) {
  // The comparison must stay strict: with <=, equal start times would break the ordering std::sort
  // requires.
  std::sort(rooms.begin(), rooms.end(),
            [](const RtcRoomExtend& a, const RtcRoomExtend& b) { return a.room.StartTime < b.room.StartTime; });
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
