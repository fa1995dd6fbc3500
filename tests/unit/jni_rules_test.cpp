// The JNI-free rules of the face natives: frame geometry checks, action
// lists and the text conversion for Java strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jni/ActionLists.h"
#include "jni/FrameGeometry.h"
#include "jni/Utf16.h"

namespace {

// One table row: the call's arguments on the first two lines, then the expected results. The last
// three values are compared only for accepted frames, so the zeros in refused rows are fillers.
struct GeometryCase {
  int32_t width, height, rotation;
  int64_t length;
  bool accepted;
  int32_t outWidth, outHeight, rgbBytes;
};

// The length has to equal width * height * 3 / 2 exactly: 640 * 480 * 3 / 2 = 460800, and one byte
// less or more is refused. The RGB size is width * height * 3 = 921600 whichever way the frame is
// turned, while 90 and 270 degrees swap the output sides. In the largest accepted row, 715827882 *
// 3 = 2147483646 still fits in an int32_t.
TEST(JniFrameGeometry, AcceptsOnlyConsistentFrames) {
  const GeometryCase cases[] = {
      {640, 480, 90, 460800, true, 480, 640, 921600},
      {640, 480, 270, 460800, true, 480, 640, 921600},
      {640, 480, 0, 460800, true, 640, 480, 921600},
      {640, 480, 180, 460800, true, 640, 480, 921600},
      {640, 480, 45, 460800, true, 640, 480, 921600},  // unsupported angle: unswapped
      {640, 480, 90, 460799, false, 0, 0, 0},
      {640, 480, 90, 460801, false, 0, 0, 0},
      {0, 480, 0, 0, false, 0, 0, 0},
      {640, 0, 0, 0, false, 0, 0, 0},
      {-640, 480, 0, 460800, false, 0, 0, 0},
      {640, -480, 0, 460800, false, 0, 0, 0},
      // width * height * 3 one past INT32_MAX, and the largest that fits
      {26755, 26755, 0, int64_t{26755} * 26755 * 3 / 2, false, 0, 0, 0},
      {715827882, 1, 0, 1073741823, true, 715827882, 1, 2147483646},
      {INT32_MAX, INT32_MAX, 0, 16, false, 0, 0, 0},
  };
  for (const GeometryCase& c : cases) {
    vynjni::FrameGeometry g;
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rot " << c.rotation << " len " << c.length);
    // Fatal on a mismatch, because the fields of g mean something only once the frame has been
    // accepted. The price is that the rows after a failing one do not run.
    ASSERT_EQ(c.accepted, vynjni::checkFrameGeometry(c.width, c.height, c.rotation, c.length, g));
    // What g holds after a refusal is left open, so callers must not rely on it.
    if (!c.accepted) continue;
    EXPECT_EQ(c.outWidth, g.outWidth);
    EXPECT_EQ(c.outHeight, g.outHeight);
    EXPECT_EQ(c.rgbBytes, g.rgbBytes);
    EXPECT_EQ(c.length, g.nv21Bytes);
  }
}

// The separator goes between elements, never before the first or after the last, so one name comes
// back unchanged and an empty list gives an empty string.
TEST(JniActionLists, JoinsWithHash) {
  EXPECT_EQ("faceBlinkLiveness#OpenMouthLiveness", joinActionNames({"faceBlinkLiveness", "OpenMouthLiveness"}));
  EXPECT_EQ("faceBlinkLiveness", joinActionNames({"faceBlinkLiveness"}));
  EXPECT_EQ("", joinActionNames({}));
  // An empty name still takes its place in the list: three elements give two separators, which end
  // up side by side.
  EXPECT_EQ("a##b", joinActionNames({"a", "", "b"}));
}

// The flags add up over the list: in the last row the blink action brings landmark and eyeblink,
// and the mouth action brings PFLD. Names match by exact spelling and case, so a list of near
// misses switches on nothing.
TEST(JniActionLists, ModelSetFollowsTheConfiguredList) {
  // The quality flag is both an argument of the call and the value expected back, because the
  // action names have no say in it. The other three flags are expectations only.
  struct Case {
    std::vector<std::string> names;
    bool quality, landmark, eyeblink, pfld;
  };
  const Case cases[] = {
      {{"faceBlinkLiveness"}, true, true, true, false},
      {{"OpenMouthLiveness"}, false, false, false, true},
      {{"shakeHeadLiveness"}, false, true, false, false},
      {{"shakeHeadLeftLiveness"}, false, true, false, false},
      {{"shakeHeadRightLiveness"}, true, true, false, false},
      {{"faceblinkliveness", "openMouthLiveness", "smileLiveness"}, false, false, false, false},
      {{}, false, false, false, false},
      {{"OpenMouthLiveness", "faceBlinkLiveness"}, true, true, true, true},
  };
  for (const Case& c : cases) {
    const nlohmann::json set = modelSetForActions(c.names, c.quality);
    SCOPED_TRACE(set.dump());
    // Catches an added key, which the lookups below would not notice. A missing key is caught by
    // at(), which throws.
    EXPECT_EQ(6u, set.size());
    // Detection and score models are wanted in every row, even for the empty list.
    EXPECT_TRUE(set.at("build_facedetection_model").get<bool>());
    EXPECT_TRUE(set.at("build_facescore_model").get<bool>());
    EXPECT_EQ(c.landmark, set.at("build_landmark_model").get<bool>());
    EXPECT_EQ(c.eyeblink, set.at("build_eyeblink_model").get<bool>());
    EXPECT_EQ(c.pfld, set.at("build_PFLD_model").get<bool>());
    EXPECT_EQ(c.quality, set.at("build_facequality_model").get<bool>());
  }
}

// Malformed input is replaced byte by byte, not sequence by sequence: the two bytes C0 80 give two
// U+FFFD and the four bytes F4 90 80 80 give four. Valid text after a bad byte survives, as the x
// in the second stray-byte row shows.
TEST(JniUtf16, ConvertsValidTextAndReplacesStrayBytes) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // Rows with an embedded NUL pass an explicit length, since building a string from a bare literal
  // would stop at the NUL.
  const Case cases[] = {
      {"", u""},
      {"{\"face_num\":1}", u"{\"face_num\":1}"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE4\xBA\xBA", u"\u4EBA"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},           // supplementary: a surrogate pair
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xC3", u"\uFFFD"},                            // truncated sequence
      {"\x80x", u"\uFFFDx"},                          // lone continuation byte
      {"\xC0\x80", u"\uFFFD\uFFFD"},                  // overlong NUL (modified UTF-8)
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},        // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, vynjni::utf8ToUtf16(c.in)) << testing::PrintToString(c.in);
  }
}

