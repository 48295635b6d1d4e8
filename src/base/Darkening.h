#pragma once
#include <QImage>
#include <cstdint>
#include <optional>

namespace base {

// Black drawn at one opacity over a pixel, exactly as Qt's painter blends it: each
// channel c becomes c * keep / 255, rounded as Qt rounds.
struct Darkening {
    uint32_t keep = 255;
    uint32_t operator()(uint32_t p) const {
        uint32_t rb = (p & 0xff00ffu) * keep;
        rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
        uint32_t g = ((p >> 8) & 0xffu) * keep;
        g = ((g + (g >> 8) + 0x80u) >> 8) & 0xffu;
        return 0xff000000u | rb | (g << 8);
    }
};
// How Qt darkens at opacity alpha of 255, asked once; none if its blend is not of
// that form.
std::optional<Darkening> DarkeningOf(int alpha);
// `to` (of the same size) := `from` darkened.
void Darken(const QImage& from, const Darkening& dark, QImage& to);

}  // namespace base
