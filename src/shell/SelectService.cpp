#include "SelectService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "Main.h"
#include "select/SelectBus.h"
#include "ui/Application.h"
#include "ui/HandOver.h"
#include "ui/TrayHost.h"

namespace {

using namespace std::chrono_literals;

// Below tarnpixel-select's wait for an answer, so that it hears why.
constexpr std::chrono::milliseconds Patience(3000);
// A request made while the program starts waits for it: for the tray host above all.
constexpr std::chrono::milliseconds StartPatience = ui::TrayHostWait + 5s;
static_assert(StartPatience + Patience < std::chrono::milliseconds(selectbus::AnswerWithinMs));

QString Why(base::Busy busy) {
    switch (busy) {
        case base::Busy::Sending:
            return QStringLiteral("tarnpixel is sending a picture");
        case base::Busy::ErrorBox:
            return QStringLiteral("tarnpixel shows an error box");
        case base::Busy::Dialog:
            return QStringLiteral("tarnpixel shows its colour dialog");
        case base::Busy::Capturing:
            return QStringLiteral("tarnpixel is taking a screenshot");
        case base::Busy::Selecting:
            return QStringLiteral("tarnpixel is already selecting an area");
        case base::Busy::Ending:
            return QStringLiteral("tarnpixel is ending");
        case base::Busy::No:
            break;
    }
    return QStringLiteral("tarnpixel did not get to the request within %1 s").arg(Patience.count() / 1000);
}

// Where the program is in its life, as requests see it.
struct Stage {
    enum { Starting, Open, Withdrawn } now = Starting;
    QString why;  // Withdrawn: what a request is told
    std::mutex mutex;
    std::condition_variable changed;
    QThread* thread = nullptr;  // the service's, while registered
} stage;

}  // namespace

void SelectService::Claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* thread = new QThread(qApp);
    auto* service = new SelectService;
    service->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, service, &QObject::deleteLater);
    thread->start();
    stage.thread = thread;
    // Only the one scriptable slot is reachable: no properties, no other slots.
    const bool registered =
        bus.registerObject(selectbus::Path, selectbus::Interface, service,
                           QDBusConnection::ExportScriptableSlots) &&
        bus.interface()
            ->registerService(selectbus::Service, QDBusConnectionInterface::QueueService,
                              QDBusConnectionInterface::DontAllowReplacement)
            .isValid();
    if (!registered) {
        Withdraw();
        return;
    }
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, thread, [] { Withdraw(); });
}

void SelectService::Open() {
    // On the loop's first turn: the start-up has posted the main window's hiding by
    // then, and a request handed over after that comes after it.
    QMetaObject::invokeMethod(
        qApp,
        [] {
            // Not when asked to end before the loop ran: the windows are gone by now.
            if (ui::Application::Instance().Ending()) return;
            std::lock_guard lock(stage.mutex);
            if (stage.now == Stage::Starting) stage.now = Stage::Open;
            stage.changed.notify_all();
        },
        Qt::QueuedConnection);
}

void SelectService::Withdraw(const QString& why) {
    {
        std::lock_guard lock(stage.mutex);
        if (stage.now == Stage::Withdrawn) return;
        stage.now = Stage::Withdrawn;
        stage.why = why.isEmpty() ? Why(base::Busy::Ending) : why;
        stage.changed.notify_all();
    }
    QThread* thread = std::exchange(stage.thread, nullptr);
    if (!thread) return;
    // A request still waiting for the user-interface thread is refused at once.
    const base::BusyWith ending(base::Busy::Ending);
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(selectbus::Path);
    bus.interface()->unregisterService(selectbus::Service);
    thread->quit();
    thread->wait();
}

void SelectService::SelectArea() {
    {
        std::unique_lock lock(stage.mutex);
        const bool settled =
            stage.changed.wait_for(lock, StartPatience, [] { return stage.now != Stage::Starting; });
        if (!settled) {
            sendErrorReply(
                QString::fromLatin1(selectbus::Busy),
                QStringLiteral("tarnpixel did not finish starting within %1 s")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(StartPatience).count()));
            return;
        }
        if (stage.now == Stage::Withdrawn) {
            sendErrorReply(QString::fromLatin1(selectbus::Busy), stage.why);
            return;
        }
    }
    // Success goes back once the selection is under way, so the caller's success means it is done.
    const ui::HandedOver handed = ui::RunWhenFree([] { Form1->start1->Click(); }, Patience);
    if (handed.outcome == ui::HandedOver::Refused)
        sendErrorReply(QString::fromLatin1(selectbus::Busy), Why(handed.busy));
    else if (handed.outcome == ui::HandedOver::Failed)
        sendErrorReply(QString::fromLatin1(selectbus::Failed),
                       QStringLiteral("tarnpixel could not start the selection: %1")
                           .arg(QString::fromStdString(handed.message).simplified()));
}
