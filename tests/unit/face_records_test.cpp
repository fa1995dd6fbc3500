// Reading analysis documents into FaceResult records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/FaceResult.h"

namespace {

using FaceResult::DetectionResult;
using FaceResult::Face;
using nlohmann::json;

// Holds just the members a face must have: location, face_ratio and face_probability. Leaving out
// any of them is refused in the table further down.
const char* kFace = R"({"location":{"left":10,"top":20,"width":100,"height":120},)"
                    R"("face_ratio":0.5,"face_probability":0.9})";

// Merges extra into the minimal face at the top level, replacing members of the same name. It can
// add or overwrite but not remove, so documents lacking a required member are written out as text
// instead.
json face(const std::string& extra = "") {
  json f = json::parse(kFace);
  if (!extra.empty()) f.update(json::parse(extra));
  return f;
}

TEST(FaceRecords, DocumentWithoutFaces) {
  const DetectionResult r =
      DetectionResult::fromJson(json::parse(R"({"face_num":0,"message":"Success"})"));
  EXPECT_TRUE(r.face_list.empty());
  EXPECT_EQ(r.face_num, 0);
  EXPECT_EQ(r.message, "Success");
  EXPECT_EQ(r.description, "");
}

// The count stored in each face is copied from the document's face_num, not from the list: one
// listed face with face_num 2 reports 2.
TEST(FaceRecords, FaceCountIsFaceNumWhateverTheListHolds) {
  json d = {
      {"face_num", 2}, {"message", "Success"}, {"face_list", {face()}}, {"description", "two"}};
  const DetectionResult r = DetectionResult::fromJson(d);
  ASSERT_EQ(r.face_list.size(), 1u);
  EXPECT_EQ(r.face_list[0].faceCount, 2);
  EXPECT_EQ(r.description, "two");
  // Three listed, one announced: all three are read.
  d["face_num"] = 1;
  d["face_list"] = {face(), face(), face()};
  EXPECT_EQ(DetectionResult::fromJson(d).face_list.size(), 3u);
}

TEST(FaceRecords, FaceListIsReadOnlyForAPositiveFaceNum) {
  EXPECT_TRUE(
      DetectionResult::fromJson(json::parse(R"({"face_num":1,"message":"m"})")).face_list.empty());
  // Not read at all, so even a broken list is no error.
  for (int n : {0, -1}) {
    // The listed face lacks every required member and would raise if it were read, so an empty
    // result shows that the list was skipped.
    json d = {{"face_num", n}, {"message", "m"}, {"face_list", {{{"nothing", 1}}}}};
    EXPECT_TRUE(DetectionResult::fromJson(d).face_list.empty()) << n;
  }
  // The core's null list on a frame without faces.
  EXPECT_TRUE(
      DetectionResult::fromJson(json::parse(R"({"face_list":null,"face_num":1,"message":"m"})"))
          .face_list.empty());
}

// Reads a face on its own, without a surrounding document, so faceCount has no face_num to take
// and stays 0.
TEST(FaceRecords, AbsentOptionalMembersKeepTheirInitialValues) {
  const Face f = Face::fromJson(face());
  EXPECT_FLOAT_EQ(f.location.left, 10);
  EXPECT_FLOAT_EQ(f.location.top, 20);
  EXPECT_FLOAT_EQ(f.location.width, 100);
  EXPECT_FLOAT_EQ(f.location.height, 120);
  EXPECT_FLOAT_EQ(f.face_ratio, 0.5f);
  EXPECT_FLOAT_EQ(f.face_probability, 0.9f);
  EXPECT_EQ(f.pose.roll, 0);
  EXPECT_EQ(f.pose.yaw, 0);
  EXPECT_EQ(f.pose.pitch, 0);
  EXPECT_EQ(f.quality.occlusion, 0);
  EXPECT_EQ(f.quality.quality_score, 0);
  EXPECT_FALSE(f.is_occ || f.righteyeopen || f.lefteyeopen || f.open_mouth);
  EXPECT_EQ(f.shake_head, 0);
  EXPECT_EQ(f.faceCount, 0);
  EXPECT_TRUE(f.landmark72.empty());
}

TEST(FaceRecords, EveryMemberIsRead) {
  const Face f = Face::fromJson(face(R"({"righteyeopen":true,"lefteyeopen":false,"is_occ":true,
      "open_mouth":true,"shake_head":2.7,"landmark72":[[10.9,-3.5],[1,2,3]],
      "quality":{"occlusion":0.25,"quality_score":0.75,"brightness":50},
      "pose":{"roll":-1.5,"yaw":2.5,"pitch":3},"landmarkPFLD":[[1,1]]})"));
  EXPECT_TRUE(f.righteyeopen);
  EXPECT_FALSE(f.lefteyeopen);
  EXPECT_TRUE(f.is_occ);
  EXPECT_TRUE(f.open_mouth);
  EXPECT_EQ(f.shake_head, 2);
  ASSERT_EQ(f.landmark72.size(), 2u);
  EXPECT_EQ(f.landmark72[0].x, 10);
  EXPECT_EQ(f.landmark72[0].y, -3);
  EXPECT_EQ(f.landmark72[1].x, 1);
  EXPECT_EQ(f.landmark72[1].y, 2);
  EXPECT_FLOAT_EQ(f.quality.occlusion, 0.25f);
  EXPECT_FLOAT_EQ(f.quality.quality_score, 0.75f);
  EXPECT_FLOAT_EQ(f.pose.roll, -1.5f);
  EXPECT_FLOAT_EQ(f.pose.yaw, 2.5f);
  EXPECT_FLOAT_EQ(f.pose.pitch, 3.0f);
}

// A quality or pose that is not an object is treated as absent instead of raising, and each member
// inside them is optional by itself. Location has no such tolerance.
TEST(FaceRecords, QualityAndPoseOfAnotherKindKeepZero) {
  const Face f = Face::fromJson(face(R"({"quality":5,"pose":"up"})"));
  EXPECT_EQ(f.quality.occlusion, 0);
  EXPECT_EQ(f.pose.yaw, 0);
  const Face partial =
      Face::fromJson(face(R"({"quality":{"quality_score":0.5},"pose":{"yaw":-7}})"));
  EXPECT_EQ(partial.quality.occlusion, 0);
  EXPECT_FLOAT_EQ(partial.quality.quality_score, 0.5f);
  EXPECT_FLOAT_EQ(partial.pose.yaw, -7.0f);
  EXPECT_EQ(partial.pose.roll, 0);
}

// Changing the copy must leave the original's landmarks alone. After the move only c is read,
// since b's contents are no longer specified.
TEST(FaceRecords, CopiesAreDeep) {
  json d = {{"face_num", 1}, {"message", "m"}, {"face_list", {face(R"({"landmark72":[[1,2]]})")}}};
  DetectionResult a = DetectionResult::fromJson(d);
  DetectionResult b = a;
  b.face_list[0].landmark72[0].x = 99;
  EXPECT_EQ(a.face_list[0].landmark72[0].x, 1);
  DetectionResult c = std::move(b);
  EXPECT_EQ(c.face_list[0].landmark72[0].x, 99);
}

// Documents the reader refuses, with the library's exception kind.
struct Refused {
  // Also becomes part of the test name, so it must be unique within the table and made of letters
  // and digits.
  const char* name;
  std::string document;
  // Tells the causes apart: 302 is a value of the wrong type, 304 element access on the wrong kind
  // of value, 401 an index past the end, 403 a missing key and 406 a number out of range.
  int id;  // the library's exception id
};

// Test output names the case, not the bytes of its parameter.
void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }

