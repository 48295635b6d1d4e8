/*
 * Publishes an icon and a widget's actions on the session bus as two objects under one service
 * name. The structs at the top are what travels, and their stream operators fix the wire format.
 * The constructor registers those types, hangs one adaptor on each object, exports both, takes the
 * name and then tells the watcher. After that the host drives: it reads properties and the menu's
 * layout from the adaptors, and a click comes back as an event that triggers the matching action.
 * A changed action goes the other way, as a signal carrying a new revision number.
 */
#include "StatusNotifierItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QWidget>
#include <QtEndian>
#include <atomic>

namespace ui {

// What the StatusNotifierItem and com.canonical.dbusmenu interfaces carry.
struct Pixmap {
    int width = 0;
    int height = 0;
    // Holds width * height * 4 bytes, the rows following each other without padding: 1024 bytes
    // for 16 by 16.
    QByteArray argb;  // ARGB32 in network byte order
};
using Pixmaps = QList<Pixmap>;
struct ToolTip {
    QString icon;
    Pixmaps pixmaps;
    QString title;
    QString text;
};
// On the wire this is (ia{sv}av). A D-Bus signature cannot contain itself, so the children travel
// as variants, each wrapping a further MenuLayout.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<QDBusVariant> children;  // each a MenuLayout
};
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;
struct MenuEvent {
    int id = 0;
    QString type;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

}  // namespace ui

// The macro has to stand outside any namespace, and before the code that asks for these types'
// ids.
Q_DECLARE_METATYPE(ui::Pixmap)
Q_DECLARE_METATYPE(ui::ToolTip)
Q_DECLARE_METATYPE(ui::MenuLayout)
Q_DECLARE_METATYPE(ui::MenuItemProperties)
Q_DECLARE_METATYPE(ui::MenuEvent)

namespace ui {

// The order of the fields is the wire format, here (iiay), and the reading operator must take them
// in the same order. QtDBus also learns the type's signature by streaming a default-constructed
// value through this operator, so it must work on an empty one.
QDBusArgument& operator<<(QDBusArgument& a, const Pixmap& p) {
    a.beginStructure();
    a << p.width << p.height << p.argb;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Pixmap& p) {
    a.beginStructure();
    a >> p.width >> p.height >> p.argb;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const ToolTip& t) {
    a.beginStructure();
    a << t.icon << t.pixmaps << t.title << t.text;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ToolTip& t) {
    a.beginStructure();
    a >> t.icon >> t.pixmaps >> t.title >> t.text;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuLayout& l) {
    a.beginStructure();
    a << l.id << l.properties;
    // The element type is named because an empty list has no child to show it; the signature has
    // to come out as "av" for a leaf too.
    a.beginArray(qMetaTypeId<QDBusVariant>());
    for (const QDBusVariant& child : l.children) a << child;
    a.endArray();
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuLayout& l) {
    a.beginStructure();
    a >> l.id >> l.properties;
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant child;
        a >> child;
        l.children.append(child);
    }
    a.endArray();
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuItemProperties& p) {
    a.beginStructure();
    a << p.id << p.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuItemProperties& p) {
    a.beginStructure();
    a >> p.id >> p.properties;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const MenuEvent& e) {
    a.beginStructure();
    a << e.id << e.type << e.data << e.timestamp;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, MenuEvent& e) {
    a.beginStructure();
    a >> e.id >> e.type >> e.data >> e.timestamp;
    a.endStructure();
    return a;
}

namespace {

const QString ItemPath = QStringLiteral("/StatusNotifierItem");
const QString MenuPath = QStringLiteral("/MenuBar");

// Runs its registrations once per process, however many items are made. It must come before the
// adaptors are exported, since QtDBus cannot marshal a property or an argument of a type it does
// not know.
void RegisterTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<Pixmap>();
        qDBusRegisterMetaType<Pixmaps>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEvents>();
        return true;
    }();
    (void)once;
}

// Renders the icon at several sizes so that the host can pick one. The width and height sent are
// those of the image obtained, which may differ from the size asked for. A size that yields no
// image is left out, so a null icon gives an empty list.
Pixmaps PixmapsOf(const QIcon& icon) {
    Pixmaps pixmaps;
    for (int size : {16, 22, 24, 32, 48}) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        Pixmap p{image.width(), image.height(), QByteArray()};
        p.argb.resize(image.width() * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(p.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // A QImage pixel is a number in the machine's byte order, while the wire wants alpha
            // first: 0x80FF0000 must become the bytes 80 FF 00 00, which on a little-endian
            // machine takes a swap.
            for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(row[x]);
        }
        pixmaps.append(p);
    }
    return pixmaps;
}

