// Runs the engine's occlusion and quality-score stages on face crops, for
// the tests of the real model pack.
//
//     face_attr_probe MODEL_DIR LIST
//
// Loads face_occ.trx and face_qualityscore.trx (those of the two that
// exist) from MODEL_DIR the way the engine does (BaseCoreImpl::Build), then
// runs the loaded ones for every line of LIST
//
//     IMAGE WIDTH HEIGHT LEFT TOP BOX_WIDTH BOX_HEIGHT [QUALITY_INPUT]
//     IMAGE WIDTH HEIGHT detect [QUALITY_INPUT]
//
// reads IMAGE (WIDTH x HEIGHT packed RGB bytes), gives the two stages a
// document with that one face box (or, with "detect", the faces that
// facedet_yolo.trx of MODEL_DIR finds) and prints the first face's entry
// as one JSON line ({"location": ..., "quality": {"occlusion": ...,
// "quality_score": ...}}, the members of the stages that ran; {} when
// detection finds no face). With
// QUALITY_INPUT it also writes the quality model's input tensor there
// (1 x 3 x 112 x 112 float32, as the stage filled it). Exit status 1 with
// one line on standard error for anything unusable.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/BaseCoreImpl.h"

namespace {

int fail(const std::string& what) {
  std::cerr << "face_attr_probe: " << what << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: face_attr_probe MODEL_DIR LIST");
  const std::string dir = argv[1];
  const bool haveOcc = std::ifstream(dir + "/face_occ.trx").good();
  const bool haveQuality = std::ifstream(dir + "/face_qualityscore.trx").good();
  const bool haveDetector = std::ifstream(dir + "/facedet_yolo.trx").good();
  if (!haveOcc && !haveQuality) return fail("neither face_occ.trx nor face_qualityscore.trx in " + dir);
  BaseCore::BaseCoreImpl core;
  const nlohmann::json set = {{"build_facequality_model", haveOcc},
                              {"build_facescore_model", haveQuality},
                              {"build_facedetection_model", haveDetector}};
  if (!core.Build(dir.c_str(), 1, set) || core.faceOcc.loaded() != haveOcc ||
      core.faceQuality.loaded() != haveQuality) {
    return fail("cannot load the models of " + dir);
  }
  std::ifstream list(argv[2]);
  if (!list) return fail(std::string("cannot read ") + argv[2]);
  std::string line;
  int lineNo = 0;
  while (std::getline(list, line)) {
    ++lineNo;
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string path, dump, first;
    int width = 0, height = 0, left = 0, top = 0, boxWidth = 0, boxHeight = 0;
    const std::string usage =
        "line " + std::to_string(lineNo) + ": expected IMAGE W H (LEFT TOP BW BH | detect) [DUMP]";
    if (!(fields >> path >> width >> height >> first) || width <= 0 || height <= 0) return fail(usage);
    const bool detect = first == "detect";
    if (detect && !haveDetector) return fail("detect asked for, but no facedet_yolo.trx in " + dir);
    if (!detect) {
      try {
        left = std::stoi(first);
      } catch (const std::exception&) {
        return fail(usage);
      }
      if (!(fields >> top >> boxWidth >> boxHeight)) return fail(usage);
    }
    fields >> dump;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    std::ifstream image(path, std::ios::binary);
    if (!image.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()))) {
      return fail(path + ": fewer than " + std::to_string(pixels.size()) + " bytes");
    }
    CorvaneImageStruct frame;
    frame.pixels = pixels.data();
    frame.width = width;
    frame.height = height;
    frame.channels = 3;
    frame.format = 1;
    nlohmann::json document = {
        {"face_num", 1},
        {"face_list",
         nlohmann::json::array(
             {{{"location", {{"left", left}, {"top", top}, {"width", boxWidth}, {"height", boxHeight}}}}})}};
    if (detect) {
      document = nlohmann::json::object();
      if (!core.InferFaceDetection(frame, document)) return fail(path + ": detection failed");
      if (document.value("face_num", 0) < 1) {
        std::cout << "{}\n";
        continue;
      }
    }
    if ((haveOcc && !core.FaceOccDetection(frame, document)) ||
        (haveQuality && !core.FaceQualityDetection(frame, document))) {
      return fail(path + ": a stage failed: " + document.value("message", std::string()));
    }
    if (!dump.empty() && haveQuality) {
      const VYNTRX::Tensor* input = core.faceQuality.input;
      std::ofstream out(dump, std::ios::binary);
      out.write(reinterpret_cast<const char*>(input->host<float>()),
                static_cast<std::streamsize>(input->elementSize()) * 4);
      if (!out) return fail("cannot write " + dump);
    }
    const nlohmann::json& face = document["face_list"][0];
    nlohmann::json entry = {{"location", face["location"]}};
    if (face.contains("quality")) entry["quality"] = face["quality"];
    std::cout << entry.dump() << "\n";
  }
  return 0;
}
