// Whether a record fits the columns it is written to, checked before a write
// that must not fail half-way: a handler that writes several rows in turn
// checks every row first, so bad input is refused before anything is stored.
#pragma once

#include "common/status.h"
#include "platform/orm/schema.h"

namespace kelmoadmin::platform::orm {

// Every stored field against its declared type: a text of a char(N) or
// varchar(N) column holds at most N characters (UTF-8 code points), an
// integer lies in the range of its integer column (tinyint ... bigint,
// unsigned ones not negative). Other types and fields without a declared
// type accept anything. The error names the first column that does not fit.
Status FitsColumns(const Schema& schema, const void* record);

template <class R>
Status FitsColumns(const R& record) {
  return FitsColumns(SchemaOf<R>(), &record);
}

}  // namespace kelmoadmin::platform::orm
