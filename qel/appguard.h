#pragma once

#include <QCoreApplication>

// The application guard: every source unit that includes this header makes
// sure, while it is initialised, that the process has one QCoreApplication.
// The host's object is taken when it exists; otherwise the first guard makes
// one with no arguments, and it stays for the life of the process.
namespace qel {

QCoreApplication* ensureCoreApplication(int& argc);

namespace {
// Qt keeps a reference to the argument count for the application's whole
// life, so it has static storage, one per source unit.
int QT_CORE_APP_ARGC = 0;
[[maybe_unused]] QCoreApplication* QT_CORE_APP = ensureCoreApplication(QT_CORE_APP_ARGC);
}  // namespace

}  // namespace qel
