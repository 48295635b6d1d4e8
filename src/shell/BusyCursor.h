#pragma once

// The busy pointer over all of the program's windows while it lives. It shows at
// once, also when no events are handled meanwhile.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
