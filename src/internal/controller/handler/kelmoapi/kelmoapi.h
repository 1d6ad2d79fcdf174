// What the client API's handlers share: the code table of their answers, the
// name tables of box capabilities, exporter types and room-parameter bits,
// absolute addresses of this service, and the room record of room listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/model.h"
#include "internal/pkg/ecode/ecode.h"
#include "platform/http/context.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// The client code table; a code it lacks (an SDK code) has an empty text.
extern const ecode::Ecode Errcode;

// An rpc type of a cluster command to the capability bit a box needs for it;
// 0 for a family the table lacks.
std::int64_t CapabilityOf(std::string_view rpc_type);
// An exporter type name to its number (rows 0 to 6); 0 for a name it lacks.
std::int64_t ExporterTypeOf(std::string_view name);

// The room parameters that mirror a bit of `room_type`, with the bit's value.
struct RoomParamBit {
  std::string_view param;
  std::int64_t value;
};
const std::vector<RoomParamBit>& CapabilityBits();

// An address that begins with "/" becomes the request's "Originscheme"
// header as sent, "://", the request's Host and the address; any other
// address (the empty one included) comes back unchanged.
std::string getStaticUrl(platform::http::Context& c, std::string_view address);

// The password of the rooms the client handlers create: the installation's
// "defaultRoomPassword", its built-in value while none is configured.
std::string DefaultRoomPassword();

// A room of the client's room listing: the room row without its "id", plus
// the invitees' user ids ("user_id_list"; null when there are none).
struct RtcRoomExtend {
  model::RtcRoom room;
  std::vector<std::string> user_id_list;
};
// A room row as a listing entry with no invitees.
RtcRoomExtend extendRtcRoom(const model::RtcRoom& room);
// Writes the entry: every key of the room row but "id", in field order,
// then "user_id_list".
void WriteRoomExtend(platform::json::Writer& w, const RtcRoomExtend& room);

// Orders a listing by ascending start time (not stable).
void SortRoomList(std::vector<RtcRoomExtend>& rooms);

}  // namespace kelmoadmin::controller::handler::kelmoapi
