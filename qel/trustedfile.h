#pragma once

#include <string>

namespace qel {

// Reads a whole file whose content a privileged daemon acts on (its
// configuration, a shutdown order). The file is taken only when it is a
// regular file (a link is not followed), belongs to this process's user or to
// root, and neither group nor others may write it: nobody else can have
// written what it says. The checks are made on the opened file, and opening
// never blocks on a pipe or a device.
class TrustedFile {
public:
    static constexpr long DEFAULT_MAX_SIZE = 1024 * 1024;

    // Failures, each a qel exception whose message names the path and why:
    // FileNotFoundException (-32011): nothing at the path (or a file where
    //   it needs a folder);
    // NoPermissionException (-311): a regular file another user could have
    //   written (owner, group or others' write permission);
    // OpenFileException (-32017): a link or a file that cannot be opened;
    // ReadFileException (-32019): not a regular file, or a failing read;
    // DataFormatException (-331): larger than maxSize bytes.
    static std::string read(const std::string& path, long maxSize = DEFAULT_MAX_SIZE);

    // The same for a file that holds a secret (a password): also refused,
    // with NoPermissionException, when group or others may read it.
    static std::string readPrivate(const std::string& path, long maxSize = DEFAULT_MAX_SIZE);
};

}  // namespace qel
