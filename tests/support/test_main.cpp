#include <gtest/gtest.h>
#include <QCoreApplication>

#include "support/own_network.h"
#include "support/sandbox.h"

int main(int argc, char** argv)
{
    // Before any thread starts: each thread stays in the network it began in.
    enterOwnNetworkIfAsked();
    // A host program makes its application object first; the library's
    // guards then find it and make none of their own.
    if (!QCoreApplication::instance()) {
        static int qtArgc = 1;
        new QCoreApplication(qtArgc, argv);
    }
    // A copy of this program started by the sandbox runs its child only.
    if (int exitCode = 0; sandbox::runChildIfAsked(argc, argv, exitCode))
        return exitCode;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
