// "/kelmoadmin/attachment": a stored file is served from the allowed roots
// (audio and video through the large-file path "/lattachment"); a recording
// that is not here is fetched from the box that made it.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::handler {

// "file" (the stored file's full path), header "Originscheme": 200 with the
// file's content, 301 to "/lattachment" or to the box, 400 without "file",
// 404 when nothing can be served.
void Attachment(platform::http::Context& c);

}  // namespace kelmoadmin::handler
