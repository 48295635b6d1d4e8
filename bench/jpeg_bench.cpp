// Export of a 3840 x 2160 picture (create, compress, one write) against cjpeg with
// the same settings on a PPM of the same pixels. Both runs interleaved, best of N.
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editor/JpegFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Something like a desktop: flat panels with sharp edges, gradients, and busy photo-like noise.
Picture Desktop(int w, int h) {
    Picture p{QSize(w, h), QImage(w, h, QImage::Format_RGB32)};
    // The fixed seed gives the same pixels on each run, so figures from different runs can be
    // compared.
    unsigned seed = 7;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(p.pixels.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // A linear congruential step; unsigned overflow wraps by definition. The low bits of
            // such a generator repeat quickly, so the noise is taken from bits 16 to 23.
            seed = seed * 1103515245u + 12345u;
            const int n = (seed >> 16) & 0xff;
            // At width 3840 the parts begin at x = 0, 1280 and 2560. In the first, row 0 has a
            // dark block at x 0 to 8, because (0 / 9 + 0 / 13) % 5 is 0, and x = 9 gives 1, which
            // is light.
            if (x < w / 3)
                row[x] = (y / 24) % 2 ? qRgb(240, 240, 240)
                                      : ((x / 9 + y / 13) % 5 ? qRgb(250, 250, 250) : qRgb(20, 20, 20));
            else if (x < 2 * w / 3)
                row[x] = qRgb(x * 255 / w, y * 255 / h, (x + y) & 0xff);
            else
                row[x] = qRgb((x + n) & 0xff, (y * 3 + n / 2) & 0xff, (n * 5) & 0xff);
        }
    }
    return p;
}

void WritePpm(const Picture& p, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.size.width() << ' ' << p.size.height() << "\n255\n";
    // A pixel takes four bytes in the image but three in a PPM, so each row is repacked before it
    // is written.
    std::vector<char> row(p.size.width() * 3);
    for (int y = 0; y < p.size.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(p.pixels.constScanLine(y));
        for (int x = 0; x < p.size.width(); ++x) {
            row[3 * x] = char(qRed(src[x]));
            row[3 * x + 1] = char(qGreen(src[x]));
            row[3 * x + 2] = char(qBlue(src[x]));
        }
        out.write(row.data(), row.size());
    }
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double RunCjpeg(const std::string& ppm, const std::string& out) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("cjpeg", "cjpeg", "-quality", "80", "-baseline", "-dct", "float", "-outfile", out.c_str(),
               ppm.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and the status 127 makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Taken once the child has been reaped, so the time spans process start, reading the PPM,
    // compressing and writing.
    const double t = Seconds(start);
    // A failed run ends the benchmark here; otherwise its short time could become the best one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cjpeg failed\n");
        std::exit(1);
    }
    return t;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, else the files would land in the root directory.
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/";
    const std::string ppm = dir + "jpeg_bench.ppm", ref = dir + "jpeg_bench_cjpeg.jpg",
                      ours = dir + "jpeg_bench_ours.jpg";
    const Picture picture = Desktop(3840, 2160);
    WritePpm(picture, ppm);

    // Untimed warm-up of both; the files must agree byte for byte.
    SaveJpegFile(picture, ours);
    RunCjpeg(ppm, ref);
    // A mismatch returns before the clean-up, so both pictures stay on disk and can be compared.
    if (Contents(ours) != Contents(ref)) {
        std::fprintf(stderr, "our file differs from cjpeg's\n");
        return 1;
    }
    double bestOurs = 1e9, bestRef = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        SaveJpegFile(picture, ours);
        bestOurs = std::min(bestOurs, Seconds(start));
        bestRef = std::min(bestRef, RunCjpeg(ppm, ref));
    }
    // The ratio is our time over cjpeg's: 0.05 s against 0.10 s prints 0.50, so below 1 means we
    // are faster.
    std::printf("3840x2160 export, best of %d: tarnpixel %.4f s, cjpeg %.4f s, ratio %.2f (%zu bytes)\n",
                rounds, bestOurs, bestRef, bestOurs / bestRef, Contents(ours).size());
    for (const std::string& f : {ppm, ref, ours}) std::remove(f.c_str());
    return 0;
}
