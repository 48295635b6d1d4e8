#pragma once

// Where a running tarnpixel answers on the session bus: one method, no arguments,
// that starts a selection as the tray item "Выделить область" does.
namespace selectbus {

inline constexpr char Service[] = "org.tarnpixel.Tarnpixel";
inline constexpr char Path[] = "/org/tarnpixel/Tarnpixel";
inline constexpr char Interface[] = "org.tarnpixel.Tarnpixel";
inline constexpr char Method[] = "SelectArea";
// The longest the service takes to answer: a request made while the program starts
// waits for its start-up, its wait for a tray host included.
inline constexpr int AnswerWithinMs = 45000;

// tarnpixel-selects take turns at starting the program by queueing for this name,
// so that a later one finds the program an earlier one started.
inline constexpr char StartTurn[] = "org.tarnpixel.Tarnpixel.StartTurn";

// Its refusals, whose message is the reason in one line: busy now (the request is
// dropped, not carried out later), or the selection failed to start.
inline constexpr char ErrorPrefix[] = "org.tarnpixel.Tarnpixel.Error.";
inline constexpr char Busy[] = "org.tarnpixel.Tarnpixel.Error.Busy";
inline constexpr char Failed[] = "org.tarnpixel.Tarnpixel.Error.Failed";

}  // namespace selectbus
