#pragma once
#include <memory>

#include "about/About.h"
#include "editor/edit.h"
#include "shell/Main.h"

// The three windows, made in start-up's order and gone in the reverse one.
struct StartupWindows {
    std::unique_ptr<TForm1> form1 = std::make_unique<TForm1>();
    std::unique_ptr<TAboutBox> about = std::make_unique<TAboutBox>();
    std::unique_ptr<TForm2> form2 = std::make_unique<TForm2>();
};
