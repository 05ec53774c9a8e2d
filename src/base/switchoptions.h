#pragma once

// The six options of the debug panel. The check boxes on screen write these as they change;
// every action reads them at the moment it acts. The values are a fresh main window's.
struct SwitchOptions {
    bool bPulseRelays = true;
    bool bUseDIO_Write1 = true;
    bool bSimulateSuccess = false;
    bool bAnimated = false;
    bool bDefaultToESC = false;
    bool bShowPath = false;
};
