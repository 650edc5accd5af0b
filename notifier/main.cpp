#include "notifier/program.h"
#include "notifier/prompt.h"
#include "qel/appguard.h"
#include "qel/system.h"

int main(int argc, char** argv)
{
    // The notifier polls the service every few seconds: each answer is read
    // whole in one wake-up rather than one per piece as it arrives.
    qel::System::runAsBackgroundWork();
    tarvello::MessageBoxPrompt prompt;
    return tarvello::runAlertPane(argc, argv, {tarvello::MUTEX_NAME, "", prompt});
}
