// The texts the recording listings build from a box's reports: sizes, file
// types, the options document, and the JSON names of a mixed-recording start.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "internal/controller/handler/sdkapi/mix_record.h"
#include "internal/controller/handler/sdkapi/record_files.h"

namespace kelmoadmin::controller::handler::sdkapi {
namespace {

// The input is divided by 1000, narrowed to a 32-bit float, printed with the fewest digits that
// identify that float, and given an M. For 123456789 the quotient 123456.789 has float neighbours
// about 0.008 apart, so 123456.79 is already enough.
TEST(RecordFiles, ListedSizesAreShortestFloatsInPlainNotation) {
  const struct {
    double bytes;
    const char* want;
  } cases[] = {
      {1234, "1.234M"},
      {1234567, "1234.567M"},
      {0, "0M"},
      {1, "0.001M"},
      {100000000, "100000M"},
      {123456789, "123456.79M"},                // a 32-bit float holds no more digits
      {1e30, "1000000000000000000000000000M"},  // no exponent
      {0.001, "0.000001M"},
      {-5000, "-5M"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListedSize(c.bytes), c.want) << c.bytes;
}

TEST(RecordFiles, FileTypes) {
  EXPECT_EQ(LastPart("/data/rec/a.b.mp4"), "mp4");
  EXPECT_EQ(LastPart("no-dot"), "no-dot");
  // Splitting the whole path at its dots gives "/data/rec/a", "tms" and "mp4"; the middle type is
  // the piece at index 1.
  EXPECT_EQ(SecondPart("/data/rec/a.tms.mp4"), "tms");
  EXPECT_EQ(SecondPart("/data/rec/a.mp4"), "mp4");
  EXPECT_EQ(SecondPart("/data/v1.2/a.mp4"), "2/a");  // the path's dots, not the name's
  // Without a dot the two helpers differ: LastPart returns its whole input, SecondPart an empty
  // string.
  EXPECT_EQ(SecondPart("no-dot"), "");
  EXPECT_EQ(FileNameOf("/data/rec/a.mp4"), "a.mp4");
  EXPECT_EQ(FileNameOf("a.mp4"), "a.mp4");
}

TEST(RecordFiles, OptionsDocument) {
  EXPECT_FALSE(RecordOptions::Decode(""));
  EXPECT_FALSE(RecordOptions::Decode("[1]"));
  EXPECT_FALSE(RecordOptions::Decode("{bad"));

  // Elements of the wrong type are skipped one by one and do not fail the decoding, so the two
  // strings in "files" survive in their order.
  auto o = RecordOptions::Decode(
      R"({"files":["/r/a.mp4",7,"/r/b.mp3",null],"file_infos":[{"file_name":"a.mp4","file_size":1000},)"
      R"(3,{"file_name":"a.mp4","file_size":"big"},{"file_name":"a.mp4","file_size":2500},)"
      R"({"file_name":"b.mp3"}]})");
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->HasFileList());
  EXPECT_EQ(o->FilePaths(), (std::vector<std::string>{"/r/a.mp4", "/r/b.mp3"}));
  EXPECT_TRUE(o->HasFileInfos());
  // The entries for a.mp4 offer 1000, then "big", then 2500. The text is passed over and 2500
  // replaces 1000, giving 2.5M.
  EXPECT_EQ(o->ListedSizeOf("a.mp4").value_or("none"), "2.5M") << "the last entry with a number counts";
  EXPECT_FALSE(o->ListedSizeOf("b.mp3"));
  // The lookup compares file_name exactly; a caller holding a full path must cut it down first, as
  // FileNameOf does.
  EXPECT_FALSE(o->ListedSizeOf("/r/a.mp4"));

  // A key holding the wrong type counts as absent, while the document itself still decodes.
  auto bare = RecordOptions::Decode(R"({"files":"x","file_infos":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->HasFileList());
  EXPECT_TRUE(bare->FilePaths().empty());
  EXPECT_FALSE(bare->HasFileInfos());
}

TEST(MixRecordStart, JsonNamesKeepTheClientsSpelling) {
  const auto& binder = StreamExpoterParamsBinder();
  StreamExpoterParams p;
  ASSERT_TRUE(binder
                  .BindJsonObject(boost::json::parse(R"({"room_id":"r1","enable_individual_record":true,)"
                                                     R"("video_bitrate":800,"force_transcode":true})")
                                      .as_object(),
                                  p)
                  .ok());
  // An unknown key is ignored without an error, so binding succeeds and this field keeps its
  // default.
  EXPECT_FALSE(p.EnableIndividualRecord);
  EXPECT_EQ(p.VideoBitrate, 800);
  EXPECT_TRUE(p.ForceTranscode);

  StreamExpoterParams q;
  ASSERT_TRUE(
      binder.BindJsonObject(boost::json::parse(R"({"room_id":"r1","enable_individuao_record":true})").as_object(), q)
          .ok());
  EXPECT_TRUE(q.EnableIndividualRecord);

  // Text is not converted to a number, even when it is all digits, and the second body lacks
  // room_id.
  for (const char* body : {R"({"room_id":"r1","video_bitrate":"8"})", R"({"user_id":"u"})"}) {
    StreamExpoterParams bad;
    EXPECT_FALSE(binder.BindJsonObject(boost::json::parse(body).as_object(), bad).ok()) << body;
  }
}

}  // namespace
}  // namespace kelmoadmin::controller::handler::sdkapi
