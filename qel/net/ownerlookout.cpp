#include "qel/net/ownerlookout.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "qel/appguard.h"
#include "qel/filedescriptor.h"
#include "qel/net/sockettable.h"

namespace qel {

namespace {

// Questions asked in one send. Each answer takes about 1.3 KiB of the
// diagnostics socket's receive buffer, whose default size (rmem_default,
// 208 KiB) holds some 160 of them; answers dropped all the same are asked
// again.
constexpr std::size_t ROUND_CAP = 100;

// How long the destructor waits for the thread.
constexpr auto STOP_BOUND = std::chrono::seconds(1);

int openKernelDiagnostics() { return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

// The socket table of the reading thread's network namespace: the look's
// threads are made by the asker's, and are in its namespace.
std::optional<SocketTable> readKernelTable() { return SocketTable::read(); }

}  // namespace

class OwnerLookout::State {
public:
    State(std::function<int()> opener, std::function<std::optional<SocketTable>()> tableReader)
        : fOpenDiagnostics(std::move(opener)),
          fReadTable(std::move(tableReader)),
          fReady(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          fWake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        if (fReady.get() < 0 || fWake.get() < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        openDiagnostics();
    }

    // A thread inherits its creator's network namespace, so the thread
    // reopens the diagnostics socket where the constructor opened it.
    void start(const std::shared_ptr<State>& self)
    {
        fThread = std::thread([self] { self->run(); });
        fTableThread = std::thread([self] { self->runTable(); });
    }

    // Tells the thread to stop and waits for it within `bound`; one stuck
    // in a send is left to end on its own, holding its share of the state.
    void stop(Clock::duration bound)
    {
        {
            const std::lock_guard<std::mutex> lock(fMutex);
            fStopping = true;
        }
        fChanged.notify_all();
        eventfd_write(fWake.get(), 1);
        std::unique_lock<std::mutex> lock(fMutex);
        const bool ended = fChanged.wait_for(lock, bound, [this] { return fEnded == 2; });
        lock.unlock();
        for (std::thread* thread : {&fThread, &fTableThread}) {
            if (ended)
                thread->join();
            else
                thread->detach();
        }
    }

    void ask(Ticket ticket, const ConnectionEnds& ends, Clock::time_point deadline)
    {
        {
            const std::lock_guard<std::mutex> lock(fMutex);
            // While a send is held in the kernel the queue grows with every
            // connection; those past their deadline go at once, so that it
            // holds no more than the asker's bound's worth.
            const Clock::time_point now = Clock::now();
            while (!fQueue.empty() && fQueue.front().deadline <= now)
                fQueue.pop_front();
            fQueue.push_back({ticket, ends, deadline});
            // Handed to the table at once when the diagnostics cannot be
            // opened again for it.
            fPending[ticket] = {ends, deadline, now + TABLE_AFTER};
        }
        fChanged.notify_all();
    }

    std::vector<Answer> takeAnswers()
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        eventfd_t count;
        eventfd_read(fReady.get(), &count);
        return std::exchange(fAnswers, {});
    }

    int answersReadyFd() const { return fReady.get(); }
    bool diagnosticsOpen() const { return fOpen.load(); }

private:
    struct Question {
        Ticket ticket;
        ConnectionEnds ends;
        Clock::time_point deadline;
    };
    // A question not answered yet, and when the table is read for it.
    struct Pending {
        ConnectionEnds ends;
        Clock::time_point deadline;
        Clock::time_point tableAt;
    };

    void run()
    {
        while (const std::optional<std::vector<Question>> round = nextRound())
            if (!round->empty())
                askRound(*round);
        ended();
    }

    void ended()
    {
        {
            const std::lock_guard<std::mutex> lock(fMutex);
            ++fEnded;
        }
        fChanged.notify_all();
    }

    // The socket table's thread: each time questions are due, reads the
    // table once for all of them.
    void runTable()
    {
        while (const std::optional<std::map<Ticket, Pending>> due = nextDue())
            if (!due->empty())
                answerFromTable(*due);
        ended();
    }

    // The pending questions whose table time has come, once there are any;
    // nothing once stopping. Those past their deadline are dropped.
    std::optional<std::map<Ticket, Pending>> nextDue()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        for (;;) {
            if (fStopping)
                return std::nullopt;
            const Clock::time_point now = Clock::now();
            std::map<Ticket, Pending> due;
            std::optional<Clock::time_point> next;
            for (auto pending = fPending.begin(); pending != fPending.end();) {
                if (pending->second.deadline <= now) {
                    pending = fPending.erase(pending);
                    continue;
                }
                if (pending->second.tableAt <= now)
                    due.insert(*pending);
                else
                    next = next ? std::min(*next, pending->second.tableAt) : pending->second.tableAt;
                ++pending;
            }
            if (!due.empty())
                return due;
            if (next)
                fChanged.wait_until(lock, *next);
            else
                fChanged.wait(lock);
        }
    }

