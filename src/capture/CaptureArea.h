#pragma once
#include <cstdint>
#include <functional>

// Grabs the rectangle between the two points (overlay client coordinates, either
// order) into the editor and shows it.
void CaptureArea(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);

// Until the grab exists, what a release hands over goes here.
std::function<void(int32_t, int32_t, int32_t, int32_t)>& CaptureAreaSeam();
