#pragma once
#include "ui/Window.h"

// The About box; for now an empty window of its own.
class TAboutBox;
extern TAboutBox* AboutBox;

class TAboutBox : public ui::Window {
    Q_OBJECT
    ui::HeldIn<TAboutBox> held_{AboutBox, this};

public:
    TAboutBox();
};

extern TAboutBox* AboutBox;
