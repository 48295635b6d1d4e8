/*
 * Offers the bytes as plain text through Qt's clipboard, which takes over the data object; success
 * means it hands that object back.
 */
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace platform::qt {

bool Clipboard::Take(const QByteArray& bytes) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), bytes);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data, QClipboard::Clipboard);
    return clipboard->mimeData(QClipboard::Clipboard) == data;
}

}  // namespace platform::qt
