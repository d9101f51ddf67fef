// The colour engine's status values in words, for people.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::vexacolor {

// What a SetColor / SetColorMode status means; `goldenFile` names the golden
// record that a composite status refers to.
std::string describeColorStatus(std::int32_t status, const std::string& goldenFile);

// True when the display now shows a correction or its native response as
// asked: 0, or a golden record applied without error.
bool colorStatusSucceeded(std::int32_t status);

// What an EnableICC result means.
std::string describeIccStatus(std::int32_t status);

}  // namespace vexa::vexacolor
