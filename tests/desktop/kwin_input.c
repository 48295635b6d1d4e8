/* The hands and the wallpaper of a headless KWin session, for the tests.
 *
 *   kwin_input [NAME=FILE ...]
 *
 * Shows each FILE (binary PPM, the output's own device pixels) full screen on the output
 * NAME, pixel for pixel (through a viewport of the full-screen size, so also at a
 * fractional scale), so the screen holds known pixels; then reads commands on
 * stdin, one a line, and answers each with "ok" once KWin has had it:
 *   move X Y        pointer to X, Y of the layout (logical pixels, fractions allowed)
 *   button CODE 1|0 a pointer button (evdev code: 272 left) pressed or released
 *   key CODE 1|0    a key (evdev code) pressed or released
 *   token           an activation token (xdg-activation) for the last click on a picture,
 *                   as a tray host asks for one for the program it hands a click to;
 *                   answered "ok TOKEN"
 * Input goes through KDE's fake-input protocol, which KWin grants to any client when it runs
 * with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. Prints "ready" when the pictures are shown.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

/* One screen and the picture shown on it. Its address is the user data of the output, surface and
   toplevel listeners, so it must stay in place as long as events can come. */
struct output {
    struct wl_output *wl;
    char name[64];
    int scale;
    /* Stays NULL for an output that no argument names; such an output gets no window and is not
       waited for. */
    const char *file;
    struct wl_surface *surface;
    struct xdg_surface *xdg;
    struct xdg_toplevel *toplevel;
    struct wl_buffer *buffer;
    struct wp_viewport *viewport;
    int width, height;        /* the picture's, device pixels */
    int logical_w, logical_h; /* the full-screen size KWin asks for */
    /* Set once the picture has been attached and committed; main waits for it before it reports
       ready. */
    int shown;
};

static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct xdg_wm_base *wm_base;
static struct org_kde_kwin_fake_input *fake_input;
static struct wp_viewporter *viewporter;
static struct xdg_activation_v1 *activation;
static struct wl_seat *seat;
static struct wl_surface *pointer_on; /* the picture the pointer is over */
/* NULL when the last button event came while the pointer was over none of our pictures. */
static struct wl_surface *clicked;    /* where the last button went, and its serial */
static uint32_t click_serial;
/* Empty while a requested token has not arrived, which is what the wait in command tests. */
static char token[256];
/* A fixed array, so the pointers given to the listeners stay valid; outputs beyond the eighth are
   ignored. */
static struct output outputs[8];
static int output_count;

static void die(const char *what) {
    fprintf(stderr, "kwin_input: %s\n", what);
    exit(1);
}

/* The empty handlers are needed: libwayland aborts when an event arrives whose listener slot is
   NULL. */
static void output_geometry(void *d, struct wl_output *o, int32_t x, int32_t y, int32_t pw, int32_t ph,
                            int32_t subpixel, const char *make, const char *model, int32_t transform) {}
static void output_mode(void *d, struct wl_output *o, uint32_t flags, int32_t w, int32_t h, int32_t refresh) {}
static void output_done(void *d, struct wl_output *o) {}
static void output_scale(void *d, struct wl_output *o, int32_t factor) { ((struct output *)d)->scale = factor; }
/* A name longer than 63 characters is cut, and would then not match its argument. */
static void output_name(void *d, struct wl_output *o, const char *name) {
    snprintf(((struct output *)d)->name, sizeof ((struct output *)d)->name, "%s", name);
}
static void output_description(void *d, struct wl_output *o, const char *text) {}
static const struct wl_output_listener output_listener = {output_geometry, output_mode, output_done,
                                                          output_scale, output_name, output_description};

/* A client that leaves pings unanswered can be taken for hung, so this has to be answered whenever
   events are dispatched. */
static void ping(void *d, struct xdg_wm_base *b, uint32_t serial) { xdg_wm_base_pong(b, serial); }
static const struct xdg_wm_base_listener wm_base_listener = {ping};

