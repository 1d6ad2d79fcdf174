// What a data-access object runs its statements on.
//
//   dao::RoomDao{}.GetRoomWithId(id);               // the service's handle
//   Status st = dao::Db().Transaction([&](orm::Tx& tx) -> Status {
//     dao::UserDao users{tx};                       // inside the caller's transaction
//     ...
//   });
//
// An object made without a handle runs every statement on the service's
// database handle, looked up at each call (Db()), so it may be made before
// start-up opens the database. One made with a handle (the pool, a kept
// session, a transaction) runs every statement on that one, which must
// outlive it. A method that writes in one transaction of its own begins it
// on its handle; on a caller's transaction it joins that one instead, and
// the caller's commit or rollback decides for its writes too.
#pragma once

#include "platform/orm/db.h"

namespace kelmoadmin::dao {

class DataAccess {
 public:
  DataAccess() = default;
  explicit DataAccess(platform::orm::Handle& db) : db_(&db) {}

 protected:
  // The handle of every statement.
  platform::orm::Handle& db() const;

 private:
  platform::orm::Handle* db_ = nullptr;
};

}  // namespace kelmoadmin::dao
