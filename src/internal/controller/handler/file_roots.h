// Where the service may touch files: the upload root ("resourceRoot") and the
// recording directories ("recordRoots"), for the plain endpoints' uploads and
// downloads and the SDK's reading of recorded files. Paths from a request are
// resolved first (made absolute, symbolic links, "." and ".." steps) and must
// then lie inside a root component by component, so "/a/b2" is not inside
// "/a/b" and a link inside a root cannot lead out of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::controller::handler {

// The configured roots, empty entries left out.
std::vector<std::string> AllowedRoots();

// The resolved form of path when it lies inside one of roots. Parts of the
// path that do not exist yet are resolved lexically after the longest part
// that does. An error when it lies in none or cannot be resolved.
Result<std::filesystem::path> ResolveInsideRoots(std::string_view path, const std::vector<std::string>& roots);

// The last element of a name as a client sent it ("a/b.txt" gives "b.txt",
// "dir/" gives "dir", "" gives "."), as multipart readers hand file names on.
std::string BaseName(std::string_view name);

// Ok for a plain file name: not empty, not "." or "..", no "/" and no NUL.
Status CheckPlainName(std::string_view name);

}  // namespace kelmoadmin::controller::handler
