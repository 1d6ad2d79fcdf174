// What the SDK API's handlers share: the code table of their answers and the
// exporter type names.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/pkg/ecode/ecode.h"

namespace kelmoadmin::controller::handler::sdkapi {

// The SDK code table.
extern const ecode::Ecode Errcode;

// An exporter type name to its number (rows 0 to 6 and 9 to 12); 0 for a
// name the table lacks.
std::int64_t ExporterTypeOf(std::string_view name);

}  // namespace kelmoadmin::controller::handler::sdkapi
