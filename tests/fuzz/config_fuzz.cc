// The configuration file's decoder, from arbitrary text. Besides "never
// crash": a text that decoded has every built-in value applied, so the
// settings that must never be empty are not, and the default room
// password is six digits.
#include <string>

#include "config/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto conf = kelmoadmin::config::DecodeConfig(kelmoadmin::fuzz::Text(data, size));
  if (!conf.ok()) {
    FUZZ_CHECK(!conf.error().empty(), "a failed decode names its reason");
    return 0;
  }
  FUZZ_CHECK(!conf->Driver.empty(), "driver");
  FUZZ_CHECK(!conf->Logger.LogLevel.empty(), "log level");
  FUZZ_CHECK(!conf->Namespace.empty(), "namespace");
  FUZZ_CHECK(!conf->ResourceRoot.empty(), "resource root");
  FUZZ_CHECK(conf->DefaultRoomPassword.size() == 6 &&
                 conf->DefaultRoomPassword.find_first_not_of("0123456789") == std::string::npos,
             "default room password of six digits");
  return 0;
}
