#pragma once
#include "ui/Window.h"

// The editor; for now an empty window of its own.
class TForm2 : public ui::Window {
    Q_OBJECT
public:
    TForm2();
};

extern TForm2* Form2;
