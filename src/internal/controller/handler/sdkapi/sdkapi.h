// What the SDK API's handlers share: the code table of their answers and the
// name tables the package reads by lookup (name_table.h). How a handler reads
// its request and finds its caller is request.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/controller/handler/name_table.h"
#include "internal/pkg/ecode/ecode.h"

namespace kelmoadmin::controller::handler::sdkapi {

// The SDK code table.
extern const ecode::Ecode Errcode;

// Invite schemes of device calls to their invite type numbers.
inline constexpr NameTable<std::int64_t, 5> InviteTypeMap{{{
    {"rtsp", 1},
    {"sip", 2},
    {"pstn", 3},
    {"h323", 4},
    {"rtmp", 5},
}}};
// The accepted invite schemes in number order: number n names element n - 1.
inline constexpr std::array<std::string_view, 5> InviteTypeEnum{"rtsp", "sip", "pstn", "h323", "rtmp"};
// The scheme of an invite type number; nothing outside 1 to 5.
constexpr std::optional<std::string_view> InviteTypeName(std::int64_t number) {
  if (number < 1 || number > static_cast<std::int64_t>(InviteTypeEnum.size())) return std::nullopt;
  return InviteTypeEnum[static_cast<std::size_t>(number - 1)];
}

// Media-player commands to the cluster's verbs; the command sent is the verb
// followed by kStreamImportSuffix ("play" sends "start_stream_import_req").
inline constexpr NameTable<std::string_view, 3> cmdMap{{{
    {"play", "start"},
    {"replay", "restart"},
    {"switch", "switch"},
}}};
inline constexpr NameTable<std::string_view, 3> otherCmdMap{{{
    {"stop", "stop"},
    {"pause", "pause"},
    {"resume", "resume"},
}}};
inline constexpr std::string_view kStreamImportSuffix = "_stream_import_req";

// Audio modes of a mixed stream to the "audio_user_id" of the mixing commands.
inline constexpr NameTable<std::string_view, 3> audioTypeMap{{{
    {"NONE", "userId2None"},
    {"ALL", "userId2allUser"},
    {"WITH_OUT_ME", "userId2WithoutMe"},
}}};

// A boolean request field as the cluster service takes it: 1 or 0.
constexpr std::int64_t trueMap(bool b) { return b ? 1 : 0; }

// An exporter type name to its number (rows 0 to 6 and 9 to 12); 0 for a
// name the table lacks.
std::int64_t ExporterTypeOf(std::string_view name);

}  // namespace kelmoadmin::controller::handler::sdkapi
