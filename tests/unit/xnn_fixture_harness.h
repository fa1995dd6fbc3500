#pragma once
// The operator fixture tests of the XNNPACK lowering, one file per operator
// family (runtime_xnn_<family>_test.cpp), share this: each fixture of
// xnn_op_fixtures.py (a small graph, its input and numpy's output for it)
// runs on the XNNPACK path and on OpenCV (VYNTRX_BACKEND=opencv), and both
// must give numpy's answer to 1e-4 of the output's range. The XNNPACK
// session must have taken the XNNPACK path (from the debug line
// VYNTRX_DEBUG=1 prints), so the builder under test did the work.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "runtime/VYNTRX.h"

namespace xnnfixture {

struct Fixture {
  std::string name;    // file name without extension
  std::string op;      // the operator it covers
  std::string oracle;  // "opencv": OpenCV must agree too; "numpy": OpenCV 4.6 gets it wrong
};

inline void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

struct NamedArray {
  std::string name;
  std::vector<int> shape;
  std::vector<float> data;
};

inline std::string folderOf(const std::string& family) { return std::string(VYN_XNN_OP_FIXTURES) + "/" + family; }

// The fixtures of a family, from the folder's fixtures.txt; none when the
// folder was not written (the coverage test below then fails).
inline std::vector<Fixture> fixturesOf(const std::string& family) {
  std::vector<Fixture> all;
  std::ifstream in(folderOf(family) + "/fixtures.txt");
  Fixture f;
  while (in >> f.name >> f.op >> f.oracle) all.push_back(f);
  return all;
}

inline std::string nameOf(const testing::TestParamInfo<Fixture>& info) { return info.param.name; }

// Reads one group (inputs or outputs) of a .ref file; false on a short or
// malformed file.
inline bool readGroup(std::ifstream& in, std::vector<NamedArray>* group) {
  auto readInt = [&in](int32_t* v) { return static_cast<bool>(in.read(reinterpret_cast<char*>(v), 4)); };
  int32_t count = 0;
  if (!readInt(&count) || count < 0 || count > 64) return false;
  for (int32_t k = 0; k < count; ++k) {
    NamedArray a;
    int32_t len = 0, rank = 0;
    if (!readInt(&len) || len < 0 || len > 256) return false;
    a.name.resize(size_t(len));
    if (!in.read(&a.name[0], len) || !readInt(&rank) || rank < 0 || rank > 8) return false;
    size_t n = 1;
    for (int32_t d = 0; d < rank; ++d) {
      int32_t e = 0;
      if (!readInt(&e) || e < 0 || e > (1 << 20)) return false;
      a.shape.push_back(e);
      n *= size_t(e);
    }
    a.data.resize(n);
    if (n > 0 && !in.read(reinterpret_cast<char*>(a.data.data()), std::streamsize(n * sizeof(float)))) return false;
    group->push_back(std::move(a));
  }
  return true;
}

// One session of the fixture's model on one path, run on the fixture's
// inputs.
struct Run {
  std::shared_ptr<VYNTRX::Interpreter> net;
  VYNTRX::Session* session = nullptr;
  std::string log;  // what loading wrote to stderr (the path line)
  VYNTRX::ErrorCode code = VYNTRX::RUN_FAILED;
};

inline Run runOn(const std::string& file, bool openCv, const std::vector<NamedArray>& inputs) {
  Run r;
  {
    ScopedEnv debug("VYNTRX_DEBUG", "1");
    std::unique_ptr<ScopedEnv> backend(openCv ? new ScopedEnv("VYNTRX_BACKEND", "opencv") : nullptr);
    testing::internal::CaptureStderr();
    r.net = VYNTRX::Interpreter::createFromFile(file.c_str());
    if (r.net) {
      VYNTRX::ScheduleConfig c;
      c.numThread = 1;
      r.session = r.net->createSession(c);
    }
    r.log = testing::internal::GetCapturedStderr();
  }
  if (r.session == nullptr) return r;
  for (const NamedArray& a : inputs) {
    VYNTRX::Tensor* t = r.net->getSessionInput(r.session, a.name.c_str());
    if (t == nullptr || t->shape() != a.shape) return r;
    std::copy(a.data.begin(), a.data.end(), t->host<float>());
  }
  r.code = r.net->runSession(r.session);
  return r;
}

// Expects `got` to be numpy's `want`: the same shape, every element within
// 1e-4 of the output's range (a hundredth of its size for an output that
// hardly varies).
inline void expectClose(const NamedArray& want, const VYNTRX::Tensor* got, const char* path) {
  SCOPED_TRACE(std::string(path) + " output " + want.name);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->shape(), want.shape);
  ASSERT_EQ(size_t(got->elementSize()), want.data.size());
  float lo = want.data.empty() ? 0.f : want.data[0], hi = lo;
  for (float v : want.data) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const float size = std::max(std::fabs(lo), std::fabs(hi));
  const float range = std::max({hi - lo, 0.01f * size, 1e-6f});
  const float* y = got->host<float>();
  float worst = 0.f;
  size_t at = 0;
  for (size_t k = 0; k < want.data.size(); ++k) {
    const float d = std::fabs(want.data[k] - y[k]);
    if (!(d <= worst)) {  // NaN counts as worst
      worst = std::isnan(d) ? INFINITY : d;
      at = k;
    }
  }
  EXPECT_LE(worst, 1e-4f * range) << "element " << at << ": numpy " << want.data[at] << ", got " << y[at]
                                  << ", range " << range;
}

