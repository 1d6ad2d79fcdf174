// Checks of the table declarations that catch slips in copying the schema:
// the creation order, the reserved-word columns, the members of the
// multi-column indexes and the JSON keys that differ from the column names.
#include "internal/model/model.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace kelmoadmin::model {
namespace {

namespace orm = platform::orm;

// A column's declaration copied into plain strings, so that tables of different record types can
// be compared by the same code. `declared` keeps the double quotes of reserved words, `flags` is a
// bit set of the orm constants, and the two lists hold the names of the unique and plain indexes
// the column belongs to.
struct ColumnSummary {
  std::string field, declared, sql_type, json;
  unsigned flags;
  std::vector<std::string> unique, plain;
};

// One table with its columns in declaration order; the query methods below return names in that
// same order, which the expected lists rely on.
struct TableSummary {
  std::string name;
  std::vector<ColumnSummary> columns;

  // Plain name of every column, in column order, that carries index `index`.
  std::vector<std::string> Members(const std::string& index, bool unique) const {
    // A column may sit in several indexes, so its whole name list is searched: room_id of
    // rtc_room_member is found for idx_roomid_userid and again for idx_roomid_userid_status.
    std::vector<std::string> out;
    for (const auto& c : columns) {
      const auto& names = unique ? c.unique : c.plain;
      for (const auto& n : names)
        if (n == index) out.push_back(Plain(c.declared));
    }
    return out;
  }
  // Gives the unquoted names of the columns that have at least one bit of `flag` set.
  std::vector<std::string> WithFlag(unsigned flag) const {
    std::vector<std::string> out;
    for (const auto& c : columns)
      if (c.flags & flag) out.push_back(Plain(c.declared));
    return out;
  }
  // Searches by the record's member name, such as "Type", not by the column name "type". The
  // pointer leads into `columns` and is valid as long as this summary is; an unknown name gives
  // nullptr.
  const ColumnSummary* Field(const std::string& field) const {
    for (const auto& c : columns)
      if (c.field == field) return &c;
    return nullptr;
  }
  // Works on its own copy, so the caller's declared name keeps its quotes.
  static std::string Plain(std::string s) {
    std::erase(s, '"');
    return s;
  }
};

// Flattens the static table description of record type R; no record is created.
template <class R>
TableSummary Summarise() {
  const auto& t = R::Table();
  TableSummary s{std::string(t.name()), {}};
  for (const auto& c : t.columns()) {
    // The braces fill the members by position, so this list must follow the member order of
    // ColumnSummary. The two empty lists at the end are the index names added next.
    ColumnSummary cs{
        std::string(c.field), std::string(c.declared), std::string(c.sql_type), std::string(c.json), c.flags, {}, {}};
    for (auto n : c.indexes.unique) cs.unique.emplace_back(n);
    for (auto n : c.indexes.plain) cs.plain.emplace_back(n);
    s.columns.push_back(std::move(cs));
  }
  return s;
}

// Runs Summarise over a compile-time list of record types and keeps the order of that list.
template <class List>
std::vector<TableSummary> SummariseAll() {
  std::vector<TableSummary> out;
  // The visitor receives a tag object, and the record type is taken from the tag's nested `type`.
  ForEachTable(List{}, [&](auto type) {
    out.push_back(Summarise<typename decltype(type)::type>());
    return true;
  });
  return out;
}

std::vector<std::string> Names(const std::vector<TableSummary>& tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) out.push_back(t.name);
  return out;
}

// The summaries are built on the first call and kept for the whole run, so the returned reference
// stays valid. An unknown name throws, which fails the test at once with the name in the message.
const TableSummary& Find(const std::string& name) {
  static const std::vector<TableSummary> all = SummariseAll<AllTables>();
  for (const auto& t : all)
    if (t.name == name) return t;
  throw std::runtime_error("no table " + name);
}

using Strings = std::vector<std::string>;

