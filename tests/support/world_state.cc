/*
 * Builds a snapshot from three sources in turn: a checksum of each table, one Lua dump of Redis
 * and the fake cluster's call counter. A query that fails is reported through EXPECT and its part
 * left out, so the caller still gets a snapshot. The three are not read at one instant, so nothing
 * else may write meanwhile.
 */
#include "support/world_state.h"

#include <gtest/gtest.h>

#include <variant>

#include "internal/dao/dao.h"
#include "support/redis_procs.h"

namespace kelmoadmin::testsupport {

namespace {

// Every string and hash entry with its value, the other types by their
// type, as sorted lines, in one round trip.
constexpr const char* kAllEntries = R"lua(
local out = {}
for _, k in ipairs(redis.call('KEYS', '*')) do
  local t = redis.call('TYPE', k).ok
  if t == 'string' then out[#out + 1] = k .. '=' .. redis.call('GET', k)
  elseif t == 'hash' then out[#out + 1] = k .. '=' .. table.concat(redis.call('HGETALL', k), ',')
  else out[#out + 1] = k .. ':' .. t end
end
table.sort(out)
return table.concat(out, '\n')
)lua";

// Both integer kinds are written in decimal; whatever is neither text nor an integer reads as
// "NULL".
std::string Text(const platform::orm::Datum& d) {
  if (const auto* s = std::get_if<std::string>(&d)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&d)) return std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&d)) return std::to_string(*u);
  return "NULL";
}

}  // namespace

WorldState WorldState::Of(const std::string& redis_addr, const FakeCluster& cluster) {
  WorldState s;
  auto tables = dao::Db().Raw("SHOW TABLES").Fetch();
  EXPECT_TRUE(tables.ok()) << tables.error();
  if (tables.ok()) {
    for (const auto& row : tables->rows) {
      const std::string name = Text(row[0]);
      // EXTENDED makes the server read the rows themselves. The backticks let a table bear a
      // reserved word as its name.
      auto sum = dao::Db().Raw("CHECKSUM TABLE `" + name + "` EXTENDED").Fetch();
      EXPECT_TRUE(sum.ok() && !sum->rows.empty()) << name;
      if (sum.ok() && !sum->rows.empty()) s.tables[name] = Text(sum->rows[0][1]);
    }
  }
  // The "0" says that no key names are passed; the script finds them itself.
  auto dump = Command(redis_addr, {"EVAL", kAllEntries, "0"});
  EXPECT_TRUE(dump.ok()) << dump.error();
  if (dump.ok()) s.redis = dump->str;
  s.cluster_calls = cluster.CallCount();
  return s;
}

std::ostream& operator<<(std::ostream& out, const WorldState& s) {
  out << "cluster calls " << s.cluster_calls << "; tables:";
  for (const auto& [name, sum] : s.tables) out << " " << name << "=" << sum;
  return out << "; Redis:\n" << s.redis;
}

}  // namespace kelmoadmin::testsupport