// Runs one fixture on both paths against numpy (on XNNPACK only for the few
// forms OpenCV 4.6 computes wrongly, the fixture says why, and in a runtime
// built without OpenCV).
inline void checkFixture(const std::string& family, const Fixture& f) {
  const std::string base = folderOf(family) + "/" + f.name;
  std::vector<NamedArray> inputs, outputs;
  std::ifstream ref(base + ".ref", std::ios::binary);
  ASSERT_TRUE(ref && readGroup(ref, &inputs) && readGroup(ref, &outputs)) << base << ".ref";
  ASSERT_FALSE(outputs.empty());
  for (bool openCv : {false, true}) {
    if (openCv && (f.oracle != "opencv" || !VYN_RUNTIME_HAS_OPENCV)) continue;
    const char* path = openCv ? "OpenCV" : "XNNPACK";
    const Run r = runOn(base + ".trx", openCv, inputs);
    ASSERT_TRUE(r.session != nullptr) << path << ": " << r.log;
    EXPECT_NE(r.log.find(std::string(": ") + path + " path"), std::string::npos) << r.log;
    ASSERT_EQ(r.code, VYNTRX::NO_ERROR) << path;
    for (const NamedArray& want : outputs)
      expectClose(want, r.net->getSessionOutput(r.session, want.name.c_str()), path);
  }
}

// Every operator of the family's table has at least one fixture.
inline void expectCovered(const std::string& family, const std::vector<std::string>& ops) {
  std::set<std::string> covered;
  for (const Fixture& f : fixturesOf(family)) covered.insert(f.op);
  for (const std::string& op : ops) EXPECT_TRUE(covered.count(op)) << op << " has no fixture in " << family;
}

}  // namespace xnnfixture

// The tests of one family: each fixture of the family's folder (a test of
// its own, named after the fixture), and the family's operators (those its
// add...Operators function registers) each covered by a fixture.
#define VYN_XNN_FIXTURE_FAMILY(Suite, family, ...)                                                       \
  class Suite : public testing::TestWithParam<xnnfixture::Fixture> {};                                   \
  TEST_P(Suite, MatchesNumpyOnBothPaths) { xnnfixture::checkFixture(family, GetParam()); }               \
  INSTANTIATE_TEST_SUITE_P(Fixtures, Suite, testing::ValuesIn(xnnfixture::fixturesOf(family)),           \
                           xnnfixture::nameOf);                                                          \
  TEST(Suite##Family, EveryOperatorHasAFixture) { xnnfixture::expectCovered(family, {__VA_ARGS__}); }
