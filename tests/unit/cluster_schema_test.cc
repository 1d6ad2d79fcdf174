// The schemas are the wire contract with the peers: names, numbers and types
// must match letter for letter, typos included.
#include <string>

#include <gtest/gtest.h>

#include "proto/cluster/rpc_server.pb.h"
#include "proto/config/config.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

struct FieldCase {
  const Descriptor* message;
  int number;
  const char* name;
  FieldDescriptor::Type type;
  // protobuf derives this name by dropping an underscore and capitalising the letter after it:
  // voice_mutiple gives voiceMutiple, while siteId stays as it is. JSON output uses it by default,
  // so it is a second name peers may depend on.
  const char* json_name;
};

TEST(ClusterSchema, FieldsThatAreEasyToGetWrong) {
  const FieldCase cases[] = {
      {proto::CommonRequest::descriptor(), 1, "id", FieldDescriptor::TYPE_INT32, "id"},
      {proto::CommonRequest::descriptor(), 4, "req", FieldDescriptor::TYPE_STRING, "req"},
      {proto::RoomRequest::descriptor(), 2, "siteId", FieldDescriptor::TYPE_STRING, "siteId"},
      {proto::RoomRequest::descriptor(), 4, "info", FieldDescriptor::TYPE_MESSAGE, "info"},
      {proto::RoomRequest::descriptor(), 5, "userId", FieldDescriptor::TYPE_STRING, "userId"},
      {proto::DeviceInfo::descriptor(), 8, "voice_mutiple", FieldDescriptor::TYPE_INT32, "voiceMutiple"},
      {proto::VideosInfo::descriptor(), 2, "zoder", FieldDescriptor::TYPE_INT32, "zoder"},
      {proto::VideosInfo::descriptor(), 3, "x", FieldDescriptor::TYPE_FLOAT, "x"},
      {proto::LiveInfo::descriptor(), 1, "publish_url", FieldDescriptor::TYPE_STRING, "publishUrl"},
      {proto::LiveInfo::descriptor(), 3, "hls_url", FieldDescriptor::TYPE_STRING, "hlsUrl"},
      {proto::RecordInfo::descriptor(), 6, "videoResolution", FieldDescriptor::TYPE_STRING, "videoResolution"},
      {proto::RecordInfo::descriptor(), 7, "videoBitrate", FieldDescriptor::TYPE_INT64, "videoBitrate"},
      {proto::RecordInfo::descriptor(), 17, "videoInfo", FieldDescriptor::TYPE_MESSAGE, "videoInfo"},
      {proto::StreamExporterRequest::descriptor(), 2, "exporterType", FieldDescriptor::TYPE_ENUM, "exporterType"},
      {proto::StreamRequest::descriptor(), 4, "layoutMode", FieldDescriptor::TYPE_ENUM, "layoutMode"},
      {NamespaceRequest::descriptor(), 10, "description", FieldDescriptor::TYPE_STRING, "description"},
      {NamespaceResponse::descriptor(), 10, "editValue", FieldDescriptor::TYPE_STRING, "editValue"},
      {NamespaceResponse::descriptor(), 11, "description", FieldDescriptor::TYPE_STRING, "description"},
      {UpdateConfigRequest::descriptor(), 8, "value", FieldDescriptor::TYPE_STRING, "value"},
      {ReleaseRequest::descriptor(), 9, "comment", FieldDescriptor::TYPE_STRING, "comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.message->full_name()) + "." + c.name);
    // The lookup goes by number because the number, not the name, is what the binary encoding
    // carries.
    const FieldDescriptor* f = c.message->FindFieldByNumber(c.number);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name(), c.name);
    EXPECT_EQ(f->type(), c.type);
    EXPECT_EQ(f->json_name(), c.json_name);
    // The rows list singular fields; a change to repeated would keep number, name and type and so
    // pass the checks above.
    EXPECT_FALSE(f->is_repeated());
  }
  EXPECT_EQ(proto::RecordInfo::descriptor()->field_count(), 12);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(proto::RecordInfo::descriptor()->FindFieldByNumber(n), nullptr);
  EXPECT_EQ(proto::MediaRequest::descriptor()->field_count(), 0);
  EXPECT_TRUE(ReleaseHistoryResponse::descriptor()->FindFieldByName("releaseHistory")->is_repeated());
}

TEST(ClusterSchema, ServicesAndEnums) {
  const auto* file = proto::CommonRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "proto");
  const auto* svc = file->FindServiceByName("ClusterMcuService");
  ASSERT_NE(svc, nullptr);
  // An assertion, not an expectation, since method(24) below is only valid with 25 methods. The
  // index follows the order of declaration in the service, so moving a method can fail the name
  // checks.
  ASSERT_EQ(svc->method_count(), 25);
  EXPECT_EQ(svc->method(0)->name(), "ForceOfflineMcu");
  EXPECT_EQ(svc->method(3)->name(), "GetRoomHaveHost");
  EXPECT_EQ(svc->method(24)->name(), "CommonUseRequest");
  for (int i = 0; i < svc->method_count(); ++i) {
    EXPECT_EQ(svc->method(i)->output_type()->full_name(), "proto.CommonResponse");
  }
  EXPECT_EQ(proto::ExporterType_Name(proto::EXPORTER_TYPE_RECORD_AUTO_VIEW), "EXPORTER_TYPE_RECORD_AUTO_VIEW");
  // Enum values travel as numbers in the binary encoding, so renumbering would change the meaning
  // for a peer even with the name intact.
  EXPECT_EQ(static_cast<int>(proto::EXPORTER_TYPE_RECORD_AUTO_VIEW), 6);
  EXPECT_EQ(static_cast<int>(proto::Outgoing_View_Layout_Auto), 1);

  const auto* cfg = Request::descriptor()->file();
  // This schema has no package, which is why its types are named above without the proto
  // qualifier.
  EXPECT_EQ(cfg->package(), "");
  const auto* config = cfg->FindServiceByName("Config");
  ASSERT_NE(config, nullptr);
  ASSERT_EQ(config->method_count(), 16);
  EXPECT_EQ(config->method(15)->name(), "Watch");
  EXPECT_TRUE(config->method(15)->server_streaming());
  EXPECT_EQ(config->method(13)->name(), "Login");
}

TEST(ClusterSchema, Encodings) {
  EXPECT_EQ(proto::MediaRequest().SerializeAsString(), "");

  proto::RoomRequest room;
  room.set_id(7);
  room.set_boxcode("b");
  // The wanted bytes are 08 07 for id 7, 1a 01 and b for field 3, then 22 03 for field 4 with
  // three bytes inside: 0a 01 and r. The literal is split before b because b is a hex digit and
  // would otherwise be read as part of the escape \x01.
  room.mutable_info()->set_roomid("r");
  // No field 2 (tag 0x12) when the site id is empty.
  EXPECT_EQ(room.SerializeAsString(), std::string("\x08\x07\x1a\x01"
                                                  "b"
                                                  "\x22\x03\x0a\x01"
                                                  "r",
                                                  10));

  proto::CommonRequest common;
  // A negative int32 is widened to 64 bits before encoding. At seven bits a byte, -1 takes nine
  // full bytes and a tenth, 0x01, for the last bit; the tag 0x08 in front makes 11.
  common.set_id(-1);
  std::string bytes = common.SerializeAsString();
  ASSERT_EQ(bytes.size(), 11u);  // tag + ten-byte varint
  EXPECT_EQ(bytes[0], '\x08');
  EXPECT_EQ(bytes[10], '\x01');
}

}  // namespace
