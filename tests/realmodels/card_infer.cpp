// Runs the card detection core on binary PPM images (P6, 8-bit) and prints
// one line per image: the file name, a tab and the card document, or
// "FAILED" when the core refused the image.
//
//   card_infer MODEL_DIR IMAGE.ppm...
//
// Exit status 0 when every image was analysed, 1 when any was refused or
// unreadable, 2 for bad arguments or a model that does not load.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "doc/BaseCore.h"

namespace {

bool readPpm(const std::string& path, std::vector<unsigned char>& pixels, int& width, int& height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 || width <= 0 ||
      height <= 0 || width > 8192 || height > 8192) {
    return false;
  }
  in.get();  // the one whitespace byte after the header
  pixels.resize(static_cast<size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return static_cast<size_t>(in.gcount()) == pixels.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: card_infer MODEL_DIR IMAGE.ppm..." << std::endl;
    return 2;
  }
  doc::BaseCore core;
  if (!core.Build(argv[1], 1) || !core.IsBuilt()) {
    std::cerr << "card_infer: cannot load " << argv[1] << "/CardDetection.trx" << std::endl;
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    if (!readPpm(argv[i], pixels, width, height)) {
      std::cerr << "card_infer: " << argv[i] << ": not a binary 8-bit PPM" << std::endl;
      status = 1;
      continue;
    }
    doc::CorvaneImageStruct image;
    image.pixels = pixels.data();
    image.width = width;
    image.height = height;
    image.channels = 3;
    nlohmann::json document;
    if (core.InferSingleImageFromBuffer(image, document)) {
      std::cout << argv[i] << '\t' << document.dump() << '\n';
    } else {
      std::cout << argv[i] << "\tFAILED\n";
      status = 1;
    }
  }
  return status;
}
