#pragma once
#include <QString>

// A notice through the desktop's notification service (org.freedesktop.Notifications),
// as a StatusNotifier desktop shows its tray items' notices: no icon, normal urgency,
// shown for `timeoutMs` where the service lets the program decide. Sent without
// waiting; a desktop without the service shows nothing.
void Notify(const QString& summary, const QString& body, int timeoutMs);
