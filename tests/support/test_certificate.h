#pragma once

#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/started_program.h"

// TLS material made at test time, never stored with the sources: a
// self-signed certificate for "localhost" and 127.0.0.1 and its private key,
// written by Debian's openssl into the test's own directory.
namespace sandbox {

struct TestCertificate {
    std::string certificate;  // PEM file, also the authority a client trusts
    std::string key;          // PEM file of the private key
};

inline TestCertificate makeTestCertificate(const std::string& directory, const std::string& name)
{
    TestCertificate made{directory + "/" + name + ".crt", directory + "/" + name + ".key"};
    StartedProgram openssl("/usr/bin/openssl",
                           {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-days", "2", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", made.key, "-out",
                            made.certificate},
                           directory + "/" + name + ".openssl.log");
    const auto status = openssl.waitForExit(std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("openssl could not make the test certificate " + name);
    return made;
}

}  // namespace sandbox
