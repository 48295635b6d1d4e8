#include "Monitors.h"

#include <xcb/randr.h>

#include "Xcb.h"

namespace platform::x11 {

namespace {

std::vector<Monitor> RandrMonitors(xcb_connection_t* c, xcb_screen_t* root) {
    std::vector<Monitor> monitors;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return monitors;
    auto version = Own(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5)) return monitors;
    auto reply = Own(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root->root, 1), nullptr));
    if (!reply) return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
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
