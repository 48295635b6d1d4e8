#include "edit.h"

#include "ui_TForm2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2() {
    Form2 = this;
    Ui::TForm2 definition;
    definition.setupUi(this);
    LoadDefinition();
}
