#include "CaptureArea.h"

std::function<void(int32_t, int32_t, int32_t, int32_t)>& CaptureAreaSeam() {
    static std::function<void(int32_t, int32_t, int32_t, int32_t)> seam;
    return seam;
}

void CaptureArea(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    if (CaptureAreaSeam()) CaptureAreaSeam()(X1, Y1, X2, Y2);
}
