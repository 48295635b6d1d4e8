#pragma once

// Where a running tarnpixel answers on the session bus: one method, no arguments,
// that starts a selection as the tray item "Выделить область" does.
namespace selectbus {

inline constexpr char Service[] = "org.tarnpixel.Tarnpixel";
inline constexpr char Path[] = "/org/tarnpixel/Tarnpixel";
inline constexpr char Interface[] = "org.tarnpixel.Tarnpixel";
inline constexpr char Method[] = "SelectArea";

}  // namespace selectbus