// org.kde.StatusNotifierItem: the icon, its tool tip and where its menu is.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ Category)
    Q_PROPERTY(QString Id READ Id)
    Q_PROPERTY(QString Title READ Title)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(int WindowId READ WindowId)
    Q_PROPERTY(QString IconName READ Empty)
    Q_PROPERTY(QList<ui::Pixmap> IconPixmap READ IconPixmap)
    Q_PROPERTY(QString OverlayIconName READ Empty)
    Q_PROPERTY(QList<ui::Pixmap> OverlayIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionIconName READ Empty)
    Q_PROPERTY(QList<ui::Pixmap> AttentionIconPixmap READ NoPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ Empty)
    Q_PROPERTY(QString IconThemePath READ Empty)
    Q_PROPERTY(ui::ToolTip ToolTip READ ToolTip)
    Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ Menu)
public:
    // Being a child of `owner` is what makes QtDBus find the adaptor when the object is exported,
    // and what deletes it. The pixmaps are rendered beforehand, so a host reading the property
    // gets a ready list.
    ItemAdaptor(QObject* owner, QString id, QString title, Pixmaps pixmaps)
        : QDBusAbstractAdaptor(owner),
          id_(std::move(id)),
          title_(std::move(title)),
          pixmaps_(std::move(pixmaps)) {}

    QString Category() const { return QStringLiteral("ApplicationStatus"); }
    QString Id() const { return id_; }
    QString Title() const { return title_; }
    QString Status() const { return QStringLiteral("Active"); }
    int WindowId() const { return 0; }
    QString Empty() const { return {}; }
    Pixmaps IconPixmap() const { return pixmaps_; }
    Pixmaps NoPixmaps() const { return {}; }
    // The hint goes in as the title; the icon, the pixmaps and the longer text stay empty.
    ui::ToolTip ToolTip() const { return {QString(), {}, title_, QString()}; }
    bool ItemIsMenu() const { return false; }
    QDBusObjectPath Menu() const { return QDBusObjectPath(MenuPath); }

public slots:
    // Clicks other than the one that opens the menu do nothing.
    void Activate(int, int) {}
    void SecondaryActivate(int, int) {}
    void ContextMenu(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    QString id_;
    QString title_;
    Pixmaps pixmaps_;
};

// com.canonical.dbusmenu: the menu's items, id n for the menu's n-th action.
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ Version)
    Q_PROPERTY(QString TextDirection READ TextDirection)
    Q_PROPERTY(QString Status READ Status)
    Q_PROPERTY(QStringList IconThemePath READ IconThemePath)
public:
    // Watches the actions the menu has at this moment, so they should be in place before the item
    // is made. Each change raises the revision and names parent 0, the root, so the whole layout
    // counts as outdated: the first change announces revision 2.
    MenuAdaptor(QObject* owner, QWidget* menu) : QDBusAbstractAdaptor(owner), menu_(menu) {
        for (QAction* a : menu_->actions())
            connect(a, &QAction::changed, this, [this] { emit LayoutUpdated(++revision_, 0); });
    }

    uint Version() const { return 3; }
    QString TextDirection() const { return QStringLiteral("ltr"); }
    QString Status() const { return QStringLiteral("normal"); }
    QStringList IconThemePath() const { return {}; }

