#include "SelectService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>

#include "Main.h"
#include "select/SelectBus.h"
#include "ui/Busy.h"

namespace {

// Below tarnpixel-select's wait for an answer, so that it hears why.
constexpr std::chrono::milliseconds Patience(3000);

QString Why(ui::Busy busy) {
    switch (busy) {
        case ui::Busy::Sending:
            return QStringLiteral("tarnpixel is sending a picture");
        case ui::Busy::ErrorBox:
            return QStringLiteral("tarnpixel shows an error box");
        case ui::Busy::Dialog:
            return QStringLiteral("tarnpixel shows its colour dialog");
        case ui::Busy::Capturing:
            return QStringLiteral("tarnpixel is taking a screenshot");
        case ui::Busy::Selecting:
            return QStringLiteral("tarnpixel is already selecting an area");
        case ui::Busy::Ending:
            return QStringLiteral("tarnpixel is ending");
        case ui::Busy::No:
            break;
    }
    return QStringLiteral("tarnpixel did not get to the request within %1 s").arg(Patience.count() / 1000);
}

void Withdraw(QDBusConnection bus, QThread* thread) {
    // A request still waiting for the user-interface thread is refused at once.
    const ui::BusyWith ending(ui::Busy::Ending);
    bus.unregisterObject(selectbus::Path);
    bus.interface()->unregisterService(selectbus::Service);
    thread->quit();
    thread->wait();
}

}  // namespace

void SelectService::Register() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* thread = new QThread(qApp);
    auto* service = new SelectService;
    service->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, service, &QObject::deleteLater);
    thread->start();
    // Only the one scriptable slot is reachable: no properties, no other slots.
    const bool registered =
        bus.registerObject(selectbus::Path, selectbus::Interface, service,
                           QDBusConnection::ExportScriptableSlots) &&
        bus.interface()
            ->registerService(selectbus::Service, QDBusConnectionInterface::QueueService,
                              QDBusConnectionInterface::DontAllowReplacement)
            .isValid();
    if (!registered) {
        Withdraw(bus, thread);
        return;
    }
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread,
                     [bus, thread] { Withdraw(bus, thread); });
}

void SelectService::Offer() {
    // Registered on the loop's first turn: the start-up has posted the main window's
    // hiding by then, and a request handed over after that comes after it.
    QMetaObject::invokeMethod(qApp, &Register, Qt::QueuedConnection);
}

void SelectService::SelectArea() {
    // Success goes back once the selection is under way, so the caller's success means it is done.
    const ui::HandedOver handed = ui::RunWhenFree([] { Form1->start1->Click(); }, Patience);
    if (handed.outcome == ui::HandedOver::Refused)
        sendErrorReply(QString::fromLatin1(selectbus::Busy), Why(handed.busy));
    else if (handed.outcome == ui::HandedOver::Failed)
        sendErrorReply(QString::fromLatin1(selectbus::Failed),
                       QStringLiteral("tarnpixel could not start the selection: %1")
                           .arg(QString::fromStdString(handed.message).simplified()));
}
