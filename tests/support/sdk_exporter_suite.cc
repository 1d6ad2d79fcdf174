/*
 * Seeds rooms for two sites and gives tests short ways to write exporter rows, send box callbacks
 * and read back the commands the fake cluster recorded. A table test hands its cases to
 * ExpectAnswers, which scripts the cluster, sends the request and then counts what CommandCalls
 * finds. That script and record are shared with the test itself, so whatever it queued or recorded
 * before the table is gone afterwards.
 */
#include "support/sdk_exporter_suite.h"

namespace kelmoadmin::testsupport {

void SdkExporterSuite::SetUp() {
  SdkSuite::SetUp();
  SeedRoom(3, "r1");
  SeedRoom(3, "r2");
  SeedRoom(2, "theirs");
}

Reply SdkExporterSuite::BoxCall(const std::string& path, const Params& p) {
  return Get(std::string(kBoxApi) + path, p);
}

model::RtcStreamExporter SdkExporterSuite::Job(const std::string& id, const std::string& room_id, std::int64_t type,
                                               std::int64_t status, std::int64_t created, const std::string& url,
                                               const std::string& options, const std::string& name,
                                               const std::string& box, std::int64_t site) {
  model::RtcStreamExporter e;
  e.ID = id;
  e.RoomID = room_id;
  e.ExporterType = type;
  e.Status = status;
  e.CreateDate = created;
  // With the default created of 100 the row stops at 160.
  e.StopDate = created + 60;
  e.URL = url;
  e.Options = options;
  e.Name = name;
  e.BoxCode = box;
  e.SiteID = site;
  Insert(e);
  return e;
}

model::RtcStreamExporter SdkExporterSuite::Row(const std::string& id) {
  auto r = Db().Table("rtc_stream_exporter").Where("id = ?", id).First<model::RtcStreamExporter>();
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : model::RtcStreamExporter{};
}

std::vector<RecordedCall> SdkExporterSuite::CommandCalls() { return Cluster().Calls("CommonUseRequest"); }

std::vector<boost::json::object> SdkExporterSuite::Commands() {
  std::vector<boost::json::object> out;
  for (const RecordedCall& call : CommandCalls()) {
    EXPECT_TRUE(call.command.is_object()) << call.req;
    // A packet that is no object still takes a place, so index i here matches index i of
    // CommandCalls.
    out.push_back(call.command.is_object() ? call.command.get_object() : boost::json::object{});
  }
  return out;
}

void SdkExporterSuite::ExpectAnswers(const std::string& path, const char* rpc_type, const char* cmd,
                                     const std::vector<Case>& cases) const {
  for (const Case& c : cases) {
    Cluster().ClearScript();
    Cluster().ClearCalls();
    if (c.reply != nullptr) Cluster().OnCommand(rpc_type, cmd, FakeReply::Text(c.reply));
    Reply r = Sdk(path, c.params, c.token);
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body) << c.name;
    } else {
      EXPECT_EQ(r.Ret(), c.ret) << c.name << ": " << r.body;
    }
    // 0 is a real expectation, that nothing was sent; only a negative count skips the check.
    if (c.commands >= 0) {
      EXPECT_EQ(CommandCalls().size(), static_cast<size_t>(c.commands)) << c.name;
    }
  }
}

}  // namespace kelmoadmin::testsupport
