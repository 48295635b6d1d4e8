#pragma once
#include <QDBusContext>
#include <QObject>

// The session-bus service that lets the desktop's Print key start a selection.
// It answers from a thread of its own, so that it can say at once when the
// user-interface thread is busy. Every instance queues for the name: the first
// owns it, and when it ends the next takes over. Without a bus the program runs
// without it.
class SelectService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Offers the service once the message loop runs, until the loop ends.
    static void Offer();

public slots:
    // The tray choice "Выделить область", only while that item is enabled.
    Q_SCRIPTABLE void SelectArea();

private:
    SelectService() = default;
    static void Register();
};
