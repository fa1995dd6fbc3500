#pragma once
// Where the face service sends a randomly drawn action sequence so that the
// host learns which actions it will be asked for. The host layer installs
// the receiver once; without one the draw is simply not told.
#include <string>
#include <vector>

using RandomSequenceReceiver = void (*)(std::vector<std::string> names);

void setRandomSequenceReceiver(RandomSequenceReceiver receiver);
