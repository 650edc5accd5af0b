#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "qel/system.h"

namespace sandbox {

namespace {

namespace fs = std::filesystem;

const char* const CHILD_OPTION = "--tav-sandbox-child=";

std::map<std::string, ChildBody>& children()
{
    static std::map<std::string, ChildBody> registered;
    return registered;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("sandbox: cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush())
            throw std::runtime_error("sandbox: cannot write " + temporary);
    }
    if (chmod(temporary.c_str(), mode) != 0)
        throw std::runtime_error("sandbox: cannot set the mode of " + temporary);
    fs::rename(temporary, path);
}

// Sets `key` to `value` in every group of an INI file that has it, leaving
// the rest of the file as a person wrote it.
void setIniValue(const std::string& path, const std::string& key, const std::string& value)
{
    std::istringstream in(readText(path));
    std::string edited;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + "=", 0) == 0)
            line = key + "=" + value;
        edited += line + "\n";
    }
    writeFile(path, edited, 0644);
}

void stage(const std::string& path)
{
    qel::ProcessLimits limits;
    limits.timeout = std::chrono::seconds(120);
    const qel::ProcessResult installed =
        qel::runProcess({TAV_CMAKE_COMMAND, "--install", TAV_BUILD_DIR, "--prefix", path}, limits);
    if (installed.error != 0 || installed.status != 0)
        throw std::runtime_error("sandbox: cmake --install of " + std::string(TAV_BUILD_DIR) +
                                 " failed (build the whole tree first): error " + std::to_string(installed.error) +
                                 ", status " + std::to_string(installed.status) + "\n" + installed.output);
    fs::create_directories(path + "log");
}

}  // namespace

uint16_t freeLoopbackPort()
{
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        throw std::runtime_error("sandbox: no socket for a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(sock);
    if (!bound)
        throw std::runtime_error("sandbox: no free loopback port");
    return ntohs(address.sin_port);
}

InstallDir::InstallDir() : fPort(freeLoopbackPort())
{
    if (!fDir.isValid())
        throw std::runtime_error("sandbox: no temporary directory");
    fPath = fDir.path().toStdString() + "/";
    stage(fPath);
    setIniValue(file("conf/telva.conf"), "tcp.port", std::to_string(fPort));
    setIniValue(file("conf/client.conf"), "web.port", std::to_string(fPort));
}

InstallDir::~InstallDir()
{
    if (testing::Test::HasFailure()) {
        fDir.setAutoRemove(false);
        std::cerr << "sandbox: kept " << fPath << " for the failed test\n";
    }
}

SimulatedUps::SimulatedUps(const InstallDir& dir) : SimulatedUps(dir.path()) {}

SimulatedUps::SimulatedUps(const std::string& path)
    : fStatePath(path + "simulator/devices.json"), fJournalPath(path + "simulator/journal.jsonl")
{
}

std::string SimulatedUps::device(const std::string& id, const std::string& status, const std::string& vars, int family,
                                 int model)
{
    return R"({"id": ")" + id + R"(", "family": )" + std::to_string(family) + R"(, "model": )" + std::to_string(model) +
           R"(, "status": {)" + status + R"(}, "vars": {)" + vars + "}}";
}

void SimulatedUps::write(const std::vector<std::string>& devices, const std::string& more) const
{
    std::string list;
    for (const std::string& device : devices)
        list += (list.empty() ? "" : ", ") + device;
    writeText(R"({"devices": [)" + list + "]" + more + "}");
}

void SimulatedUps::writeText(const std::string& state) const
{
    // The driver takes the file only when nobody else may write it.
    writeFile(fStatePath, state, 0644);
}

std::vector<QJsonObject> SimulatedUps::journal() const
{
    std::vector<QJsonObject> entries;
    std::ifstream in(fJournalPath);
    for (std::string line; std::getline(in, line);)
        entries.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return entries;
}

qel::ProcessResult runChild(const InstallDir& dir, const std::string& name, std::chrono::milliseconds limit)
{
    if (children().count(name) == 0)
        throw std::logic_error("sandbox: no child named " + name);
    // A copy, never a link: the install directory is found from the
    // program's resolved path.
    const std::string copy = dir.file("sandbox-child");
    fs::copy_file(qel::System::getExeFileName(), copy, fs::copy_options::overwrite_existing);
    qel::ProcessLimits limits;
    limits.timeout = limit;
    return qel::runProcess({copy, CHILD_OPTION + name}, limits);
}

bool registerChild(const char* name, ChildBody body)
{
    return children().emplace(name, body).second;
}

bool runChildIfAsked(int argc, char** argv, int& exitCode)
{
    const std::string option = CHILD_OPTION;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(option, 0) != 0)
            continue;
        // The runner keeps only standard output: sanitizer reports and
        // failures written to the error output go there too.
        dup2(STDOUT_FILENO, STDERR_FILENO);
        const auto child = children().find(arg.substr(option.size()));
        if (child == children().end()) {
            std::cout << "sandbox: no child named " << arg.substr(option.size()) << std::endl;
            exitCode = 2;
        } else {
            exitCode = child->second();
        }
        return true;
    }
    return false;
}

}  // namespace sandbox
