#pragma once
#include "ui/Window.h"

// The About box; for now an empty window of its own.
class TAboutBox : public ui::Window {
    Q_OBJECT
public:
    TAboutBox();
};

extern TAboutBox* AboutBox;
