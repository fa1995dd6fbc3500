// JNIBridge::setVarnelIdentityConfig: the host's IdentityAlgConfig read into
// ConfigManager. Every field is read before anything is stored, so a host
// class that lacks a field leaves the configuration exactly as it was.
#include <optional>
#include <string>
#include <utility>

#include "records/ConfigManager.h"
#include "jni/JNIBridge.h"
#include "jni/JavaString.h"

namespace {

// GetFieldID matches on both members: type is the JNI descriptor, so a host field with the right
// name but another type counts as missing.
struct FieldSpec {
  const char* name;
  const char* type;
};

// Looked up in this order.
constexpr FieldSpec kFields[] = {
    {"isOpenQualityCheck", "Z"},   {"isOpenDegrade", "Z"},
    {"maxFarThreshold", "F"},      {"minFarThreshold", "F"},
    {"maxNearThreshold", "F"},     {"minNearThreshold", "F"},
    {"detectImageFormat", "I"},    {"randomCount", "I"},
    {"livenessCombinations", "Ljava/lang/String;"},
    {"isRandomLiveness", "Z"},     {"isNeedMultiFaceCheck", "Z"},
    {"allLivenessCombinations", "Ljava/lang/String;"},
};
// Each enumerator is the index of its row in kFields and in the ids array below, so both lists
// must change together: kMinFar is 3 and kFields[3] is minFarThreshold. The assertion that follows
// compares the counts, not the order; two swapped rows of one type would compile and store each
// other's value.
enum Field {
  kOpenQualityCheck,
  kOpenDegrade,
  kMaxFar,
  kMinFar,
  kMaxNear,
  kMinNear,
  kImageFormat,
  kRandomCount,
  kCombinations,
  kRandomLiveness,
  kMultiFaceCheck,
  kAllCombinations,
  kFieldCount
};
static_assert(sizeof(kFields) / sizeof(kFields[0]) == kFieldCount, "one entry per field");

// The text of a String field; nullopt when the field is null (the list it
// feeds is then kept). False when the characters cannot be obtained.
bool readText(JNIEnv* env, jobject object, jfieldID field, std::optional<std::string>& text) {
  vynjni::LocalRef<jstring> value(env, static_cast<jstring>(env->GetObjectField(object, field)));
  if (!value) return true;
  std::string chars;
  // Failing here makes the caller return before it stores anything, while the null case above
  // counts as success and leaves text without a value.
  if (!vynjni::readJavaString(env, value.get(), chars)) return false;
  text = std::move(chars);
  return true;
}

}  // namespace

// Works through the bridge's own global references, so a deferred config can still read the
// object. With a null config object it stops at the first check and the earlier settings stay.
void JNIBridge::setVarnelIdentityConfig() const {
  JNIEnv* env = vynjni::attachedEnv(vm_);
  if (env == nullptr || !configObject_ || !configClass_) return;
  const jclass cls = configClass_.as<jclass>();
  const jobject object = configObject_.get();

  jfieldID ids[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i) {
    ids[i] = env->GetFieldID(cls, kFields[i].name, kFields[i].type);
    // The failed lookup leaves a NoSuchFieldError pending, which has to be cleared before further
    // JNI calls.
    if (ids[i] == nullptr) {
      vynjni::clearPending(env);
      return;
    }
  }
  const bool openQualityCheck = env->GetBooleanField(object, ids[kOpenQualityCheck]) != JNI_FALSE;
  const bool openDegrade = env->GetBooleanField(object, ids[kOpenDegrade]) != JNI_FALSE;
  const bool randomLiveness = env->GetBooleanField(object, ids[kRandomLiveness]) != JNI_FALSE;
  const bool multiFaceCheck = env->GetBooleanField(object, ids[kMultiFaceCheck]) != JNI_FALSE;
  const float maxFar = env->GetFloatField(object, ids[kMaxFar]);
  const float minFar = env->GetFloatField(object, ids[kMinFar]);
  const float maxNear = env->GetFloatField(object, ids[kMaxNear]);
  const float minNear = env->GetFloatField(object, ids[kMinNear]);
  const jint formatIndex = env->GetIntField(object, ids[kImageFormat]);
  const jint randomCount = env->GetIntField(object, ids[kRandomCount]);
  std::optional<std::string> combinations;
  std::optional<std::string> allCombinations;
  if (!readText(env, object, ids[kCombinations], combinations) ||
      !readText(env, object, ids[kAllCombinations], allCombinations)) {
    return;
  }

  ConfigManager& config = *ConfigManager::getInstance();
  // An empty string is still a value and is passed on; a null field skips the setter.
  // loadModelPathNow picks its models from livenessCombinations and isOpenQualityCheck, so config
  // has to run before the load that should see them.
  if (combinations) config.setLivenessCombinations(*combinations);
  if (allCombinations) config.setAllLivenessCombinations(*allCombinations);
  config.isOpenDegrade = openDegrade;
  config.isOpenQualityCheck = openQualityCheck;
  config.isRandomLiveness = randomLiveness;
  config.isNeedMultiFaceCheck = multiFaceCheck;
  config.imageFormat = formatCodeFromIndex(formatIndex);
  config.maxFarThreshold = maxFar;
  config.minFarThreshold = minFar;
  config.maxNearThreshold = maxNear;
  config.minNearThreshold = minNear;
  config.randomCount = randomCount;
}