static void pointer_enter(void *d, struct wl_pointer *p, uint32_t serial, struct wl_surface *s, wl_fixed_t x,
                          wl_fixed_t y) {
    pointer_on = s;
}
static void pointer_leave(void *d, struct wl_pointer *p, uint32_t serial, struct wl_surface *s) { pointer_on = NULL; }
static void pointer_motion(void *d, struct wl_pointer *p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {}
/* Runs for press and release alike, so after a full click it is the serial of the release that is
   kept. */
static void pointer_button(void *d, struct wl_pointer *p, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state) {
    clicked = pointer_on;
    click_serial = serial;
}
static void pointer_axis(void *d, struct wl_pointer *p, uint32_t time, uint32_t axis, wl_fixed_t value) {}
/* Bound at version 1: the later events never come. */
static const struct wl_pointer_listener pointer_listener = {
    .enter = pointer_enter, .leave = pointer_leave, .motion = pointer_motion, .button = pointer_button,
    .axis = pointer_axis};

static void seat_capabilities(void *d, struct wl_seat *s, uint32_t caps) {
    static struct wl_pointer *pointer;
    /* Capabilities can be announced more than once; the static pointer keeps a second announcement
       from adding a second listener, which would handle each event twice. */
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
        pointer = wl_seat_get_pointer(s);
        wl_pointer_add_listener(pointer, &pointer_listener, NULL);
    }
}
/* The second slot is for the seat's name, an event that begins with version 2; the seat is bound
   at version 1, so it is not called. */
static const struct wl_seat_listener seat_listener = {seat_capabilities, NULL};

static void token_done(void *d, struct xdg_activation_token_v1 *t, const char *value) {
    snprintf(token, sizeof token, "%s", value);
}
static const struct xdg_activation_token_v1_listener token_listener = {token_done};

/* Called for each global the compositor announces. The version bound here decides which events can
   arrive, so raising one means filling the later slots of its listener too. */
static void global(void *d, struct wl_registry *r, uint32_t name, const char *interface, uint32_t version) {
    if (!strcmp(interface, wl_compositor_interface.name))
        compositor = wl_registry_bind(r, name, &wl_compositor_interface, 4);
    else if (!strcmp(interface, wl_shm_interface.name))
        shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
    else if (!strcmp(interface, xdg_wm_base_interface.name)) {
        wm_base = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
    } else if (!strcmp(interface, xdg_activation_v1_interface.name))
        activation = wl_registry_bind(r, name, &xdg_activation_v1_interface, 1);
    else if (!strcmp(interface, wl_seat_interface.name) && !seat) {
        seat = wl_registry_bind(r, name, &wl_seat_interface, 1);
        wl_seat_add_listener(seat, &seat_listener, NULL);
    } else if (!strcmp(interface, wp_viewporter_interface.name))
        viewporter = wl_registry_bind(r, name, &wp_viewporter_interface, 1);
    else if (!strcmp(interface, org_kde_kwin_fake_input_interface.name))
        fake_input = wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4);
    else if (!strcmp(interface, wl_output_interface.name) && output_count < 8) {
        struct output *o = &outputs[output_count++];
        if (version < 4) die("wl_output without names (version < 4)");
        /* The value that holds if the compositor sends no scale event. */
        o->scale = 1;
        o->wl = wl_registry_bind(r, name, &wl_output_interface, 4);
        wl_output_add_listener(o->wl, &output_listener, o);
    }
}
static void global_remove(void *d, struct wl_registry *r, uint32_t name) {}
static const struct wl_registry_listener registry_listener = {global, global_remove};

