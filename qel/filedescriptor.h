#pragma once

#include <unistd.h>

namespace qel {

// Closes the descriptor it owns; a negative one is none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fFd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    int get() const { return fFd; }

private:
    int fFd;
};

}  // namespace qel
