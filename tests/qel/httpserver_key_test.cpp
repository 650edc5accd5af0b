// The TLS key a start reads never stays behind in memory the program gives
// back, however the start ends: a port already taken, a key the library
// refuses, or a start and a stop. This program replaces the allocator's
// operator new and delete so that every block given back through them is
// searched for a line of the key before it goes.
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "qel/exception.h"
#include "qel/net/httpserver.h"
#include "support/test_certificate.h"

namespace {

// The text searched for, set by the test; searching allocates nothing.
char gWatched[128];
std::atomic<std::size_t> gWatchedLength{0};
std::atomic<int> gFreedWithKey{0};

void giveBack(void* block) noexcept
{
    const std::size_t length = gWatchedLength.load();
    if (block && length && memmem(block, malloc_usable_size(block), gWatched, length))
        ++gFreedWithKey;
    std::free(block);
}

void* take(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void operator delete(void* block) noexcept { giveBack(block); }
void operator delete[](void* block) noexcept { giveBack(block); }
void operator delete(void* block, std::size_t) noexcept { giveBack(block); }
void operator delete[](void* block, std::size_t) noexcept { giveBack(block); }

namespace {

// A line of the key's base64, which nothing but the key holds.
std::string keyLine(const std::string& keyFile)
{
    std::ifstream in(keyFile);
    std::string line;
    std::getline(in, line);  // "-----BEGIN PRIVATE KEY-----"
    std::getline(in, line);
    return line.substr(0, 48);
}

// A listening socket on a port of every address, as the server's own.
class TakenPort {
public:
    TakenPort() : fFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof(address);
        if (bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fFd, 1) == 0 &&
            getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            fPort = ntohs(address.sin_port);
    }
    ~TakenPort() { close(fFd); }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    unsigned int port() const { return fPort; }

private:
    int fFd;
    unsigned int fPort = 0;
};

TEST(HttpServerKey, NoMemoryGivenBackHoldsTheKeyWhateverWayAStartEnds)
{
    char folder[] = "/tmp/httpserver_key_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const sandbox::TestCertificate mine = sandbox::makeTestCertificate(folder, "server");
    const sandbox::TestCertificate other = sandbox::makeTestCertificate(folder, "other");
    const std::string watched = keyLine(mine.key);
    ASSERT_EQ(watched.size(), 48u);
    memcpy(gWatched, watched.data(), watched.size());
    TakenPort taken;
    ASSERT_NE(taken.port(), 0u);

    struct Case {
        const char* what;
        unsigned int port;
        std::string certificate;
        bool starts;
    } cases[] = {
        {"its port already taken", taken.port(), mine.certificate, false},
        {"its key refused for another certificate", 0, other.certificate, false},
        {"started, then stopped", 0, mine.certificate, true},
    };
    for (const Case& c : cases) {
        gFreedWithKey = 0;
        gWatchedLength = watched.size();
        {
            qel::HttpServer server;
            try {
                server.startSsl(c.port, c.certificate, mine.key);
                EXPECT_TRUE(c.starts) << c.what;
            } catch (const qel::Exception& e) {
                EXPECT_FALSE(c.starts) << c.what << ": " << e.getMessage();
            }
            server.stop();
        }
        gWatchedLength = 0;
        EXPECT_EQ(gFreedWithKey.load(), 0) << c.what;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
