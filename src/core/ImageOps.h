#pragma once
#include <vector>

// Packed-image helpers of the analysis stages. A packed image holds
// width * channels bytes per row, rows without gaps, top row first.

// Copies rows y1 .. y2-1 and columns x1 .. x2-1 of a packed image into a new
// packed (x2-x1) x (y2-y1) image. The rectangle must be non-empty and lie
// inside the image; any other rectangle, a null image or a channel count
// below 1 yields an empty buffer, so nothing outside pixels is ever read.
std::vector<unsigned char> cropImage(const unsigned char* pixels, int width, int height,
                                     int channels, int x1, int y1, int x2, int y2);

// Returns a (width+left+right) x (height+top+bottom) packed image of zero
// bytes with the input copied in at row top, column left. Negative margins,
// a non-positive input size, a channel count below 1 or a null input yield
// an empty buffer.
std::vector<unsigned char> padImage(const unsigned char* pixels, int width, int height,
                                    int channels, int top, int bottom, int left, int right);
