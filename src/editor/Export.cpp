// "Отправить": the picture as JPEG at the temporary image path, then the send command.
#include "JpegFile.h"
#include "base/TempImage.h"
#include "edit.h"
#include "shell/Main.h"

void TForm2::Button1Click() {
    const std::string directory = GetTempDirectory();
    // A copy: what is drawn from here on does not reach the file.
    const Picture picture = GetPicture();
    SaveJpegFile(picture, TempImagePath(directory));
    Form1->Send->SetEnabled(true);
    Form1->Send->Click();
    Close();
}
