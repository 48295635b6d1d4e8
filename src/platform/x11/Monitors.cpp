/*
 * Lists the monitors through RandR where the server has version 1.5 or later, and otherwise takes
 * the whole root window as one primary monitor, so that the list is never empty.
 */
#include "Monitors.h"

#include <xcb/randr.h>

#include "Xcb.h"

namespace platform::x11 {

namespace {

// Whether the server lists monitors (RandR 1.5). The connection's version is
// agreed once; the monitors themselves are asked each time.
bool ListsMonitors(xcb_connection_t* c) {
    static xcb_connection_t* known = nullptr;
    static bool lists = false;
    if (known == c) return lists;
    // Noted before the checks, so that a failed one is remembered as false too and not repeated
    // for this connection.
    known = c;
    lists = false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return lists;
    auto version = Own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // 1.4 fails, 1.5 and 2.0 pass; no reply counts as no.
    lists = version && !(version->major_version == 1 && version->minor_version < 5);
    return lists;
}

std::vector<Monitor> RandrMonitors(xcb_connection_t* c, xcb_screen_t* root) {
    std::vector<Monitor> monitors;
    if (!ListsMonitors(c)) return monitors;
    // The last argument, 1, asks for active monitors only.
    auto reply = Own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root->root, 1), nullptr));
    if (!reply) return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        // A monitor without area is left out; if none remains, the caller falls back to the root
        // window.
        if (m->width == 0 || m->height == 0) continue;
        monitors.push_back({QRect(m->x, m->y, m->width, m->height), m->primary != 0});
    }
    return monitors;
}

}  // namespace

std::vector<Monitor> Monitors(xcb_connection_t* c) {
    xcb_screen_t* root = RootScreen(c);
    std::vector<Monitor> monitors = RandrMonitors(c, root);
    if (monitors.empty())
        monitors.push_back({QRect(0, 0, root->width_in_pixels, root->height_in_pixels), true});
    return monitors;
}

}  // namespace platform::x11
