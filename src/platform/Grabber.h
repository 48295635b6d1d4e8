#pragma once
#include <QImage>
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

namespace platform {

// One output as Qt sees it.
struct Output {
    QString name;   // the connector, as QScreen::name() gives it ("HEADLESS-1", "DP-1")
    QRect logical;  // QScreen::geometry(): its place in Qt's global coordinates
};

// What one output showed, in its own device pixels (its mode, as scanned out).
struct OutputPicture {
    QString name;
    QImage pixels;  // QImage::Format_RGB32
};

// Where a frozen picture of the screen comes from where the program cannot read
// the screen itself: the compositor alone has the pixels.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // Short name for the log ("kwin", "grim", "portal").
    virtual QString Name() const = 0;
    // One picture per output asked for, in that order. Throws ui::Exception with a
    // reason a user can read when the compositor gives none.
    virtual std::vector<OutputPicture> Grab(const std::vector<Output>& outputs) = 0;
};

// Each way of one kind of session; null where the session does not offer it.
std::unique_ptr<ScreenGrabber> KWinGrabber();
std::unique_ptr<ScreenGrabber> GrimGrabber();
std::unique_ptr<ScreenGrabber> PortalGrabber();

// At the program's end, once its windows are gone: a screenshot the desktop may
// still give (asked for when the program was told to end) is waited for as long as
// the desktop could give it, and removed; an unanswered request is withdrawn.
void FinishPendingGrabs();

// The best way the session offers, best first: KWin, grim, the portal. Null when
// there is none. Asked once, at start-up.
std::unique_ptr<ScreenGrabber> FindGrabber();

}  // namespace platform