// Vectors compare element by element, so a table moved to another place in the list fails as
// surely as a missing one.
TEST(ModelTest, CreationOrderAndTableSets) {
  const Strings order = {"rtc_account",
                         "rtc_user",
                         "rtc_client_version",
                         "rtc_cluster_acl",
                         "rtc_cluster_box",
                         "rtc_cluster_box_config",
                         "rtc_cluster_box_region",
                         "rtc_cluster_dispatch_log",
                         "rtc_cluster_room_box",
                         "rtc_cluster_site_auth",
                         "rtc_cluster_site_box",
                         "rtc_cluster_site_room_statistic",
                         "rtc_cluster_tab_menu",
                         "rtc_company",
                         "rtc_depart",
                         "rtc_enum_data",
                         "rtc_event_log",
                         "rtc_extension_service",
                         "rtc_freeswitch_manager",
                         "rtc_freeswitch_user",
                         "rtc_im_group",
                         "rtc_invite_record",
                         "rtc_liver_server_manager",
                         "rtc_region_area",
                         "rtc_region_city",
                         "rtc_region_isp",
                         "rtc_region_region",
                         "rtc_room",
                         "rtc_room_member",
                         "rtc_site_room_params",
                         "rtc_single_room_params",
                         "rtc_statistic_config",
                         "rtc_stream_exporter",
                         "rtc_system_info",
                         "rtc_user_defined_params",
                         "rtc_video_resolutions",
                         "rtc_media_record",
                         "rtc_media_play_record"};
  EXPECT_EQ(Names(SummariseAll<AutoMigrateTables>()), order);
  EXPECT_EQ(Names(SummariseAll<ScriptOnlyTables>()), (Strings{"rtc_recorder", "rtc_liver"}));

  Strings all = Names(SummariseAll<AllTables>());
  // 38 migrated tables and 2 script-only ones make 40. Comparing the set's size as well shows that
  // no name occurs twice, which matters to Find because it returns the first match.
  EXPECT_EQ(all.size(), 40u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 40u);
  for (const auto& name : all) EXPECT_TRUE(name.starts_with("rtc_")) << name;
}

TEST(ModelTest, QuotedColumnsAreExactlyTheReservedWords) {
  // The columns of a table stand here in declaration order, not by alphabet, because WithFlag
  // returns them that way.
  const std::map<std::string, Strings> quoted = {
      {"rtc_system_info", {"key", "group"}}, {"rtc_site_room_params", {"key"}},
      {"rtc_single_room_params", {"key"}},   {"rtc_statistic_config", {"key", "type"}},
      {"rtc_enum_data", {"key", "group"}},   {"rtc_cluster_box_config", {"key", "desc"}},
      {"rtc_user_defined_params", {"key"}},  {"rtc_im_group", {"type"}},
      {"rtc_cluster_box", {"desc"}},         {"rtc_company", {"desc"}},
      {"rtc_video_resolutions", {"level"}},  {"rtc_recorder", {"size"}},
      {"rtc_stream_exporter", {"size"}},
  };
  for (const auto& t : SummariseAll<AllTables>()) {
    auto it = quoted.find(t.name);
    // A table that is not in the map must have no quoted column, so a newly quoted one fails here
    // until it is listed.
    EXPECT_EQ(t.WithFlag(orm::kQuoted), it == quoted.end() ? Strings{} : it->second) << t.name;
    for (const auto& c : t.columns) {
      bool has_quotes = c.declared.find('"') != std::string::npos;
      // The quotes in the name and the flag are written separately in a declaration; this check
      // makes each imply the other.
      EXPECT_EQ(has_quotes, (c.flags & orm::kQuoted) != 0) << t.name << "." << c.field;
      if (has_quotes) {
        std::string plain = TableSummary::Plain(c.declared);
        // Exactly one pair of quotes may be present: "key" with quotes has 5 characters and
        // without them 3. The next check places that pair at the two ends.
        EXPECT_EQ(c.declared.size(), plain.size() + 2);
        EXPECT_TRUE(c.declared.front() == '"' && c.declared.back() == '"') << c.declared;
      }
    }
  }
  // The same words stay plain where the tables declare them so, with the
  // layer's unsized text for the two `type` columns.
  for (auto [table, field, sql_type] :
       {std::tuple{"rtc_user_defined_params", "Type", ""}, std::tuple{"rtc_liver_server_manager", "Type", ""},
        std::tuple{"rtc_liver", "Size", "int(4)"}}) {
    const ColumnSummary* c = Find(table).Field(field);
    ASSERT_NE(c, nullptr) << table;
    // `field` is a const char*, so it is compared with a std::string to compare the text and not
    // the addresses.
    EXPECT_EQ(c->declared, field == std::string("Type") ? "type" : "size") << table;
    EXPECT_EQ(c->sql_type, sql_type) << table;
  }
}