// Takes the face as raw text, so a face without a required member can be placed in an otherwise
// complete document.
std::string wrapFace(const std::string& faceText) {
  return R"({"face_num":1,"message":"Success","face_list":[)" + faceText + "]}";
}

// Starts from the complete face, so that extra is the only thing the reader can object to.
std::string withFace(const std::string& extra) { return wrapFace(face(extra).dump()); }

class RefusedDocument : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedDocument, RaisesTheLibraryException) {
  // Parsed outside the try block, so a typing error in the table's JSON is reported as an
  // unexpected exception and not taken for the reader's refusal.
  const json d = json::parse(GetParam().document);
  try {
    DetectionResult::fromJson(d);
    // Reached only if the document was accepted; without it such a case would pass silently.
    FAIL() << "no exception";
  } catch (const json::exception& e) {
    EXPECT_EQ(e.id, GetParam().id) << e.what();
  }
}

// The integer bounds are tried from both sides, for example -2147483649, one below the smallest
// int32. Booleans in number fields must give 302 although the library's own conversion to int or
// float accepts them, so the reader has to check the type before converting. Likewise 1e300 fits a
// double but not a float and must give 406 instead of becoming infinity.
INSTANTIATE_TEST_SUITE_P(
    FaceRecords, RefusedDocument,
    ::testing::Values(
        Refused{"NoFaceNum", R"({"message":"Success"})", 403},
        Refused{"NoMessage", R"({"face_num":0})", 403},
        Refused{"FaceNumAsText", R"({"face_num":"1","message":"m"})", 302},
        Refused{"MessageAsNumber", R"({"face_num":0,"message":1})", 302},
        Refused{"DescriptionAsNumber", R"({"face_num":0,"message":"m","description":2})", 302},
        Refused{"NotAnObject", R"([1])", 304},
        Refused{"EyeAsNumber", withFace(R"({"righteyeopen":1})"), 302},
        Refused{"MouthAsText", withFace(R"({"open_mouth":"yes"})"), 302},
        Refused{"NoLocation", wrapFace(R"({"face_ratio":0.5,"face_probability":0.9})"), 403},
        Refused{
            "NoFaceRatio",
            wrapFace(
                R"({"location":{"left":1,"top":1,"width":1,"height":1},"face_probability":0.9})"),
            403},
        Refused{
            "NoProbability",
            wrapFace(R"({"location":{"left":1,"top":1,"width":1,"height":1},"face_ratio":0.9})"),
            403},
        Refused{
            "LocationWithoutHeight",
            wrapFace(
                R"({"location":{"left":1,"top":1,"width":1},"face_ratio":0.5,"face_probability":0.9})"),
            403},
        Refused{"LandmarkTooShort", withFace(R"({"landmark72":[[1]]})"), 401},
        Refused{"LandmarkNotAnArray", withFace(R"({"landmark72":[5]})"), 304},
        Refused{"LandmarksNotAList", withFace(R"({"landmark72":{"a":[1,2]}})"), 302},
        Refused{"ShakeOutOfInt32", withFace(R"({"shake_head":3000000000})"), 406},
        Refused{"ShakeFarOutOfInt32", withFace(R"({"shake_head":-1e300})"), 406},
        Refused{"FaceNumOutOfInt32", R"({"face_num":-2147483649,"message":"m"})", 406},
        Refused{"ShakeAsBoolean", withFace(R"({"shake_head":true})"), 302},
        Refused{"FaceNumAsBoolean", R"({"face_num":true,"message":"m"})", 302},
        Refused{"LandmarkPointAsBoolean", withFace(R"({"landmark72":[[true,2]]})"), 302},
        Refused{"RatioAsBoolean", wrapFace(R"({"face_ratio":true,"face_probability":0.9,"location":{"left":1,"top":2,"width":3,"height":4}})"), 302},
        Refused{"RatioBeyondFloat", withFace(R"({"face_ratio":1e300})"), 406},
        Refused{"FaceListNotAList", R"({"face_num":1,"message":"m","face_list":7})", 302}),
    [](const auto& info) { return std::string(info.param.name); });

// The range applies to the value after truncation: 2147483647.5 is above the largest int32 but
// cuts to it and is accepted, and -2147483648.9 cuts to the smallest. Comparing the untruncated
// number with the int32 limits would refuse both.
TEST(FaceRecords, IntsTruncateTowardZeroInsideTheirRange) {
  const Face f =
      Face::fromJson(face(R"({"shake_head":-2.9,"landmark72":[[2147483647.5,-2147483648.9]]})"));
  EXPECT_EQ(f.shake_head, -2);
  EXPECT_EQ(f.landmark72[0].x, 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the plain negative literal
  // would have a wider type.
  EXPECT_EQ(f.landmark72[0].y, -2147483647 - 1);
}

}  // namespace
