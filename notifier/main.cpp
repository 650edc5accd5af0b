#include "notifier/program.h"
#include "notifier/prompt.h"

int main(int argc, char** argv)
{
    tarvello::MessageBoxPrompt prompt;
    return tarvello::runAlertPane(argc, argv, {tarvello::MUTEX_NAME, "", prompt});
}
