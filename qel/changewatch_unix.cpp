#include "qel/changewatch.h"

#include <sys/inotify.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "qel/appguard.h"

namespace qel {

namespace {

// What changes what a stat or a read of a name in the folder finds: its
// content (a writer through a mapping gives no IN_MODIFY, but closes the
// file), its mode, owner and time stamps, and which file it names. The
// folder's own mode decides whether the name can be looked up at all.
constexpr uint32_t kChangesOfAName =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// After these the watched folder is no longer the one the path leads to, or
// no longer watched (the kernel always reports the last two).
constexpr uint32_t kLossOfTheFolder = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

int watchFolderOf(int inotify, const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // A folder reached through a link is not watched: the link could be
    // pointed at another folder unseen.
    return ::inotify_add_watch(inotify, folder.c_str(),
                               kChangesOfAName | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR);
}

}  // namespace

ChangeWatch::ChangeWatch(const std::string& path)
    : fInotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      fName(std::filesystem::path(path).filename()),
      fBlind(fInotify.get() < 0 || watchFolderOf(fInotify.get(), path) < 0)
{
}

bool ChangeWatch::mayHaveChanged()
{
    bool changed = false;
    // Room for a few events with the longest name.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    while (!fBlind) {
        const ssize_t got = ::read(fInotify.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        if (got <= 0) {
            fBlind = true;
            break;
        }
        for (const char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // An overflow says events were dropped, but only events that
            // came before it: a look at the file from now on sees what they
            // said. Events of the folder itself carry no name.
            if (event->mask & kLossOfTheFolder)
                fBlind = true;
            else if ((event->mask & IN_Q_OVERFLOW) || event->len == 0 || fName == event->name)
                changed = true;
            at += sizeof(inotify_event) + event->len;
        }
    }
    return fBlind || changed;
}

}  // namespace qel
