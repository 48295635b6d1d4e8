/*
 * Turns events into plain strings, so that a test can compare their order in one go. The hooks
 * keep the recorder's address, so it must outlive the windows it watches.
 */
#pragma once
#include <QCoreApplication>
#include <string>
#include <vector>

#include "ui/Application.h"
#include "ui/ErrorBox.h"
#include "ui/Window.h"

// Records what handlers ran, and what the error box would have shown.
struct Recorder {
    std::vector<std::string> log;
    std::vector<std::string> boxes;

    Recorder() {
        ui::Application::Instance().ErrorBox = [this](QWidget*, const std::string& caption,
                                                      const std::string& text) {
            boxes.push_back(caption + "|" + text);
        };
    }
    ~Recorder() { ui::Application::Instance().ErrorBox = ui::ShowErrorBox; }

    // Replaces the window's handlers instead of adding to them.
    void Watch(ui::Window& w, const std::string& name) {
        w.OnShow = [this, &w, name] { log.push_back(name + ".show" + (w.isVisible() ? "(drawn)" : "")); };
        w.OnActivate = [this, name] { log.push_back(name + ".activate"); };
    }
    // Empties log for the next step; boxes keeps its entries.
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

inline void ProcessEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}
