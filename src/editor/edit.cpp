#include "edit.h"

#include "ui_TForm2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2() : definition_(std::make_unique<Ui::TForm2>()) {
    Form2 = this;
    definition_->setupUi(this);
    LoadDefinition();
    OnActivate = [this] { FormActivate(); };
    OnClose = [this](ui::CloseAction& a) { FormClose(a); };
}

TForm2::~TForm2() { Form2 = nullptr; }

const Picture& TForm2::GetPicture() const { return picture_; }

void TForm2::SetPicture(Picture picture) { picture_ = std::move(picture); }

void TForm2::SetAutoSize(bool on) { autoSize_ = on; }

void TForm2::FormActivate() {}

void TForm2::FormClose(ui::CloseAction&) {}
