#pragma once

#include <QApplication>

#include <memory>
#include <string>

namespace tarvello {

class Prompt;

// The single-instance key that every build of the notifier shares.
constexpr const char* MUTEX_NAME = "com.tarvello.alertpane.lock";

// Makes the compiled-in images available under ":/images/".
void registerResources();

// The notifier's application object. One that the program's libraries made
// while it was loading gives way to it. It keeps running with no window open.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv);
// The application object the program's own unit holds as the process's:
// the one makeApplication made last.
QCoreApplication* programApplication();

// How the program runs: the key that lets one notifier run at a time, the
// install directory (empty: the system's) and where message boxes go.
struct ProgramSetup {
    std::string instanceKey;
    std::string installDir;
    Prompt& prompt;
};

// The notifier program: exit code 1 when another one runs (without a word)
// or when it cannot start (with a box saying why); else runs until the user
// quits. The arguments go to Qt only.
int runAlertPane(int& argc, char** argv, const ProgramSetup& setup);

}  // namespace tarvello