public slots:
    // Id 0 is the root, which has the actions as its children; a menu with three actions gives the
    // ids 1, 2 and 3. Any other id is answered as a leaf, with empty properties if no action has
    // it. The depth and the property names asked for are ignored, so the answer may hold more than
    // was requested. The revision is the D-Bus call's first result, the layout its second.
    uint GetLayout(int parentId, int, const QStringList&, ui::MenuLayout& layout) {
        layout = MenuLayout{parentId, {}, {}};
        if (parentId == 0) {
            layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
            const QList<QAction*> actions = menu_->actions();
            for (int i = 0; i < actions.size(); ++i)
                layout.children.append(
                    QDBusVariant(QVariant::fromValue(MenuLayout{i + 1, PropertiesOf(i + 1), {}})));
        } else {
            layout.properties = PropertiesOf(parentId);
        }
        return revision_;
    }
    // Types spelt out: QtDBus finds a slot's types by their names, and a typedef's is none.
    QList<ui::MenuItemProperties> GetGroupProperties(const QList<int>& ids, const QStringList&) {
        MenuItemPropertiesList list;
        // An id without an action still gets an entry, with an empty map.
        for (int id : ids) list.append({id, PropertiesOf(id)});
        return list;
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        return QDBusVariant(PropertiesOf(id).value(name));
    }
    void Event(int id, const QString& type, const QDBusVariant&, uint) {
        if (type != QLatin1String("clicked")) return;
        // The id is looked up in the menu as it is now. The host may have drawn an older state, so
        // the action can be gone or disabled since; the click then does nothing.
        if (QAction* a = ActionOf(id); a && a->isEnabled()) a->trigger();
    }
    QList<int> EventGroup(const QList<ui::MenuEvent>& events) {
        for (const MenuEvent& e : events) Event(e.id, e.type, e.data, e.timestamp);
        return {};
    }
    // False tells the host that it need not fetch the layout again before opening: changes are
    // announced by LayoutUpdated as they happen.
    bool AboutToShow(int) { return false; }
    QList<int> AboutToShowGroup(const QList<int>&, QList<int>& idErrors) {
        idErrors.clear();
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);

private:
    // Ids are positions counted from 1, so id 1 is actions[0]. The root's 0, negative ids and ids
    // past the end give null. An action inserted or removed shifts the ids of those after it.
    QAction* ActionOf(int id) const {
        const QList<QAction*> actions = menu_->actions();
        return id >= 1 && id <= actions.size() ? actions[id - 1] : nullptr;
    }
    QVariantMap PropertiesOf(int id) const {
        QVariantMap p;
        if (QAction* a = ActionOf(id)) {
            p.insert(QStringLiteral("label"), a->text());
            p.insert(QStringLiteral("enabled"), a->isEnabled());
            p.insert(QStringLiteral("visible"), a->isVisible());
        }
        return p;
    }

    // Not owned, and read anew on each call from the bus, so the widget must outlive the item.
    QWidget* menu_;
    uint revision_ = 1;
};

}  // namespace

// Two plain objects, because each path exports the adaptors of its own object: one for the icon,
// one for the menu.
struct StatusNotifierItem::Exported {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString service;
    QObject item;
    QObject menu;
};

StatusNotifierItem::StatusNotifierItem(const QIcon& icon, const QString& hint, QWidget* menu)
    : exported_(std::make_unique<Exported>()) {
    RegisterTypes();
    static std::atomic<int> count{0};
    Exported& e = *exported_;
    // The counter is shared by the process, so two items never ask for the same name. With process
    // id 4242 the first is org.kde.StatusNotifierItem-4242-101.
    e.service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(++count + 100);  // apart from the numbers Qt gives its own items
    new ItemAdaptor(&e.item, QCoreApplication::applicationName(), hint, PixmapsOf(icon));
    new MenuAdaptor(&e.menu, menu);
    // Without a session bus the adaptors exist but nothing is exported; the destructor makes the
    // same test.
    if (!e.bus.isConnected()) return;
    e.bus.registerObject(ItemPath, &e.item, QDBusConnection::ExportAdaptors);
    e.bus.registerObject(MenuPath, &e.menu, QDBusConnection::ExportAdaptors);
    // The name is taken after both objects are in place, and the watcher told last, so that a host
    // that looks at once finds them.
    e.bus.registerService(e.service);
    Register();
}

// The name goes first, which tells the bus that the item has left, then the paths. The objects
// themselves are still alive here, as exported_ is destroyed after this body.
StatusNotifierItem::~StatusNotifierItem() {
    Exported& e = *exported_;
    if (!e.bus.isConnected()) return;
    e.bus.unregisterService(e.service);
    e.bus.unregisterObject(ItemPath);
    e.bus.unregisterObject(MenuPath);
}

// Sends the service name without waiting for the answer, so a slow or absent watcher does not hold
// up the interface. A failure goes unnoticed; calling again later is how the item reaches a
// watcher that came afterwards.
void StatusNotifierItem::Register() {
    Exported& e = *exported_;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisterStatusNotifierItem"));
    call << e.service;
    e.bus.asyncCall(call);
}

}  // namespace ui

#include "StatusNotifierItem.moc"
