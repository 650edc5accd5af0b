#pragma once

#include <string>
#include <vector>

#include "qel/object.h"

namespace qel {

// A byte-stream device opened by path. The path is empty while closed.
class Port : public Object {
public:
    Port() = default;
    Port(const Port&) = default;
    Port& operator=(const Port&) = default;
    ~Port() override;

    // "[Port] path: <path or <empty>>, isOpen: yes|no".
    std::string toString() const override;

    virtual void open(const char* path) = 0;
    virtual void open(const std::string& path);
    virtual std::string path() const;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual long read(void* buf, long size) = 0;
    virtual long write(const void* buf, long size) = 0;
    virtual void flush() = 0;
    virtual void purge() = 0;

    // A plain port knows no devices; implementations list their own.
    static std::vector<std::string> enumerate();
    static std::vector<std::string> enumerate(int vid, int pid);

protected:
    void setPath(const std::string& path) { fPath = path; }

private:
    std::string fPath;
};

}  // namespace qel
