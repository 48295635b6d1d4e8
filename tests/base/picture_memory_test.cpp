#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/PictureMemory.h"

namespace {

// The resident memory of this process, in KiB.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST(PictureMemory, TheSpareOfAnIdleProgramGoesBackToTheSystemAndTheNextPictureIsMadeAfresh) {
    const QSize size(3000, 2000);  // 24 MB
    const long pictureKb = long(size.width()) * size.height() * 4 / 1024;
    {
        QImage picture = base::NewPicture(size);
        picture.fill(Qt::red);
    }
    const long withSpare = ResidentKb();
    // Kept while nothing says the program is idle: the next picture of the size takes it.
    {
        const QImage again = base::NewPicture(size);
        EXPECT_LT(ResidentKb() - withSpare, pictureKb / 2);
    }
    base::GiveBackSparePicture();
    EXPECT_GT(withSpare - ResidentKb(), pictureKb * 9 / 10);
    base::GiveBackSparePicture();  // none left: nothing happens
    QImage next = base::NewPicture(size);
    next.fill(Qt::blue);
    EXPECT_EQ(next.pixel(2999, 1999), QColor(Qt::blue).rgb());
}

TEST(PictureMemory, ASpareMadeAheadIsTakenByThePictureOfItsSize) {
    const QSize size(2800, 2000);
    const long pictureKb = long(size.width()) * size.height() * 4 / 1024;
    base::GiveBackSparePicture();
    const long before = ResidentKb();
    base::KeepSparePicture(size);
    EXPECT_GT(ResidentKb() - before, pictureKb * 9 / 10) << "made now, all of it";
    const long ahead = ResidentKb();
    base::KeepSparePicture(size);  // one that would do is there already
    QImage picture = base::NewPicture(size);
    picture.fill(Qt::green);
    EXPECT_LT(ResidentKb() - ahead, pictureKb / 10) << "the picture took the spare";
    base::GiveBackSparePicture();
}