/* A buffer holding the PPM's pixels as XRGB8888. */
static struct wl_buffer *load(const char *path, int *width, int *height) {
    FILE *f = fopen(path, "rb");
    int max;
    /* The final fgetc takes the single whitespace byte between the header and the pixels; left in
       place, it would shift every colour by one byte. Only 8-bit pictures pass, as the maximum
       must be 255. */
    if (!f || fscanf(f, "P6 %d %d %d", width, height, &max) != 3 || max != 255 || fgetc(f) == EOF)
        die("cannot read a picture");
    /* Four bytes a pixel without padding: 1920 by 1080 gives a stride of 7680 and a size of
       8294400 bytes. */
    const int stride = *width * 4, size = stride * *height;
    const int fd = memfd_create("kwin_input", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) die("no shared memory");
    unsigned char *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) die("no shared memory");
    for (int i = 0; i < *width * *height; ++i) {
        unsigned char rgb[3];
        if (fread(rgb, 1, 3, f) != 3) die("a picture is short");
        /* XRGB8888 is a little-endian 32-bit value, so in memory blue comes first and the unused
           byte last, the reverse of the PPM's red, green, blue. */
        p[i * 4 + 0] = rgb[2];
        p[i * 4 + 1] = rgb[1];
        p[i * 4 + 2] = rgb[0];
        p[i * 4 + 3] = 0xff;
    }
    fclose(f);
    munmap(p, size);
    struct wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer *b = wl_shm_pool_create_buffer(pool, 0, *width, *height, stride, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive on the compositor's side, and the descriptor was
       duplicated when the request was made, so both can be dropped here. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return b;
}

/* Closes a configure sequence: the toplevel's size has been stored by then. The acknowledgement
   must come before the commit that answers it. This runs again on each later configure and simply
   shows the same buffer at the new size. */
static void surface_configure(void *d, struct xdg_surface *s, uint32_t serial) {
    struct output *o = d;
    xdg_surface_ack_configure(s, serial);
    /* The viewport maps the whole buffer onto the logical size: at scale 1.25 a picture of 1920 by
       1080 goes onto 1536 by 864, one picture pixel to one device pixel. The buffer scale used
       otherwise takes whole numbers only. */
    if (o->viewport && o->logical_w > 0 && o->logical_h > 0)
        wp_viewport_set_destination(o->viewport, o->logical_w, o->logical_h);
    else
        wl_surface_set_buffer_scale(o->surface, o->scale);
    wl_surface_attach(o->surface, o->buffer, 0, 0);
    wl_surface_damage(o->surface, 0, 0, o->width, o->height);
    wl_surface_commit(o->surface);
    o->shown = 1;
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void *d, struct xdg_toplevel *t, int32_t w, int32_t h, struct wl_array *states) {
    struct output *o = d;
    /* A size of 0 leaves the choice to the client; surface_configure then falls back to the buffer
       scale. */
    o->logical_w = w;
    o->logical_h = h;
}
static void toplevel_close(void *d, struct xdg_toplevel *t) {}
/* The two NULL slots belong to events of later protocol versions; xdg_wm_base is bound at version
   1 and its toplevels share that version. */
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close, NULL, NULL};

/* Only asks for the window; the picture appears later, when surface_configure runs out of a
   dispatch. The listeners are added before anything is dispatched, so the first configure cannot
   be missed. */
static void show(struct output *o) {
    o->buffer = load(o->file, &o->width, &o->height);
    o->surface = wl_compositor_create_surface(compositor);
    if (viewporter) o->viewport = wp_viewporter_get_viewport(viewporter, o->surface);
    o->xdg = xdg_wm_base_get_xdg_surface(wm_base, o->surface);
    xdg_surface_add_listener(o->xdg, &surface_listener, o);
    o->toplevel = xdg_surface_get_toplevel(o->xdg);
    xdg_toplevel_add_listener(o->toplevel, &toplevel_listener, o);
    xdg_toplevel_set_title(o->toplevel, "wallpaper");
    xdg_toplevel_set_app_id(o->toplevel, "wallpaper");
    xdg_toplevel_set_fullscreen(o->toplevel, o->wl);
    /* This first commit has to be without a buffer: xdg-shell allows one to be attached only after
       the first configure has been acknowledged. */
    wl_surface_commit(o->surface);
}

/* Carries out one line and prints exactly one answer, flushed at once because the reader at the
   other end of a pipe waits for it. A token request without the activation protocol is answered as
   an unknown command. */
