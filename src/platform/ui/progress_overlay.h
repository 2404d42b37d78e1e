#pragma once
// The progress overlay: one on screen for the whole application, over the key window. It shows
// a status with a spinner, a progress value, a success or an error; success and error close by
// themselves after a moment. Only the spinner and the progress hold the user back: they take the
// clicks over the window, or over the one part of it they are shown over; success and error take
// none from the screen under them.

#include <string>

class QWidget;

namespace platform::ui {

class ProgressOverlay {
public:
    enum class State { hidden, busy, progress, success, error };

    static void show(const std::string& status = {});
    // The spinner over `area` alone (a part of the key window, followed as it moves or changes
    // size): what lies outside it stays in reach. The whole window when `area` is not in it.
    static void show(const std::string& status, QWidget* area);
    static void showProgress(float progress, const std::string& status);
    // Updates the value of a shown progress, keeping its status.
    static void setProgress(float progress, bool animated = true);
    static void showSuccess(const std::string& status = {});
    static void showError(const std::string& status);
    static void dismiss();

    static State state();
    static std::string status();
    static float progress();
    static bool isVisible() { return state() != State::hidden; }

    // How long success and error stay up, in milliseconds (1500 by default).
    static void setDisplayDuration(int ms);
};

}  // namespace platform::ui
