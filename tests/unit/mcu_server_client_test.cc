// McuServer made with a client of its own: a mock of the cluster service
// receives every call, with the request McuServer makes, and the process's
// client (absent here) is never asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "api/cluster/cluster.h"
#include "api/mcu_server.h"

namespace kelmoadmin::api {
namespace {

using cluster::ClusterMcuService;

// Every operation of the cluster service; the calls a test expects answer
// what it says, the others fail the test.
class MockClusterClient : public ClusterMcuService {
 public:
// Each use below declares one mocked override with the same three const reference parameters, so
// only the operation's name and request type vary. The parentheses keep the commas of the
// parameter list within one MOCK_METHOD argument, and `override` turns a signature that no longer
// matches the base class into a compile error.
#define KELMO_MOCK_CALL(Name, Request) \
  MOCK_METHOD(Response, Name, (const Context&, const Request&, const Options&), (const, override))
  KELMO_MOCK_CALL(ForceOfflineMcu, ::proto::SiteRequest);
  KELMO_MOCK_CALL(GetRoomUser, ::proto::RoomRequest);
  KELMO_MOCK_CALL(GetRoomUserList, ::proto::RoomRequest);
  KELMO_MOCK_CALL(GetRoomHaveHost, ::proto::RoomRequest);
  KELMO_MOCK_CALL(CloseRoom, ::proto::RoomRequest);
  KELMO_MOCK_CALL(KickUser, ::proto::RoomRequest);
  KELMO_MOCK_CALL(CallDevice, ::proto::DeviceRequest);
  KELMO_MOCK_CALL(KickDevice, ::proto::DeviceRequest);
  KELMO_MOCK_CALL(SetVideoFocus, ::proto::DeviceRequest);
  KELMO_MOCK_CALL(SetVideoOn, ::proto::DeviceRequest);
  KELMO_MOCK_CALL(SetVideoClose, ::proto::DeviceRequest);
  KELMO_MOCK_CALL(SetAudioOn, ::proto::DeviceRequest);
  KELMO_MOCK_CALL(SetAudioClose, ::proto::DeviceRequest);
  KELMO_MOCK_CALL(CreateStreamExporter, ::proto::StreamExporterRequest);
  KELMO_MOCK_CALL(StopStreamExporter, ::proto::StreamExporterRequest);
  KELMO_MOCK_CALL(UpdateStreamLayout, ::proto::StreamRequest);
  KELMO_MOCK_CALL(SelectStream, ::proto::StreamRequest);
  KELMO_MOCK_CALL(CreateMediaPlayer, ::proto::MediaRequest);
  KELMO_MOCK_CALL(PlayMedia, ::proto::MediaRequest);
  KELMO_MOCK_CALL(StopMedia, ::proto::MediaRequest);
  KELMO_MOCK_CALL(PauseMedia, ::proto::MediaRequest);
  KELMO_MOCK_CALL(ResumeMedia, ::proto::MediaRequest);
  KELMO_MOCK_CALL(ReplayMedia, ::proto::MediaRequest);
  KELMO_MOCK_CALL(SwitchMedia, ::proto::MediaRequest);
  KELMO_MOCK_CALL(CommonUseRequest, ::proto::CommonRequest);
#undef KELMO_MOCK_CALL
};

// Wraps a text as the `result` of a service reply. McuServer parses that text as JSON, so a test
// decides the outcome of a call by what it passes here.
ClusterMcuService::Response Answer(const std::string& text) {
  ::proto::CommonResponse out;
  out.set_result(text);
  return out;
}

// The room request of a call: site, box, room and user.
auto RoomRequest(const std::string& site, const std::string& user) {
  using ::testing::AllOf;
  using ::testing::Property;
  // Box "b1" and room "r1" are fixed, so a call checked with this matcher must use exactly those
  // two. An unset protobuf string reads as empty, so passing "" for site or user demands that
  // McuServer leaves that field blank.
  return AllOf(Property(&::proto::RoomRequest::siteid, site), Property(&::proto::RoomRequest::boxcode, "b1"),
               Property(&::proto::RoomRequest::info, Property(&::proto::RoomInfo::roomid, "r1")),
               Property(&::proto::RoomRequest::userid, user));
}

TEST(McuServerClient, EveryCallReachesTheClientItWasMadeWith) {
  using ::testing::_;
  using ::testing::AllOf;
  using ::testing::Field;
  using ::testing::Property;
  using ::testing::Return;
  // With the process's client null, a call that went there could not be answered, so a successful
  // result below proves the mock was asked.
  ASSERT_EQ(cluster::clusterServiceClient, nullptr);
  ::testing::StrictMock<MockClusterClient> client;
  const McuServer mcu{client};
  const std::string ok = R"({"ret":0,"msg":"ok"})";
  // RoomHaveHost takes no site, hence the empty site in the expected request.
  EXPECT_CALL(client, GetRoomHaveHost(_, RoomRequest("", ""), _)).WillOnce(Return(Answer(ok)));
  EXPECT_TRUE(mcu.RoomHaveHost("r1", "b1").has_value());
  // The methods take their ids in different orders: site, box, room here, but room, site, box in
  // CloseRoom. All are strings, so a swap would compile; the distinct values "7", "b1" and "r1"
  // make the matcher catch it.
  EXPECT_CALL(client, GetRoomUserList(_, RoomRequest("7", ""), _)).WillOnce(Return(Answer(ok)));
  EXPECT_TRUE(mcu.GetRoomUsers("7", "b1", "r1").has_value());
  EXPECT_CALL(client, CloseRoom(_, RoomRequest("7", ""), _)).WillOnce(Return(Answer(ok)));
  EXPECT_TRUE(mcu.CloseRoom("r1", "7", "b1").ok());
  EXPECT_CALL(client, KickUser(_, RoomRequest("7", "u1"), _)).WillOnce(Return(Answer(ok)));
  EXPECT_TRUE(mcu.KickRoomUser("r1", "7", "b1", "u1").ok());

  // The object passed below names rpc_type first, yet the request text is expected with cmd first,
  // because the packet is written with sorted keys. The options must carry the timeout meant for
  // this operation.
  EXPECT_CALL(client,
              CommonUseRequest(_,
                               AllOf(Property(&::proto::CommonRequest::siteid, "7"),
                                     Property(&::proto::CommonRequest::boxcode, "b1"),
                                     Property(&::proto::CommonRequest::req, R"({"cmd":"y","rpc_type":"x"})")),
                               Field(&platform::micro::CallOptions::request_timeout,
                                     std::optional<std::chrono::nanoseconds>(cluster::kCommonUseRequestTimeout))))
      .WillOnce(Return(Answer(R"({"ret":0,"data":1})")));
  // The reply's text comes back as a parsed object, so `data` is read as the number 1.
  auto res = mcu.CommonUseRequest("7", "b1", boost::json::object{{"rpc_type", "x"}, {"cmd", "y"}});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->at("data").as_int64(), 1);

  // Made without one, it asks the process's client, which start-up has not made.
  EXPECT_EQ(McuServer{}.CloseRoom("r1", "7", "b1").message(), "service connect shutdown.");
  // Having no client is reported as an empty result, not as a crash or an exception.
  EXPECT_FALSE(McuServer{}.CommonUseRequest("7", "b1", {}).has_value());
}

}  // namespace
}  // namespace kelmoadmin::api
