#pragma once

#include <QSharedMemory>
#include <QSystemSemaphore>

#include <string>

#include "qel/object.h"

namespace qel {

// Lets one process per key run on the machine. The running one holds a small
// shared-memory segment; a system-wide semaphore serialises the checks of all
// processes using the key. The kernel keeps the segment of a process that was
// killed, so the constructor removes a segment nobody is attached to.
class SingleInstance : public Object {
public:
    // A null key stands for the empty key.
    explicit SingleInstance(const char* key);
    explicit SingleInstance(const std::string& key);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance() override;

    // Whether another holder of the key runs; false once this one holds it.
    virtual bool isAnotherRunning();
    // Takes the key unless another holder has it; true when this one holds it.
    virtual bool tryToRun();
    // Gives the key up.
    virtual void release();

    // The 40 lower-case hexadecimal digits of the SHA-1 of key and suffix,
    // which name the semaphore and the segment.
    static std::string generateKeyHash(const std::string& key, const std::string& suffix);

private:
    std::string fKey;
    std::string fMemLockKey;
    std::string fSharedMemKey;
    QSharedMemory fSharedMem;
    QSystemSemaphore fMemLock;
};

}  // namespace qel
