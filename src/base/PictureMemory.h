#pragma once
#include <QImage>
#include <QSize>

namespace base {

// A new picture of `size` in QImage::Format_RGB32, its pixels not set, in memory of
// its own that goes back to the system when the last copy of the picture goes, but
// for one spare kept for the next picture of about that size. Throws
// base::Exception "EOutOfResources" when it cannot be made.
QImage NewPicture(const QSize& size);

// Gives the spare back to the system, for a program that has been idle a while;
// the next picture maps fresh memory.
void GiveBackSparePicture();
// Makes the spare for a picture of `size` now, unless there is one that would do:
// ahead of a picture that is likely to come.
void KeepSparePicture(const QSize& size);

}  // namespace base