    // An owner the table shows is an answer; one it does not show is left to
    // the diagnostics while they may still answer, and so is every question
    // when the table cannot be read. Without diagnostics nothing else will
    // answer: those questions are answered with no owner.
    void answerFromTable(const std::map<Ticket, Pending>& due)
    {
        const std::optional<SocketTable> table = fReadTable();
        const bool onlyAnswer = !fOpen.load();
        std::vector<Answer> answers;
        std::vector<Ticket> left;
        for (const auto& [ticket, question] : due) {
            const std::optional<uid_t> owner =
                table ? table->ownerOf(question.ends.client, question.ends.server) : std::nullopt;
            if (owner || onlyAnswer)
                answers.push_back({ticket, owner, Source::SocketTable});
            else
                left.push_back(ticket);
        }
        publish(answers);
        // Not read again for them before their deadline.
        const std::lock_guard<std::mutex> lock(fMutex);
        for (const Ticket ticket : left) {
            const auto pending = fPending.find(ticket);
            if (pending != fPending.end())
                pending->second.tableAt = pending->second.deadline;
        }
    }

    // Hands questions the diagnostics cannot answer to the table at once.
    void toTable(const std::vector<Ticket>& tickets)
    {
        if (tickets.empty())
            return;
        {
            const std::lock_guard<std::mutex> lock(fMutex);
            const Clock::time_point now = Clock::now();
            for (const Ticket ticket : tickets) {
                const auto pending = fPending.find(ticket);
                if (pending != fPending.end())
                    pending->second.tableAt = now;
            }
        }
        fChanged.notify_all();
    }

    // The questions of the next round, once there are any; nothing once
    // stopping. Those past their deadline are dropped unsent.
    std::optional<std::vector<Question>> nextRound()
    {
        std::unique_lock<std::mutex> lock(fMutex);
        fChanged.wait(lock, [this] { return fStopping || !fQueue.empty(); });
        if (fStopping)
            return std::nullopt;
        std::vector<Question> round;
        const Clock::time_point now = Clock::now();
        while (!fQueue.empty() && round.size() < ROUND_CAP) {
            // The table may have answered it already.
            if (fQueue.front().deadline > now && fPending.count(fQueue.front().ticket) != 0)
                round.push_back(fQueue.front());
            fQueue.pop_front();
        }
        return round;
    }

    void askRound(const std::vector<Question>& round)
    {
        if (!fDiagnostics)
            openDiagnostics();
        std::vector<Ticket> unasked;
        // Ends that are no TCP pair of one family: no socket has them.
        std::vector<Answer> noSocket;
        OwnerRound questions;
        std::map<std::uint32_t, const Question*> asked;
        Clock::time_point until = Clock::time_point::min();
        for (const Question& question : round) {
            const std::uint32_t sequence = ++fSequence;
            if (!fDiagnostics) {
                unasked.push_back(question.ticket);
            } else if (questions.ask(sequence, question.ends)) {
                asked[sequence] = &question;
                until = std::max(until, question.deadline);
            } else {
                noSocket.push_back({question.ticket, std::nullopt, Source::Diagnostics});
            }
        }
        publish(noSocket);
        toTable(unasked);
        if (questions.settled())
            return;
        if (!send(questions.message())) {
            closeDiagnostics();
            unasked.clear();
            for (const auto& entry : asked)
                unasked.push_back(entry.second->ticket);
            toTable(unasked);
            return;
        }
        receive(questions, asked, until);
    }

