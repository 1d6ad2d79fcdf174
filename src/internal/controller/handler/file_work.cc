/*
 * Reads a file into memory through FileWork and returns either its text or the stage that failed
 * with a message.
 */
#include "internal/controller/handler/file_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmoadmin::controller::handler {

namespace {

FileText ReadHere(const std::string& path) {
  FileText out;
  // Not blocking: opening a FIFO waits for a writer otherwise.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.failed = FileText::Failed::kOpen;
    out.error = std::strerror(errno);
    return out;
  }
  struct stat st {};
  // The open descriptor is checked, not the path, so the file tested is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    out.failed = FileText::Failed::kOpen;
    out.error = "not a regular file";
    ::close(fd);
    return out;
  }
  // The size is just a hint; the loop reads until end of file, even if the file grows.
  if (st.st_size > 0) out.text.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    out.failed = FileText::Failed::kRead;
    out.error = std::strerror(errno);
    // A failed read leaves no partial text behind.
    out.text.clear();
    break;
  }
  ::close(fd);
  return out;
}

}  // namespace

FileText ReadWholeFile(const std::string& path) {
  return FileWork([&] { return ReadHere(path); });
}

}  // namespace kelmoadmin::controller::handler
