/*
 * Runs the verdicts on one worker thread fed by a queue. judge() either queues a known owner at
 * once or first asks the owner look, whose callback queues what it finds later. The worker takes
 * jobs in arrival order, asks the judge only about a known owner, and reports through Reached. The
 * State is shared because the look's callbacks may fire after the object is gone; they hold it
 * only weakly.
 */
#include "qel/net/ownerverdicts.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "qel/appguard.h"

namespace qel {

// Shared with the look's answers still on their way, which may arrive
// after the verdicts stopped.
class OwnerVerdicts::State {
public:
    State(Judge judge, Reached reached) : fJudge(std::move(judge)), fReached(std::move(reached)) {}

    void start(const std::shared_ptr<State>& self)
    {
        // The thread captures a strong reference, so State stays alive until run() returns,
        // whatever else releases it.
        fThread = std::thread([self] { self->run(); });
    }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(fMutex);
            fStopping = true;
            fQueue.clear();
        }
        fChanged.notify_all();
        fThread.join();
    }

    void enqueue(Id id, std::optional<uid_t> owner)
    {
        {
            const std::lock_guard<std::mutex> lock(fMutex);
            if (fStopping)
                return;
            fQueue.push_back({id, owner});
        }
        fChanged.notify_all();
    }

private:
    struct Job {
        Id id;
        std::optional<uid_t> owner;
    };

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(fMutex);
                // fStopping is tested before the queue, so a stop ends the thread even with jobs
                // still waiting.
                fChanged.wait(lock, [this] { return fStopping || !fQueue.empty(); });
                if (fStopping)
                    return;
                job = fQueue.front();
                fQueue.pop_front();
            }
            const bool mayAdminister = job.owner && fJudge(*job.owner);
            fReached(job.id, job.owner, mayAdminister);
        }
    }

    const Judge fJudge;
    const Reached fReached;
    std::thread fThread;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::deque<Job> fQueue;
    bool fStopping = false;
};

OwnerVerdicts::OwnerVerdicts(Judge judge, AskOwner askOwner, Reached reached)
    : fState(std::make_shared<State>(std::move(judge), std::move(reached))), fAskOwner(std::move(askOwner))
{
    fState->start(fState);
}

OwnerVerdicts::~OwnerVerdicts() { fState->stop(); }

void OwnerVerdicts::judge(Id id, std::optional<uid_t> owner, const std::optional<ConnectionEnds>& ends)
{
    if (owner || !ends) {
        fState->enqueue(id, owner);
        return;
    }
    // The callback holds State weakly, so it does not keep State alive; once the verdicts are
    // destroyed, a late owner finds nothing and is never judged.
    const std::weak_ptr<State> state = fState;
    fAskOwner(*ends, [state, id](std::optional<uid_t> found) {
        if (const std::shared_ptr<State> alive = state.lock())
            alive->enqueue(id, found);
    });
}

}  // namespace qel