    bool send(const std::vector<char>& message)
    {
        for (;;) {
            const ssize_t sent = ::send(fDiagnostics->get(), message.data(), message.size(), MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(message.size()))
                return true;
            if (sent < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    // Takes the round's answers as they come, until every question is
    // settled or the last of their deadlines passed: the kernel normally has
    // them queued when the send returns, but the wait is bounded all the
    // same. What is queued is taken without waiting and handed over at once,
    // so that the asker wakes once for it. After answers were dropped for
    // want of room, what is left is taken and the others asked again.
    void receive(OwnerRound& questions, const std::map<std::uint32_t, const Question*>& asked,
                 Clock::time_point until)
    {
        alignas(nlmsghdr) char buffer[8192];
        bool lost = false;
        std::vector<Answer> answers;
        std::vector<Question> again;
        while (!questions.settled()) {
            const ssize_t got = recv(fDiagnostics->get(), buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got > 0) {
                for (const OwnerRound::Reply& reply : questions.read(buffer, static_cast<std::size_t>(got))) {
                    const Question& question = *asked.at(reply.sequence);
                    if (reply.outcome == OwnerRound::Outcome::Lost)
                        again.push_back(question);
                    else
                        answers.push_back({question.ticket, reply.owner, Source::Diagnostics});
                }
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == ENOBUFS) {
                lost = true;
                continue;
            }
            if (got == 0 || errno != EAGAIN) {
                closeDiagnostics();
                break;
            }
            publish(std::exchange(answers, {}));
            if (lost || !waitForAnswers(until))
                break;
        }
        // Those still unsettled past their deadline are the table's; after a
        // failure, at once.
        std::vector<Ticket> failed;
        for (const std::uint32_t sequence : questions.unsettled()) {
            const Question& question = *asked.at(sequence);
            if (lost)
                again.push_back(question);
            else if (!fDiagnostics)
                failed.push_back(question.ticket);
        }
        publish(answers);
        toTable(failed);
        askAgain(again);
    }

    // Waits until the diagnostics socket is readable; false when `until`
    // passed first or the lookout is stopping.
    bool waitForAnswers(Clock::time_point until)
    {
        for (;;) {
            const Clock::duration left = until - Clock::now();
            if (left <= Clock::duration::zero())
                return false;
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd ready[] = {{fDiagnostics->get(), POLLIN, 0}, {fWake.get(), POLLIN, 0}};
            const int polled = poll(ready, 2, static_cast<int>(std::min<decltype(waitMs)>(waitMs, INT_MAX)));
            if (polled < 0 && errno == EINTR)
                continue;
            return polled > 0 && ready[1].revents == 0;
        }
    }

    // Puts questions whose answers were lost back at the head of the queue.
    void askAgain(const std::vector<Question>& questions)
    {
        const std::lock_guard<std::mutex> lock(fMutex);
        fQueue.insert(fQueue.begin(), questions.begin(), questions.end());
    }

    // Each question is answered once, by whichever way answers first.
    void publish(const std::vector<Answer>& answers)
    {
        if (answers.empty())
            return;
        const std::lock_guard<std::mutex> lock(fMutex);
        bool any = false;
        for (const Answer& answer : answers) {
            if (fPending.erase(answer.ticket) == 0)
                continue;
            fAnswers.push_back(answer);
            any = true;
        }
        if (any)
            eventfd_write(fReady.get(), 1);
    }

    void openDiagnostics()
    {
        const int diagnostics = fOpenDiagnostics();
        if (diagnostics >= 0)
            fDiagnostics.emplace(diagnostics);
        fOpen.store(diagnostics >= 0);
    }

    void closeDiagnostics()
    {
        fDiagnostics.reset();
        fOpen.store(false);
    }

    const std::function<int()> fOpenDiagnostics;
    const std::function<std::optional<SocketTable>()> fReadTable;
    // Readable while answers wait in fAnswers.
    const FileDescriptor fReady;
    // Written at stop, to end a receive's wait.
    const FileDescriptor fWake;
    std::thread fThread;
    std::thread fTableThread;

    // The thread's own once started.
    std::optional<FileDescriptor> fDiagnostics;
    std::uint32_t fSequence = 0;
    std::atomic<bool> fOpen{false};

    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<Question> fQueue;
    // Every question asked and not answered yet, until its deadline.
    std::map<Ticket, Pending> fPending;
    std::vector<Answer> fAnswers;
    bool fStopping = false;
    // The threads that ended, of two.
    int fEnded = 0;
};

OwnerLookout::OwnerLookout() : OwnerLookout(openKernelDiagnostics, readKernelTable) {}

OwnerLookout::OwnerLookout(std::function<int()> openDiagnostics)
    : OwnerLookout(std::move(openDiagnostics), readKernelTable)
{
}

OwnerLookout::OwnerLookout(std::function<int()> openDiagnostics,
                           std::function<std::optional<SocketTable>()> readTable)
    : fState(std::make_shared<State>(std::move(openDiagnostics), std::move(readTable)))
{
    fState->start(fState);
}

OwnerLookout::~OwnerLookout() { fState->stop(STOP_BOUND); }

void OwnerLookout::ask(Ticket ticket, const ConnectionEnds& ends, Clock::time_point deadline)
{
    fState->ask(ticket, ends, deadline);
}

std::vector<OwnerLookout::Answer> OwnerLookout::takeAnswers() { return fState->takeAnswers(); }

int OwnerLookout::answersReadyFd() const { return fState->answersReadyFd(); }

bool OwnerLookout::diagnosticsOpen() const { return fState->diagnosticsOpen(); }

}  // namespace qel
