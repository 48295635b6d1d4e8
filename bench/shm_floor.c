/* The floor for reading the screen: one fresh process connects, makes a shared
 * segment the size of the root window, and takes one MIT-SHM GetImage of the
 * whole root. Prints the seconds from its start until the reply is in, and the
 * pixel at the middle as a check that something was read. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(void) {
    const double t0 = Now();
    int screen = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screen);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "shm_floor: cannot connect\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; screen > 0 && it.rem > 1; --screen) xcb_screen_next(&it);
    const xcb_screen_t* root = it.data;
    const uint16_t w = root->width_in_pixels, h = root->height_in_pixels;
    const size_t bytes = (size_t)w * h * 4;

    xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), NULL);
    if (!version) {
        fprintf(stderr, "shm_floor: no MIT-SHM\n");
        return 1;
    }
    free(version);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return 1;
    const uint8_t* data = shmat(id, NULL, SHM_RDONLY);
    shmctl(id, IPC_RMID, NULL); /* gone with the last detach */
    if (data == (void*)-1) return 1;
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, (uint32_t)id, 0);
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, root->root, 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0), NULL);
    const double t1 = Now();
    if (!reply) {
        fprintf(stderr, "shm_floor: GetImage refused\n");
        return 1;
    }
    free(reply);
    const uint32_t middle = ((const uint32_t*)data)[(size_t)(h / 2) * w + w / 2];
    printf("%.6f %06x\n", t1 - t0, middle & 0xffffffu);
    xcb_shm_detach(c, seg);
    xcb_disconnect(c);
    return 0;
}
