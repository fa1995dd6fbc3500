// One 1280 x 720 NV21 frame through the card path without the model run:
// copy, rotate upright, convert to RGB, sample the model input, decode the
// three heads of a frame holding one card, read the card document back and
// decide the card state. The peer is one jimgutil_NV212RGB of the same
// frame; the program prints the ratio of the two medians of this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Machine.h"
#include "doc/BaseCoreImpl.h"
#include "doc/CardDecoder.h"
#include "doc/CardGeometry.h"
#include "doc/CardResult.h"
#include "imgutil/jimgutil.h"
#include "MedianReporter.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kRotation = 90;
constexpr int kGrid = 80, kInput = 320;

std::vector<unsigned char> makeFrame() {
  std::vector<unsigned char> nv21(kWidth * kHeight * 3 / 2);
  for (size_t i = 0; i < nv21.size(); ++i) nv21[i] = static_cast<unsigned char>((i * 131) >> 3);
  return nv21;
}

// Heads of one upright card: centre cell (20, 40), corners 15 x 20 cells
// away, which lands well inside the guide of the upright 720 x 1280 frame.
struct Heads {
  std::vector<float> hm = std::vector<float>(kGrid * kGrid, -8.0f);
  std::vector<float> cls = std::vector<float>(4 * kGrid * kGrid, 0.0f);
  std::vector<float> wh = std::vector<float>(8 * kGrid * kGrid, 0.0f);
  Heads() {
    const int cell = 40 * kGrid + 20, plane = kGrid * kGrid;
    hm[cell] = 4.0f;
    cls[cell] = 2.0f;
    const float d[8] = {15, 20, -15, 20, -15, -20, 15, -20};
    for (int k = 0; k < 8; ++k) wh[k * plane + cell] = d[k];
  }
};

doc::HeadData head(std::vector<float>& v, int channels) {
  return {v.data(), v.size(), 1, channels, kGrid, kGrid, false};
}

void BM_CardPathWithoutModel(benchmark::State& state) {
  const std::vector<unsigned char> frame = makeFrame();
  const Heads heads;
  auto process = doc::makeCardImageProcess(VYNTRX::CV::RGB);
  VYNTRX::Tensor input({1, 3, kInput, kInput});
  doc::CardGuide guide;
  const float g[8] = {0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f};
  std::copy(g, g + 8, guide.points);
  const int length = static_cast<int>(frame.size());
  const int w = kHeight, h = kWidth;  // upright after the 90 degree turn
  int valid = 0;
  for (auto _ : state) {
    // The natives' buffers: a copy of the host's bytes and an RGB frame.
    std::unique_ptr<unsigned char[]> nv21(new unsigned char[frame.size()]);
    std::memcpy(nv21.get(), frame.data(), frame.size());
    jimgutil_nv21Rotate(nv21.get(), length, kWidth, kHeight, kRotation);
    std::unique_ptr<unsigned char[]> rgb(new unsigned char[static_cast<size_t>(w) * h * 3]);
    jimgutil_NV212RGB(nv21.get(), length, w, h, rgb.get(), w * h * 3);
    process->setMatrix(doc::cardInputTransform(w, h, kInput));
    process->convert(rgb.get(), w, h, 0, &input);
    Heads out = heads;  // the host copies of the model's outputs
    doc::DecodeSettings settings;
    settings.scale = doc::inputScale(w, h, kInput);
    nlohmann::json document;
    doc::writeCardDocument(document, doc::decodeCards(head(out.hm, 1), head(out.cls, 4),
                                                      head(out.wh, 8), settings));
    const auto info = CardResult::CardInfo::fromJson(document);
    valid += doc::decideCard(info, w, h, guide).outcome == doc::CardOutcome::Valid;
    benchmark::DoNotOptimize(input.host<float>());
  }
  if (valid != static_cast<int>(state.iterations())) state.SkipWithError("card not valid");
}

void BM_NV212RGB(benchmark::State& state) {
  const std::vector<unsigned char> frame = makeFrame();
  std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (auto _ : state) {
    jimgutil_NV212RGB(frame.data(), static_cast<int>(frame.size()), kWidth, kHeight, rgb.data(),
                      static_cast<int>(rgb.size()));
    benchmark::DoNotOptimize(rgb.data());
  }
}

BENCHMARK(BM_CardPathWithoutModel)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_NV212RGB)->Unit(benchmark::kMicrosecond)->Repetitions(9);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto path = reporter.medians.find("BM_CardPathWithoutModel");
  const auto peer = reporter.medians.find("BM_NV212RGB");
  if (path != reporter.medians.end() && peer != reporter.medians.end() && peer->second > 0) {
    std::printf("card path median %.1f us, NV212RGB median %.1f us, ratio %.2f\n", path->second,
                peer->second, path->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
