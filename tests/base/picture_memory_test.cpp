/*
 * Watches where base::NewPicture gets its memory, from outside: by comparing the addresses of
 * pixels and by reading how much memory the process has resident. The spare pictures outlive the
 * images and are shared by the whole process, so what one test leaves behind is there for the
 * next.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/PictureMemory.h"

namespace {

// The resident memory of this process, in KiB.
long ResidentKb() {
    // A line such as "VmRSS:    5120 kB" gives 5120: the first six characters are cut off, and
    // stol skips the blanks and stops at the unit.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST(PictureMemory, TheSparesOfACaptureAreTakenByPicturesOfTheirSizeOnly) {
    const QSize size(3000, 2000);  // 24 MB
    // These outlive the images they come from, so they are only compared and never read through.
    const uchar* first;
    const uchar* second;
    {
        // A capture's two at once: the copy of the screen and its darkened copy.
        const QImage a = base::NewPicture(size), b = base::NewPicture(size);
        first = a.constBits();
        second = b.constBits();
    }
    const QImage small = base::NewPicture(QSize(300, 200));
    EXPECT_NE(small.constBits(), first) << "a small picture does not take a screen's memory";
    EXPECT_NE(small.constBits(), second);
    // Both are held at once, so each needs memory of its own; which of them gets which spare is
    // left open.
    const QImage c = base::NewPicture(size), d = base::NewPicture(size);
    EXPECT_TRUE((c.constBits() == first && d.constBits() == second) ||
                (c.constBits() == second && d.constBits() == first))
        << "the next capture's pictures are made in the memory of the last one's";
}

TEST(PictureMemory, TheSparesOfAnIdleProgramGoBackToTheSystemAndTheNextPicturesAreMadeAfresh) {
    const QSize size(3000, 2000);  // 24 MB
    const long pictureKb = long(size.width()) * size.height() * 4 / 1024;
    {
        QImage a = base::NewPicture(size), b = base::NewPicture(size);
        // Writing every pixel makes the pages resident; memory that was merely reserved would not
        // show in VmRSS.
        a.fill(Qt::red);
        b.fill(Qt::red);
    }
    const long withSpares = ResidentKb();
    base::GiveBackSparePictures();
    // One picture is 23437 KiB, so at least 42187 KiB must go; the tenth left over allows for
    // other changes in the process.
    EXPECT_GT(withSpares - ResidentKb(), 2 * pictureKb * 9 / 10);
    base::GiveBackSparePictures();  // none left: nothing happens
    QImage next = base::NewPicture(size);
    next.fill(Qt::blue);
    EXPECT_EQ(next.pixel(2999, 1999), QColor(Qt::blue).rgb());
}

TEST(PictureMemory, SparesMadeAheadAreTakenByThePicturesOfTheirSize) {
    const QSize size(2800, 2000);
    const long pictureKb = long(size.width()) * size.height() * 4 / 1024;
    // Starts without spares, so that the growth measured next comes from KeepSparePictures alone.
    base::GiveBackSparePictures();
    const long before = ResidentKb();
    base::KeepSparePictures(size);
    EXPECT_GT(ResidentKb() - before, 2 * pictureKb * 9 / 10) << "both made now, all of them";
    const long ahead = ResidentKb();
    base::KeepSparePictures(size);  // those that would do are there already
    QImage a = base::NewPicture(size), b = base::NewPicture(size);
    a.fill(Qt::green);
    b.fill(Qt::green);
    EXPECT_LT(ResidentKb() - ahead, pictureKb / 10) << "the pictures took the spares";
    // The pictures must be let go first, since memory still in use by an image is no spare to give
    // back.
    a = QImage();
    b = QImage();
    base::GiveBackSparePictures();
}
