// Loaded into PHP with LD_PRELOAD: the process is killed half way through its first large
// write into a file under TARNPIXEL_DIE_UNDER, as a server worker killed while it keeps a
// picture.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Taken at load time: php-fpm clears the environment of its workers.
char under[4096];

__attribute__((constructor)) void readUnder() {
    if (const char* u = std::getenv("TARNPIXEL_DIE_UNDER")) std::snprintf(under, sizeof under, "%s/", u);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (under[0] != '\0' && n > 4096) {
        char link[32];
        char path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t len = readlink(link, path, sizeof path - 1);
        if (len > 0) {
            path[len] = '\0';
            if (std::strncmp(path, under, std::strlen(under)) == 0) {
                real(fd, buf, n / 2);
                raise(SIGKILL);
            }
        }
    }
    return real(fd, buf, n);
}
