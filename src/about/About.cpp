#include "About.h"

#include "ui_TAboutBox.h"

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox() {
    Ui::TAboutBox definition;
    definition.setupUi(this);
    LoadDefinition();
}
