// The liveness configuration: list parsing, the random draw, format codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "records/ConfigManager.h"

namespace {

// The configuration is one object for the whole process. The fixture copies it before each test
// and assigns the copy back afterwards, so a test may change any field without affecting the next
// one. A test that changes the configuration outside this fixture would break the defaults test.
class Config : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = std::make_unique<ConfigManager>(*ConfigManager::getInstance()); }
  void TearDown() override { *ConfigManager::getInstance() = *saved_; }
  // Refers to the live singleton and not to the saved copy, so writes through it are what the code
  // under test sees.
  ConfigManager& config = *ConfigManager::getInstance();

 private:
  std::unique_ptr<ConfigManager> saved_;
};

using Names = std::vector<std::string>;

// Nothing is set up here: the values are those the singleton has when no one has touched it, which
// holds only while the other tests restore it.
TEST_F(Config, SingletonStartsWithTheDefaults) {
  EXPECT_EQ(ConfigManager::getInstance(), &config);
  EXPECT_FALSE(config.farNeatAction || config.isOpenDegrade || config.isOpenQualityCheck ||
               config.isNeedMultiFaceCheck || config.isRandomLiveness);
  EXPECT_TRUE(config.livenessCombinations.empty());
  EXPECT_TRUE(config.allLivenessCombinations.empty());
  EXPECT_EQ(config.imageFormat, 1);
  EXPECT_FLOAT_EQ(config.minFarThreshold, 0.15f);
  EXPECT_FLOAT_EQ(config.maxFarThreshold, 0.18f);
  EXPECT_FLOAT_EQ(config.minNearThreshold, 0.48f);
  EXPECT_FLOAT_EQ(config.maxNearThreshold, 0.5f);
  EXPECT_EQ(config.randomCount, 0);
}

TEST_F(Config, ListsSplitOnHashAndSkipEmptyPieces) {
  const std::vector<std::pair<std::string, Names>> cases = {
      {"faceBlinkLiveness#OpenMouthLiveness", {"faceBlinkLiveness", "OpenMouthLiveness"}},
      {"#faceBlinkLiveness##OpenMouthLiveness#", {"faceBlinkLiveness", "OpenMouthLiveness"}},
      {"", {}},
      {"###", {}},
      {" a #B", {" a ", "B"}},  // no trimming, no case folding
      {"smileLiveness", {"smileLiveness"}},
  };
  for (const auto& [text, names] : cases) {
    // Fills the list first, so that a setter which appended instead of replacing would leave "old"
    // and "list" behind and fail.
    config.setLivenessCombinations("old#list");
    config.setLivenessCombinations(text);
    EXPECT_EQ(config.livenessCombinations, names) << text;
    config.setAllLivenessCombinations(text);
    EXPECT_EQ(config.allLivenessCombinations, names) << text;
  }
}

TEST_F(Config, DrawReturnsDistinctConfiguredNamesInRandomOrder) {
  config.livenessCombinations = {"a", "b", "c"};
  // Drawing 2 of 3 names where order counts gives 3 * 2 = 6 possible results, the number expected
  // in the set below.
  config.randomCount = 2;
  std::set<Names> seen;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) {
    const Names drawn = config.getRandomLivenessCombinations();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_NE(drawn[0], drawn[1]);
    for (const std::string& name : drawn) EXPECT_TRUE(name == "a" || name == "b" || name == "c");
    seen.insert(drawn);
  }
  // A count within the list length must not print the warning. The capture has to be ended here
  // before another test starts one.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // All six ordered pairs turn up (a missing one has odds below 1e-15).
  EXPECT_EQ(seen.size(), 6u);
  // The draw must shuffle a copy: the configured list keeps its order after 200 draws.
  EXPECT_EQ(config.livenessCombinations, (Names{"a", "b", "c"}));
}

// A count above the list length is cut to that length, so 5 of 3 returns all three names. The
// order is random, hence the sort before comparing.
TEST_F(Config, DrawOfMoreThanTheListWarnsAndShufflesAll) {
  config.livenessCombinations = {"a", "b", "c"};
  config.randomCount = 5;
  ::testing::internal::CaptureStderr();
  Names drawn = config.getRandomLivenessCombinations();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: N (5) is greater than M (3). Resetting N to M.\n");
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(drawn, (Names{"a", "b", "c"}));
}

TEST_F(Config, DrawOfNothing) {
  config.livenessCombinations = {"a", "b"};
  // Zero and negative counts give an empty draw without a warning, because they do not exceed the
  // list length. With an empty list a count of 1 does exceed it, so that draw warns and is also
  // empty.
  for (int n : {0, -3}) {
    config.randomCount = n;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(config.getRandomLivenessCombinations().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  config.livenessCombinations.clear();
  config.randomCount = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(config.getRandomLivenessCombinations().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: N (1) is greater than M (0). Resetting N to M.\n");
}

// Only the exact left and right names count. The plain "shakeHeadLiveness" does not, and neither
// does a name with a capital S.
TEST_F(Config, ShakeHeadMeansASingleTurnAction) {
  const std::vector<std::pair<Names, bool>> cases = {
      {{"shakeHeadLiveness"}, false},
      {{"faceBlinkLiveness", "shakeHeadLeftLiveness"}, true},
      {{"shakeHeadRightLiveness"}, true},
      {{"ShakeHeadLeftLiveness"}, false},
      {{}, false},
  };
  for (const auto& [names, expected] : cases) {
    config.livenessCombinations = names;
    EXPECT_EQ(config.isContainShakeHeadLiveness(), expected) << ::testing::PrintToString(names);
  }
  config.livenessCombinations = {"faceBlinkLiveness"};
  EXPECT_TRUE(config.hasLivenessAction("faceBlinkLiveness"));
  EXPECT_FALSE(config.hasLivenessAction("faceblinkliveness"));
}

// Indices 0, 1 and 2 have codes of their own and the other values tried, down to INT32_MIN, fall
// back to 1. The way back is therefore not exact for them: index 3 gives code 1, which maps to 4.
// Codes outside the table, such as 99, come back unchanged.
TEST(FormatCodes, IndexTableAndItsInverse) {
  const std::vector<std::pair<int32_t, ImageFormat>> indices = {
      {0, 11}, {1, 4}, {2, 2}, {3, 1}, {4, 1}, {5, 1}, {7, 1}, {-1, 1}, {INT32_MIN, 1}};
  for (const auto& [index, code] : indices) EXPECT_EQ(formatCodeFromIndex(index), code) << index;
  const std::vector<std::pair<ImageFormat, int>> codes = {{0, 3},  {1, 4}, {2, 2},   {4, 1},
                                                          {11, 0}, {3, 3}, {-5, -5}, {99, 99}};
  for (const auto& [code, value] : codes) EXPECT_EQ(MapImageFormatToValue(code), value) << code;
}

}  // namespace
