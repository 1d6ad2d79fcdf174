#include "support/proc_net.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace kelmoadmin::testsupport {

namespace fs = std::filesystem;

int TcpConnectionsTo(pid_t pid, int port) {
  // The process's sockets, by inode: its descriptors read "socket:[N]".
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(fd.path(), link_ec).string();
    if (!link_ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  if (ec) return -1;
  // Lines: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
  // The tables are read in pieces while sockets come and go, and the kernel
  // may list an entry twice across two pieces: each socket counts once.
  std::set<std::string> counted;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = remote.rfind(':');
      if (state != "01" || colon == std::string::npos) continue;  // 01: established
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && inodes.count(inode)) counted.insert(inode);
    }
  }
  return static_cast<int>(counted.size());
}

int ThreadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace kelmoadmin::testsupport
