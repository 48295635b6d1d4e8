#include "SelectService.h"

#include <QDBusConnection>

#include "Main.h"
#include "select/SelectBus.h"
#include "ui/Application.h"

void SelectService::Offer(QObject* owner) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* service = new SelectService(owner);
    // Only the one scriptable slot is reachable: no properties, no other slots.
    if (!bus.registerObject(selectbus::Path, selectbus::Interface, service,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(selectbus::Service)) {
        bus.unregisterObject(selectbus::Path);
        delete service;
    }
}

void SelectService::SelectArea() {
    // Done before the answer goes back, so the caller's success means it is done.
    ui::Application::Instance().Call([] { Form1->start1->Click(); });
}
