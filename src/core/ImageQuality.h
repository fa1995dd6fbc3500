#pragma once

// Model-free image measures of the analysis document, both on a 1 (worst) to
// 100 (best) scale. The grey value of a 3-channel pixel is
// 0.114 * byte0 + 0.587 * byte1 + 0.299 * byte2.

// Exposure and edge strength of a whole packed image. Returns 1 for a null
// image, a side below 3 or a channel count below 1. Channel counts other
// than 3 read the buffer as one grey byte per pixel.
float calculateRelativeBrightnessScore(const unsigned char* pixels, int width, int height,
                                       int channels);

// Sharpness of a packed image from the variance of its 8-neighbour
// Laplacian. Returns 0 for a null image, a side below 3 or a channel count
// other than 1 and 3.
float calculateClarity(const unsigned char* pixels, int width, int height, int channels);