TEST(ModelTest, KeysAndMultiColumnIndexes) {
  struct Case {
    std::string table, index;
    bool unique;
    Strings members;
  };
  // Index names count per table: site_id names one index in rtc_user_defined_params and another in
  // rtc_site_room_params. The members are expected in column order, and a column missing from an
  // index shortens the list.
  const std::vector<Case> cases = {
      {"rtc_account", "Index_name", true, {"name", "site_id"}},
      {"rtc_account", "index_accesskey", true, {"password", "access_key"}},
      {"rtc_account", "UNIQUE", true, {"site_id"}},
      {"rtc_client_version", "client_type", true, {"client_type", "site_id"}},
      {"rtc_user_defined_params", "site_id", true, {"site_id", "key"}},
      {"rtc_cluster_box_config", "key_site", true, {"box_code", "key"}},
      {"rtc_cluster_site_box", "site_id_box_code", true, {"box_code"}},
      {"rtc_site_room_params", "site_id", true, {"site_id", "key"}},
      {"rtc_single_room_params", "room_id", true, {"room_id", "key"}},
      {"rtc_user", "idx_email_status", true, {"email", "status"}},
      {"rtc_media_record", "index_exporterid", true, {"exporter_id"}},
      {"rtc_freeswitch_user", "freeswitch_id", true, {"freeswitch_id"}},
      {"rtc_room_member", "idx_roomid_userid", false, {"room_id", "user_id"}},
      {"rtc_room_member", "idx_roomid_userid_status", false, {"room_id", "user_id", "status"}},
      {"rtc_system_info", "key_group", false, {"group"}},
      {"rtc_im_group", "idx_name", false, {"name"}},
      {"rtc_im_group", "idx_creator", false, {"creator"}},
      {"rtc_recorder", "room_id", false, {"room_id"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Find(c.table).Members(c.index, c.unique), c.members) << c.table << " " << c.index;

  // Primary keys that are not the auto-increment `id` alone.
  const std::map<std::string, Strings> keys = {
      {"rtc_cluster_site_box", {"id", "site_id"}},
      {"rtc_cluster_box", {"code"}},
      {"rtc_cluster_box_region", {"box_code"}},
      {"rtc_extension_service", {"name"}},
      {"rtc_freeswitch_user", {"username"}},
      {"rtc_stream_exporter", {"id"}},
      {"rtc_recorder", {"id"}},
      {"rtc_liver", {"id"}},
  };
  for (const auto& t : SummariseAll<AllTables>()) {
    // Tables outside the map must have `id` as their only key column.
    auto it = keys.find(t.name);
    EXPECT_EQ(t.WithFlag(orm::kPrimaryKey), it == keys.end() ? Strings{"id"} : it->second) << t.name;
    // Only an integer `id` that is (part of) the primary key counts up by itself.
    bool auto_id = it == keys.end() || t.name == "rtc_cluster_site_box";
    // rtc_cluster_site_box is the one table in the map whose id still counts up, as half of a
    // two-column key. For rtc_stream_exporter, also in the map, the key is id alone and nothing
    // counts up.
    EXPECT_EQ(t.WithFlag(orm::kAutoIncrement), auto_id ? Strings{"id"} : Strings{}) << t.name;
  }
  // These flags mark single columns and are separate from the named indexes checked above.
  EXPECT_EQ(Find("rtc_freeswitch_user").WithFlag(orm::kUnique), (Strings{"id"}));
  EXPECT_EQ(Find("rtc_room").WithFlag(orm::kUnique), (Strings{"room_id", "room_extend_id"}));
  EXPECT_EQ(Find("rtc_depart").WithFlag(orm::kIndex), (Strings{"name"}));
}

TEST(ModelTest, JsonKeysThatDifferFromColumns) {
  std::map<std::string, Strings> hidden;  // table -> columns never written into JSON
  std::map<std::string, std::string> renamed;
  for (const auto& t : SummariseAll<AllTables>()) {
    for (const auto& c : t.columns) {
      std::string plain = TableSummary::Plain(c.declared);
      // A key of "-" marks a hidden column, which is recorded apart so that it does not also count
      // as renamed. A column without a declared name is listed under its field name.
      if (c.json == "-")
        hidden[t.name].push_back(plain);
      else if (c.json != plain)
        renamed[t.name + "." + (plain.empty() ? c.field : plain)] = c.json;
    }
  }
  const std::map<std::string, Strings> want_hidden = {
      {"rtc_company", {"id"}},         {"rtc_region_area", {"id"}}, {"rtc_region_region", {"id"}},
      {"rtc_region_city", {"id"}},     {"rtc_region_isp", {"id"}},  {"rtc_cluster_site_room_statistic", {"id"}},
      {"rtc_event_log", {"id"}},       {"rtc_im_group", {"id"}},    {"rtc_recorder", {"id"}},
      {"rtc_freeswitch_user", {"id"}},
  };
  // The whole maps are compared, so both a column hidden by mistake and one no longer hidden are
  // reported.
  EXPECT_EQ(hidden, want_hidden);
  const std::map<std::string, std::string> want_renamed = {
      {"rtc_depart.groupId", "group_id"},         {"rtc_im_group.userCnt", "user_cnt"},
      {"rtc_im_group.lastChated", "last_chated"}, {"rtc_im_group.maxUserCnt", "max_user_cnt"},
      {"rtc_user.ParentName", "parent_name"},     {"rtc_user.DepartName", "depart_name"},
  };
  EXPECT_EQ(renamed, want_renamed);
  EXPECT_EQ(Find("rtc_user").WithFlag(orm::kNotStored).size(), 2u);
  // Only the bytes bit is tested; the column may carry other flags too.
  EXPECT_EQ(Find("rtc_video_resolutions").Field("Level")->flags & orm::kBytes, orm::kBytes);
}

}  // namespace
}  // namespace kelmoadmin::model
