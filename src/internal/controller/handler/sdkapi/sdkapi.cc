/*
 * Holds the SDK answer code table and turns exporter type names into numbers, looking among the
 * four desktop names first and leaving every other name to the client API's table.
 */
#include "internal/controller/handler/sdkapi/sdkapi.h"

#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/model/model.h"

namespace kelmoadmin::controller::handler::sdkapi {

const ecode::Ecode Errcode = ecode::NewEcode(ecode::kApiSdk);

std::int64_t ExporterTypeOf(std::string_view name) {
  // The client API's rows 0 to 6, and the desktop kinds only the SDK sends.
  static constexpr NameTable<std::int64_t, 4> kDesktop{{{
      {"EXPORTER_TYPE_RECORD_ONLY_DESKTOP_AUTO", model::EXPORTER_TYPE_RECORD_ONLY_DESKTOP_AUTO},
      {"EXPORTER_TYPE_LIVE_ONLY_DESKTOP_AUTO", model::EXPORTER_TYPE_LIVE_ONLY_DESKTOP_AUTO},
      {"EXPORTER_TYPE_RECORD_ONLY_DESKTOP", model::EXPORTER_TYPE_RECORD_ONLY_DESKTOP},
      {"EXPORTER_TYPE_LIVE_ONLY_DESKTOP", model::EXPORTER_TYPE_LIVE_ONLY_DESKTOP},
  }}};
  // A desktop name is settled here and never reaches the client API's lookup, whose result for any
  // other name is returned unchanged.
  if (auto v = kDesktop.Find(name)) return *v;
  return kelmoapi::ExporterTypeOf(name);
}

}  // namespace kelmoadmin::controller::handler::sdkapi
