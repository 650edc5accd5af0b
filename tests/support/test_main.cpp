#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // A host program makes its application object first; the library's
    // guards then find it and make none of their own.
    if (!QCoreApplication::instance()) {
        static int qtArgc = 1;
        new QCoreApplication(qtArgc, argv);
    }
    return RUN_ALL_TESTS();
}
