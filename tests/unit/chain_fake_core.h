#pragma once
// A scripted stand-in for the face analysis core, linked into the chain
// tests in place of the real one: each InferSingleImageFromBuffer call
// takes the next step of the script.
#include <string>

#include <nlohmann/json.hpp>

#include "core/CorvaneImageStruct.h"

namespace fakecore {

// The next call fills the document with this JSON text and succeeds.
void pushDocument(const std::string& text);
// The next call fills the document with this value and succeeds.
void pushValue(const nlohmann::json& document);
// The next call fails (returns false) after writing a failure message.
void pushFailure();
// The next call throws a standard exception.
void pushThrow();
// Drops the steps not taken yet.
void discardScript();
// Drops the script and the call record. With an empty script a call fails.
void clear();

int calls();
nlohmann::json lastSwitches();
CorvaneImageStruct lastImage();

}  // namespace fakecore
