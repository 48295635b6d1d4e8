#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "ui/Exception.h"

void SetClipboardText(const std::string& text) {
    // The text ends at its first zero byte, as a C string on the clipboard does.
    const QByteArray bytes(text.c_str());
    auto* data = new QMimeData;
    // Qt would convert a QString; raw data goes out as it is, also under the X
    // targets that pasting programs ask for.
    for (const char* format : {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING"})
        data->setData(QString::fromLatin1(format), bytes);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data, QClipboard::Clipboard);
    // Asks the display who owns the clipboard now.
    if (clipboard->mimeData(QClipboard::Clipboard) != data)
        throw ui::Exception("EClipboardException", "Cannot open clipboard");
}
