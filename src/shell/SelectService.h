#pragma once
#include <QDBusContext>
#include <QObject>
#include <QString>

// The session-bus service that lets the desktop's Print key start a selection.
// It answers from a thread of its own, so that it can say at once when the
// user-interface thread is busy. Every instance queues for the name as it starts:
// the first owns it, and when it ends the next takes over. Without a bus the
// program runs without it.
class SelectService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Queues for the name at once, before the windows are made and the tray is
    // waited for: a tarnpixel-select run meanwhile finds this program rather than
    // starting another. A request made before Open waits for it.
    static void Claim();
    // Takes requests once the message loop runs.
    static void Open();
    // Refuses every request, those waiting too, with `why` (else that the program is
    // ending), and gives the name up. Once; it also happens as the loop ends.
    static void Withdraw(const QString& why = {});

public slots:
    // The tray choice "Выделить область", only while that item is enabled.
    Q_SCRIPTABLE void SelectArea();

private:
    SelectService() = default;
};
