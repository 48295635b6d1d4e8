#include "Clipboard.h"

#include <QByteArray>

#include "base/Exception.h"
#include "platform/Session.h"

void SetClipboardText(const std::string& text) {
    // The text ends at its first zero byte, as a C string on the clipboard does.
    const QByteArray bytes(text.c_str());
    if (!platform::CurrentSession().clipboard->Take(bytes))
        throw base::Exception("EClipboardException", "Cannot open clipboard");
}

void HandClipboardOver() { platform::CurrentSession().clipboard->HandOver(); }
