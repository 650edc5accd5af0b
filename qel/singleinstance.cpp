#include "qel/singleinstance.h"

#include <QCryptographicHash>

#include "qel/appguard.h"

namespace qel {

namespace {

constexpr qint64 SEGMENT_SIZE = 8;

// Holds the system semaphore for one check. A semaphore that could not be
// made is never acquired, so it is not released either.
class SemaphoreHold {
public:
    explicit SemaphoreHold(QSystemSemaphore& semaphore) : fSemaphore(semaphore), fHeld(fSemaphore.acquire()) {}
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;
    ~SemaphoreHold()
    {
        if (fHeld)
            fSemaphore.release();
    }

private:
    QSystemSemaphore& fSemaphore;
    bool fHeld;
};

QString qtText(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

SingleInstance::SingleInstance(const char* key) : SingleInstance(std::string(key ? key : "")) {}

SingleInstance::SingleInstance(const std::string& key)
    : fKey(key),
      fMemLockKey(generateKeyHash(key, "_fMemLockKey")),
      fSharedMemKey(generateKeyHash(key, "_fSharedMemKey")),
      fSharedMem(qtText(fSharedMemKey)),
      fMemLock(qtText(fMemLockKey), 1, QSystemSemaphore::Open)
{
    const SemaphoreHold hold(fMemLock);
    // Attaching and detaching the last attachment removes a segment that a
    // killed holder left behind; a live holder keeps its own.
    QSharedMemory leftover(qtText(fSharedMemKey));
    leftover.attach(QSharedMemory::ReadWrite);
}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::isAnotherRunning()
{
    if (fSharedMem.isAttached())
        return false;
    const SemaphoreHold hold(fMemLock);
    const bool attached = fSharedMem.attach(QSharedMemory::ReadWrite);
    if (attached)
        fSharedMem.detach();
    return attached;
}

bool SingleInstance::tryToRun()
{
    if (isAnotherRunning())
        return false;
    bool created = false;
    {
        const SemaphoreHold hold(fMemLock);
        created = fSharedMem.isAttached() || fSharedMem.create(SEGMENT_SIZE, QSharedMemory::ReadWrite);
    }
    if (!created)
        release();
    return created;
}

void SingleInstance::release()
{
    const SemaphoreHold hold(fMemLock);
    if (fSharedMem.isAttached())
        fSharedMem.detach();
}

std::string SingleInstance::generateKeyHash(const std::string& key, const std::string& suffix)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.data(), static_cast<int>(key.size()));
    hash.addData(suffix.data(), static_cast<int>(suffix.size()));
    return hash.result().toHex().toStdString();
}

}  // namespace qel
