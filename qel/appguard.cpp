/*
 * Returns the host's QCoreApplication if one exists, else creates one that is never deleted.
 */
#include "qel/appguard.h"

namespace qel {

QCoreApplication* ensureCoreApplication(int& argc)
{
    if (QCoreApplication* existing = QCoreApplication::instance())
        return existing;
    return new QCoreApplication(argc, nullptr);
}

}  // namespace qel
