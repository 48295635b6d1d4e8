/*
 * Works out each screen's real scale as a fraction, from the pixels and the logical size that the
 * compositor reports. ScaleOf asks the single Known, which keeps the answer of CompositorOutputs
 * until Qt signals a change and matches outputs to Qt's screens by name and size.
 * CompositorOutputs opens a Wayland connection of its own, whose listeners fill a Query during two
 * roundtrips. RealScale then looks for the simplest fraction that explains both sides of the
 * output. Where the compositor gives no match, Qt's own ratio takes its place.
 */
#include "Outputs.h"

#include <wayland-client.h>

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace platform::wayland {

namespace {

struct Fraction {
    long long num, den;
};

// The fraction with the smallest denominator strictly between lo and hi (0 < lo < hi),
// by the continued fraction both bounds share.
std::optional<Fraction> Simplest(double lo, double hi, int depth = 0) {
    // Written with negations so that NaN is refused as well. The depth limit ends the recursion
    // for bounds that lie almost on top of each other.
    if (!(lo > 0) || !(hi > lo) || depth > 30) return std::nullopt;
    const double whole = std::floor(lo);
    // whole + 1 is the smallest whole number strictly above lo, even when lo is whole itself.
    if (whole + 1 < hi) return Fraction{(long long)whole + 1, 1};
    // Both in (whole, whole + 1): 1 / (x − whole) lies between the reciprocals.
    const auto rest = Simplest(1 / (hi - whole), 1 / (lo - whole), depth + 1);
    if (!rest) return std::nullopt;
    // whole + 1 / (num / den)
    return Fraction{(long long)whole * rest->num + rest->den, rest->num};
}

// The scales that give `units` for `pixels` by cutting or by rounding.
std::pair<double, double> Admitted(int pixels, int units) {
    // Cutting means units <= pixels / scale < units + 1, and rounding reaches down to units - 0.5;
    // the range spans both. 1920 pixels over 1536 units admit about 1.2492 to 1.2504.
    return {double(pixels) / (units + 1), double(pixels) / (units - 0.5)};
}

// Reduces the ratio as it stands: 1920 over 1280 has the common divisor 640 and gives 3/2. Both
// numbers must be positive, which RealScale has checked.
Scale Exact(int pixels, int units) {
    const auto gcd = [](long long a, long long b) {
        while (b) a = std::exchange(b, a % b);
        return a;
    };
    const long long g = gcd(pixels, units);
    return {int(pixels / g), int(units / g)};
}

struct Query {
    struct Output {
        wl_output* wl = nullptr;
        zxdg_output_v1* xdg = nullptr;
        OutputMode mode;
        // The current mode's size, before any rotation.
        QSize current;
        int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
        QString wlName;
    };
    zxdg_output_manager_v1* manager = nullptr;
    // Held by pointer because the listeners keep each Output's address, which must stay put if the
    // vector grows.
    std::vector<std::unique_ptr<Output>> outputs;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* q = static_cast<Query*>(data);
    // Binding stops at version 4 here and at 3 for the manager, the highest whose events the
    // listener tables below cover, and never exceeds what the compositor offers. The manager needs
    // version 2 for its outputs' names.
    if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        auto o = std::make_unique<Query::Output>();
        o->wl = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
        q->outputs.push_back(std::move(o));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= 2) {
        q->manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    }
}
// Does nothing, but the slot must be filled: libwayland aborts when an event meets a null listener
// function. The other empty handlers stand for the same reason.
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {Global, GlobalRemove};

Query::Output* Of(void* data) { return static_cast<Query::Output*>(data); }

void Geometry(void* data, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
              int32_t transform) {
    Of(data)->transform = transform;
}
void Mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    // An output may announce several modes; only the current one counts.
    if (flags & WL_OUTPUT_MODE_CURRENT) Of(data)->current = QSize(width, height);
}
void Done(void*, wl_output*) {}
void OutputScale(void*, wl_output*, int32_t) {}
void Name(void* data, wl_output*, const char* name) { Of(data)->wlName = QString::fromUtf8(name); }
void Description(void*, wl_output*, const char*) {}
const wl_output_listener OutputListener = {Geometry, Mode, Done, OutputScale, Name, Description};

// Moving keeps the size and setSize keeps the corner, so position and size may arrive in either
// order.
void LogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    Of(data)->mode.logical.moveTo(x, y);
}
void LogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    Of(data)->mode.logical.setSize(QSize(width, height));
}
void XdgDone(void*, zxdg_output_v1*) {}
void XdgName(void* data, zxdg_output_v1*, const char* name) {
    Of(data)->mode.name = QString::fromUtf8(name);
}
void XdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XdgListener = {LogicalPosition, LogicalSize, XdgDone, XdgName,
                                             XdgDescription};

// A quarter turn swaps the sides: a 1920 x 1080 mode turned by 90 degrees shows 1080 x 1920, the
// orientation the logical size already has. Flips and half turns keep them.
bool Turned(int32_t transform) {
    switch (transform) {
        case WL_OUTPUT_TRANSFORM_90:
        case WL_OUTPUT_TRANSFORM_270:
        case WL_OUTPUT_TRANSFORM_FLIPPED_90:
        case WL_OUTPUT_TRANSFORM_FLIPPED_270:
            return true;
        default:
            return false;
    }
}

