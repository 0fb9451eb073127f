#pragma once

#include <string>

namespace hexar {

// What the self-update check shows the user: the "Updating QorvanClient..."
// progress dialog while it runs, and a message box with an OK button when a
// stage fails. The window layer draws them; tests record them.
class IUpdateUi {
public:
    virtual ~IUpdateUi() = default;

    // Shows the progress dialog and paints it at once: the check blocks the
    // UI thread until it is done.
    virtual void ShowProgress() = 0;
    virtual void HideProgress() = 0;
    // A modal box; returns when the user has closed it.
    virtual void ShowError(const std::string& caption, const std::string& text) = 0;
};

}  // namespace hexar
