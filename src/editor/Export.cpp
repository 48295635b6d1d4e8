// "Отправить": the picture as JPEG at the temporary image path, then the send command.
#include "edit.h"

void TForm2::Button1Click() {}
