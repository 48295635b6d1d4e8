#pragma once
#include <QImage>
#include <QSize>

namespace base {

// A new picture of `size` in QImage::Format_RGB32, its pixels not set, in memory of
// its own that goes back to the system when the last copy of the picture goes, but
// for two spares kept for the next pictures of about their size (a capture holds two
// at once). Throws base::Exception "EOutOfResources" when it cannot be made.
QImage NewPicture(const QSize& size);

// Gives the spares back to the system, for a program that has been idle a while;
// the next pictures map fresh memory.
void GiveBackSparePictures();
// Makes the spares for pictures of `size` now, as far as there are none that would
// do: ahead of a capture likely to come.
void KeepSparePictures(const QSize& size);

}  // namespace base
