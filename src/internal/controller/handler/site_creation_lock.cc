#include "internal/controller/handler/site_creation_lock.h"

namespace kelmoadmin::controller::handler {

std::unique_lock<std::mutex> LockSiteCreation() {
  static std::mutex site_creation;
  return std::unique_lock<std::mutex>(site_creation);
}

}  // namespace kelmoadmin::controller::handler
