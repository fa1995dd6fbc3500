// The runtime's pose solver against OpenCV's solvePnP on the point sets of
// real frames that pnp_frames.py writes: each line is a source, a frame, a
// landmark model and the six image points of the head-pose stage. The
// camera is built from the points as the stage builds it. Fails when a
// pose differs by 0.01 degree or 0.1 % of the translation or more, when
// one solver answers and the other does not, or when the file holds fewer
// point sets than the caller expects.
//
//     runtime_pnp_frames FILE MIN_SETS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pnp_oracle.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: runtime_pnp_frames FILE MIN_SETS\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "runtime_pnp_frames: cannot read %s\n", argv[1]);
    return 2;
  }
  const long minimum = std::strtol(argv[2], nullptr, 10);
  const std::vector<float> model(pnp_oracle::kFaceModel, pnp_oracle::kFaceModel + 18);
  long sets = 0, solved = 0, refusedByBoth = 0, faults = 0;
  double worstDegrees = 0, worstTranslation = 0;
  std::string worstWhere = "none", line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string source, frame, landmarks;
    std::vector<float> image(12);
    fields >> source >> frame >> landmarks;
    for (float& v : image) fields >> v;
    if (!fields) {
      std::fprintf(stderr, "runtime_pnp_frames: bad line: %s\n", line.c_str());
      return 2;
    }
    ++sets;
    float camera[9];
    pnp_oracle::faceCamera(image, camera);
    const pnp_oracle::Pose ours = pnp_oracle::runtimePose(model, image, camera, {0, 0, 0, 0});
    const pnp_oracle::Pose oracle = pnp_oracle::openCvPose(model, image, camera, {0, 0, 0, 0});
    const std::string where = source + " frame " + frame + " (" + landmarks + ")";
    if (ours.ok != oracle.ok) {
      std::printf("FAIL %s: %s\n", where.c_str(), ours.ok ? "OpenCV refuses, the runtime answers" : "the runtime refuses");
      ++faults;
      continue;
    }
    if (!ours.ok) {
      ++refusedByBoth;
      continue;
    }
    ++solved;
    const pnp_oracle::Difference d = pnp_oracle::difference(ours, oracle);
    if (d.degrees >= 0.01 || d.translation >= 1e-3) {
      std::printf("FAIL %s: %.4g degrees, %.4g of the translation apart\n", where.c_str(), d.degrees, d.translation);
      ++faults;
    }
    if (d.degrees > worstDegrees) {
      worstDegrees = d.degrees;
      worstWhere = where;
    }
    if (d.translation > worstTranslation) worstTranslation = d.translation;
  }
  std::printf("runtime_pnp_frames: %ld point sets, %ld solved by both, %ld refused by both; largest differences "
              "%.3g degrees (%s), %.3g of the translation\n",
              sets, solved, refusedByBoth, worstDegrees, worstWhere.c_str(), worstTranslation);
  if (sets < minimum) {
    std::printf("FAIL only %ld point sets, expected at least %ld\n", sets, minimum);
    return 1;
  }
  return faults == 0 ? 0 : 1;
}
