// Greyscale PNG output for the debug tool.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::vscanner::finger {

// Writes width x height 8-bit grey pixels, row-major. False with a reason in
// `error` when the file cannot be written.
bool WriteGreyPng(const std::string& path, const uint8_t* pixels, int width, int height, std::string* error);

}  // namespace tarn::vscanner::finger