// Host strings read as UTF-16 become UTF-8 with every character kept, and
// come back as the same UTF-16.
TEST(JniUtf16, HostTextRoundTripsThroughUtf8) {
  // The field back differs from in only where in holds an unpaired surrogate, which turns into
  // U+FFFD on the way out and cannot be recovered.
  struct Case {
    std::u16string in;
    std::string utf8;
    std::u16string back;
  };
  // The boundary rows sit on the edges of the UTF-8 lengths: U+0080 and U+07FF are the first and
  // last two-byte characters, U+0800 and U+FFFF the three-byte ones, U+10000 and U+10FFFF the
  // four-byte ones.
  const Case cases[] = {
      {u"", "", u""},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // not C0 80
      {u"\U0001F600", "\xF0\x9F\x98\x80", u"\U0001F600"},                           // not two surrogates
      {u"caf\u00E9#\u4EBA", "caf\xC3\xA9#\xE4\xBA\xBA", u"caf\u00E9#\u4EBA"},
      {u"\U0010FFFF\U00010000", "\xF4\x8F\xBF\xBF\xF0\x90\x80\x80", u"\U0010FFFF\U00010000"},
      {u"\uFFFF\u0080\u07FF\u0800", "\xEF\xBF\xBF\xC2\x80\xDF\xBF\xE0\xA0\x80", u"\uFFFF\u0080\u07FF\u0800"},
      // A surrogate without its partner is no character.
      {u"x\xD800y", "x\xEF\xBF\xBDy", u"x\uFFFDy"},
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\uFFFD\uFFFD"},
      {u"\xD83D", "\xEF\xBF\xBD", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    // The length is passed along with the pointer, so a NUL inside the text is converted like any
    // other character instead of ending it.
    const std::string utf8 = vynjni::utf16ToUtf8(c.in.data(), c.in.size());
    EXPECT_EQ(c.utf8, utf8) << testing::PrintToString(c.utf8);
    EXPECT_EQ(c.back, vynjni::utf8ToUtf16(utf8));
  }
}

}  // namespace
