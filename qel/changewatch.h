#pragma once

#include <string>

#include "qel/filedescriptor.h"

namespace qel {

// Tells whether the file a path names may have changed, for the price of one
// read of an inotify descriptor while nothing happened. It watches the
// path's folder rather than the file, since a file replaced by a rename is
// another file, and counts only the events of the path's own name (and of
// the folder's own mode). Once it cannot see every change any more (no
// descriptor, the folder gone, moved or unmounted) it says "may have
// changed" on every ask: it errs towards a needless look, never towards a
// missed change.
class ChangeWatch {
public:
    explicit ChangeWatch(const std::string& path);

    // Whether anything happened to the name since the last ask, or since the
    // watch began for the first. Takes every event waiting, without waiting.
    bool mayHaveChanged();

private:
    qel::FileDescriptor fInotify;
    std::string fName;
    bool fBlind;
};

}  // namespace qel
