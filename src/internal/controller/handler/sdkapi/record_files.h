// The files of a recording as the SDK shows them: the options document a box
// keeps in an exporter row, the links a browser downloads or plays a file
// with, and the texts of file types and sizes.
//
// Paths are the boxes' own: stored as they sent them and put into links as
// they are (the attachment endpoint and the players parse them so). This
// server looks at a file on its disk only inside the recording roots.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// The options document of an exporter row. Of its members only "files" (the
// paths of the produced files) and "file_infos" ([{"file_name", "file_size"}])
// mean anything here.
class RecordOptions {
 public:
  // Nothing when the text is no JSON object (the empty text included).
  static std::optional<RecordOptions> Decode(std::string_view text);

  // Whether "files" is a list.
  bool HasFileList() const;
  // The entries of "files" that are texts, in order; none when it is no list.
  std::vector<std::string> FilePaths() const;
  // Whether "file_infos" is there and not null.
  bool HasFileInfos() const;
  // The listed size (ListedSize) of the last "file_infos" entry that is an
  // object whose "file_name" is the text name and whose "file_size" is a
  // number; nothing when no entry is.
  std::optional<std::string> ListedSizeOf(std::string_view name) const;

 private:
  boost::json::object doc_;
};

// The request's own base: its "Originscheme" header as sent, "://" and its
// Host as received. Without the header the base begins with "://".
std::string RequestBase(platform::http::Context& c);
// base + "/attachment?file=" + path, nothing escaped.
std::string DownloadLink(std::string_view base, std::string_view path);
// base + "/videoPlayer?url=" + the whole download link.
std::string PlayLink(std::string_view base, std::string_view download_link);

// A reported size in bytes as listed: divided by 1000, in plain decimal
// notation with the fewest digits that tell the value as a 32-bit float,
// then "M" (1234 gives "1.234M").
std::string ListedSize(double bytes);
// The size of the regular file at path on this server, in whole thousands of
// bytes, then "M"; "0M" for a path outside the recording roots ("recordRoots",
// after resolving links and dot steps), for anything but a regular file, and
// for a file that cannot be examined.
std::string getFilesize(const std::string& path);

// The text after the last "." of a path (the whole path without one).
std::string LastPart(std::string_view path);
// The text between the first and the second "." of a path (to its end
// without a second one; "" without any).
std::string SecondPart(std::string_view path);
// The text after the last "/" of a path (the whole path without one).
std::string FileNameOf(std::string_view path);

}  // namespace kelmoadmin::controller::handler::sdkapi
