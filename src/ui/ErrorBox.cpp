/*
 * Words failure messages and shows text in a modal error box. The two message builders only
 * compose strings, and ShowErrorBox calls neither of them. It passes its text through ShownText
 * and keeps the thread marked busy while the box is open.
 */
#include "ErrorBox.h"

#include <QMessageBox>
#include <QString>
#include <cstdint>
#include <cstdio>

#include "base/Busy.h"
#include "base/Exception.h"

namespace ui {

std::string ErrorBoxText(const std::string& message) {
    // Unsigned, so that the last byte of a non-ASCII UTF-8 character (0x80 or more) counts as
    // above ".". "!" (0x21) gets no stop, "?" (0x3F) does.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string ApplicationErrorText(const std::exception& e, const std::string& module) {
    std::string className = "Exception";
    const void* address = nullptr;
    if (auto* own = dynamic_cast<const base::Exception*>(&e)) {
        className = own->ClassName();
        address = own->Address();
    }
    char where[16];
    std::snprintf(where, sizeof where, "%08X",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) & 0xFFFFFFFFu));
    const std::string message = e.what();
    // Unlike in ErrorBoxText, any last character but "." gets a stop, so "!" ends as "!.".
    const bool needsStop = !message.empty() && message.back() != '.';
    return "Exception " + className + " in module " + module + " at " + where + ".\r\n" + message +
           (needsStop ? "." : "") + "\r\n";
}

QString ShownText(const std::string& text) {
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A zero byte would end the text on its way to the screen; show its control picture.
    shown.replace(QChar(u'\0'), QChar(u'\u2400'));
    return shown;
}

void ShowErrorBox(QWidget* owner, const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), ShownText(text),
                    QMessageBox::Ok, owner);
    // Left to itself, Qt guesses the format and could take a message with tags in it for rich
    // text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    const base::BusyWith open(base::Busy::ErrorBox);
    box.exec();
}

}  // namespace ui
