#pragma once
#include <QObject>

// The session-bus service that lets the desktop's Print key start a selection.
// The first instance owns the name; later ones and a session without a bus run
// without it.
class SelectService : public QObject {
    Q_OBJECT
public:
    // Offers the service if the name is free; the object lives with `owner`.
    static void Offer(QObject* owner);

public slots:
    // The tray choice "Выделить область", only while that item is enabled.
    Q_SCRIPTABLE void SelectArea();

private:
    using QObject::QObject;
};