static void command(struct wl_display *display, char *line) {
    double x, y;
    unsigned code, down;
    if (sscanf(line, "move %lf %lf", &x, &y) == 2)
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x), wl_fixed_from_double(y));
    else if (sscanf(line, "button %u %u", &code, &down) == 2)
        org_kde_kwin_fake_input_button(fake_input, code, down ? 1 : 0);
    else if (sscanf(line, "key %u %u", &code, &down) == 2)
        org_kde_kwin_fake_input_keyboard_key(fake_input, code, down ? 1 : 0);
    else if (!strncmp(line, "token", 5) && activation) {
        struct xdg_activation_token_v1 *t = xdg_activation_v1_get_activation_token(activation);
        /* Clears the token of an earlier request, or the wait below would end at once and hand out
           the old one. */
        token[0] = 0;
        xdg_activation_token_v1_add_listener(t, &token_listener, NULL);
        /* The serial and surface tie the request to real input, which a compositor can demand
           before it lets the token activate a window. Without a click on a picture, the request
           goes out bare. */
        if (clicked) {
            xdg_activation_token_v1_set_serial(t, click_serial, seat);
            xdg_activation_token_v1_set_surface(t, clicked);
        }
        xdg_activation_token_v1_commit(t);
        /* Dispatching also runs the other listeners, so pings are still answered during the wait. */
        while (!token[0])
            if (wl_display_dispatch(display) < 0) die("the compositor went away");
        xdg_activation_token_v1_destroy(t);
        printf("ok %s\n", token);
        fflush(stdout);
        return;
    } else {
        printf("unknown command\n");
        fflush(stdout);
        return;
    }
    /* Returns once the compositor has handled every request sent before it, so "ok" means that the
       input has been received, not merely queued here. */
    wl_display_roundtrip(display);
    printf("ok\n");
    fflush(stdout);
}

int main(int argc, char **argv) {
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) die("no Wayland display");
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
    /* The first round trip brings the globals, which are bound as they arrive; the events of those
       new objects need a second one. */
    wl_display_roundtrip(display);
    wl_display_roundtrip(display); /* the outputs' names and scales */
    if (!compositor || !shm || !wm_base) die("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
    if (!fake_input) die("the compositor offers no fake input");
    org_kde_kwin_fake_input_authenticate(fake_input, "tarnpixel tests", "drive the desktop in tests");

    for (int i = 1; i < argc; ++i) {
        /* Splits at the first equals sign, so a path may contain more: DP-1=/tmp/a=b.ppm names the
           output DP-1 and the file /tmp/a=b.ppm. The path is kept as a pointer into argv, which
           lasts as long as the program. */
        char *eq = strchr(argv[i], '=');
        if (!eq) die("arguments are NAME=FILE");
        *eq = 0;
        struct output *o = NULL;
        for (int k = 0; k < output_count; ++k)
            if (!strcmp(outputs[k].name, argv[i])) o = &outputs[k];
        if (!o) die("no such output");
        o->file = eq + 1;
        show(o);
    }
    for (;;) {
        int waiting = 0;
        for (int k = 0; k < output_count; ++k) waiting |= outputs[k].file && !outputs[k].shown;
        if (!waiting) break;
        if (wl_display_dispatch(display) < 0) die("the compositor went away");
    }
    /* The last picture was committed inside a dispatch; this makes sure the compositor has had
       that commit before "ready" is printed. */
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[256];
    /* Both are watched together, as pings and configures must be answered even while no command
       comes in. */
    struct pollfd fds[2] = {{0, POLLIN, 0}, {wl_display_get_fd(display), POLLIN, 0}};
    for (;;) {
        /* Handlers only queue their requests; without the flush a pong could sit in the buffer
           while poll sleeps without a time limit. */
        wl_display_flush(display);
        if (poll(fds, 2, -1) < 0 && errno != EINTR) die("poll failed");
        /* wl_display_dispatch blocks when there is nothing to read, so it is called only after
           poll has reported data. */
        if (fds[1].revents & POLLIN && wl_display_dispatch(display) < 0) die("the compositor went away");
        if (fds[1].revents & (POLLERR | POLLHUP)) die("the compositor went away");
        /* A closed stdin may report only the hang-up, so that leads to fgets as well; its NULL at
           the end of input is the normal way out, with exit code 0. */
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            if (!fgets(line, sizeof line, stdin)) return 0;
            command(display, line);
        }
    }
}
