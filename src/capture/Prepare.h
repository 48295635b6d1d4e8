#pragma once

class QWidget;

// Once the program has given back, while idle, what only a capture needs, makes it
// again ahead of a capture likely to come: the overlay's window with the memory of
// a picture of the whole desktop, the editor's window at its last size, the spare
// pictures of the desktop's size and what reading the screen needs, so that the
// first capture after a pause is as quick as one right after another. Nothing
// otherwise.
void PrepareForCapture();

// Calls PrepareForCapture at each showing of `menu`, once the menu is on the screen:
// a selection chosen there finds it done, and the menu does not wait for it.
void PrepareForCaptureFrom(QWidget* menu);