// Qt's screens as they were when asked, until Qt tells of a change.
class Known : public QObject {
public:
    // Created at the first question and owned by qApp, so it may be used only while the
    // application object exists.
    static Known& Instance() {
        static Known* known = new Known(qApp);
        return *known;
    }

    ScreenScale Of(const QScreen* screen) {
        const QRect g = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        // Asked again once where the compositor's word and Qt's differ: one of them
        // may have heard of a change before the other.
        for (int round = 0; round < 2; ++round) {
            // The first question finds asked_ false and leaves reasked_ false; a repeat finds
            // asked_ true and sets reasked_. So the compositor is asked at most twice between two
            // changes, however many screens fail to match.
            if (!asked_ || round == 1) {
                if (round == 1 && reasked_) break;
                reasked_ = asked_;
                asked_ = true;
                outputs_ = CompositorOutputs();
            }
            bool named = false;
            for (const OutputMode& o : outputs_) {
                if (o.name != screen->name()) continue;
                named = true;
                if (o.logical.size() != g.size() || o.device.isEmpty()) continue;
                const Scale layout = RealScale(o.device, o.logical.size());
                // A compositor that lays its outputs out in their pixels (GNOME without its
                // fractional scaling) shows a window there at Qt's whole ratio.
                const Scale surface =
                    layout == Scale{1, 1} ? Scale{int(std::lround(std::max(1.0, ratio))), 1} : layout;
                return {o.device, layout, surface};
            }
            // Asking again is meant for sizes that differ, not for a name the compositor does not
            // list. An empty list, as on other platforms, ends here too.
            if (!named) break;
        }
        // No word from the compositor: Qt's own ratio.
        const QSize device(int(std::lround(g.width() * ratio)), int(std::lround(g.height() * ratio)));
        const Scale s = g.isEmpty() ? Scale{} : RealScale(device, g.size());
        return {device, s, s};
    }

private:
    explicit Known(QObject* parent) : QObject(parent) {
        const auto watch = [this](QScreen* s) {
            connect(s, &QScreen::geometryChanged, this, &Known::Forget);
            connect(s, &QScreen::physicalDotsPerInchChanged, this, &Known::Forget);
        };
        for (QScreen* s : QGuiApplication::screens()) watch(s);
        // Screens added later need watching too, or a change to them would leave the old answer in
        // use.
        connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
            watch(s);
            Forget();
        });
        connect(qApp, &QGuiApplication::screenRemoved, this, &Known::Forget);
    }
    // Only the flags are cleared; the compositor is asked when a scale is next wanted, not inside
    // Qt's signal.
    void Forget() { asked_ = reasked_ = false; }

    bool asked_ = false;
    bool reasked_ = false;  // since the last change Qt told of
    std::vector<OutputMode> outputs_;
};

}  // namespace

Scale RealScale(const QSize& device, const QSize& logical) {
    if (device.isEmpty() || logical.isEmpty()) return {};
    if (device == logical) return {};
    // The scales both sides admit; a side of one unit admits any.
    double lo = 0, hi = 1e9;
    // Each side narrows the range. 2560 x 1440 pixels over 1707 x 960 units leave about (1.4988,
    // 1.5001) and so 3/2, although 2560 / 1707 is not exactly that.
    for (const auto& [pixels, units] :
         {std::pair{device.width(), logical.width()}, std::pair{device.height(), logical.height()}}) {
        if (units < 2) continue;
        const auto [from, to] = Admitted(pixels, units);
        lo = std::max(lo, from);
        hi = std::min(hi, to);
    }
    // Bounds that do not overlap give no fraction, and one with very large terms is not used; the
    // plain ratio of the widths then serves.
    if (const auto f = Simplest(lo, hi); f && f->num < (1 << 20) && f->den < (1 << 20))
        return {int(f->num), int(f->den)};
    return Exact(device.width(), logical.width());
}

// Blocks while the compositor answers. The list is empty off Wayland, without a connection or
// without the xdg-output manager, and Known then falls back on Qt's ratio.
std::vector<OutputMode> CompositorOutputs() {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return {};
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return {};
    Query q;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, &q);
    wl_display_roundtrip(display);
    std::vector<OutputMode> found;
    if (q.manager) {
        for (auto& o : q.outputs) {
            // Done here rather than in Global, because the manager may be announced after the
            // outputs.
            wl_output_add_listener(o->wl, &OutputListener, o.get());
            o->xdg = zxdg_output_manager_v1_get_xdg_output(q.manager, o->wl);
            zxdg_output_v1_add_listener(o->xdg, &XdgListener, o.get());
        }
        // Every output's events before the answer.
        wl_display_roundtrip(display);
        for (auto& o : q.outputs) {
            // This name is what Known compares with QScreen::name(), so the wl_output name fills
            // in when xdg-output gave none.
            if (o->mode.name.isEmpty()) o->mode.name = o->wlName;
            o->mode.device = Turned(o->transform) ? o->current.transposed() : o->current;
            found.push_back(o->mode);
        }
    }
    // Also runs when there was no manager; the outputs are bound by then but have no xdg object.
    // The proxies belong to the connection and must go before it is closed.
    for (auto& o : q.outputs) {
        if (o->xdg) zxdg_output_v1_destroy(o->xdg);
        wl_output_destroy(o->wl);
    }
    if (q.manager) zxdg_output_manager_v1_destroy(q.manager);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

ScreenScale ScaleOf(const QScreen* screen) { return Known::Instance().Of(screen); }

}  // namespace platform::wayland
