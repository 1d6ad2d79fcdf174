// The SDK fixture of the recording and streaming handlers: besides the sites
// and tokens of SdkSuite, the rooms "r1" and "r2" of site 3 and "theirs" of
// site 2, exporter rows as the boxes' callbacks leave them, the
// stream-exporter commands the fake cluster received, and tables of refused
// requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/sdk_suite.h"

namespace kelmoadmin::testsupport {

class SdkExporterSuite : public SdkSuite {
 protected:
  static constexpr const char* kBoxApi = "/kelmoadmin/kelmo/api";

  void SetUp() override;

  // GET of a box callback of the internal group.
  static Reply BoxCall(const std::string& path, const Params& p);

  // An exporter row as a box reported it.
  static model::RtcStreamExporter Job(const std::string& id, const std::string& room_id, std::int64_t type,
                                      std::int64_t status, std::int64_t created = 100, const std::string& url = "",
                                      const std::string& options = "", const std::string& name = "rec",
                                      const std::string& box = "box1", std::int64_t site = 0);
  // The row of the id as stored (an all-zero row when there is none).
  static model::RtcStreamExporter Row(const std::string& id);
  // The decoded packets of the CommonUseRequest calls, in order.
  static std::vector<boost::json::object> Commands();
  // The CommonUseRequest calls themselves (site and box of each).
  static std::vector<RecordedCall> CommandCalls();

  // One request of a table and what it must get.
  struct Case {
    const char* name;
    std::string token;
    Params params;
    const char* reply;           // the cluster's reply to the table's command; nullptr: the default
    std::int64_t ret;            // "ret", checked when no body is given
    const char* body = nullptr;  // the whole answer
    int commands = -1;           // the number of commands sent, unless -1
  };
  // Sends each case to the SDK route with a clean script and record.
  void ExpectAnswers(const std::string& path, const char* rpc_type, const char* cmd,
                     const std::vector<Case>& cases) const;
};

}  // namespace kelmoadmin::testsupport
