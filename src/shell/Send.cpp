// "Послать на сервер": upload the temporary image, link to the clipboard, tray notice.
#include "Main.h"

void TForm1::SendClick() {}
