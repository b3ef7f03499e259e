// One worker, one queue: the program's thread only copies the device into
// the queue; the worker turns it into its JSON text.
#include "Report/DeviceRecords.h"

#include "Report/Record.h"
#include "Values/PexTypes.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <csignal>
#include <pthread.h>

namespace DeviceRecords {

namespace {

// Devices are handed over in batches: a wake-up per device would cost the
// program's thread more than writing the device itself.
constexpr std::size_t Batch = 32;

struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<PexDevice> waiting;
    std::vector<std::string> written;
    bool ending = false;
    std::thread thread;
};

// Never destroyed: a run that ends by a signal raised again never comes
// back to destroy it, and a normal end has joined the thread by then.
Worker* worker = nullptr;

void work(Worker& w)
{
    std::unique_lock<std::mutex> held(w.lock);
    for (;;) {
        w.wake.wait(held, [&w] { return w.ending || w.waiting.size() >= Batch; });
        std::deque<PexDevice> batch;
        batch.swap(w.waiting);
        const bool last = w.ending;
        held.unlock();
        // Only this thread touches what it wrote until finish() has joined it.
        for (const PexDevice& device : batch)
            w.written.push_back(deviceRecord(device));
        if (last)
            return;
        held.lock();
    }
}

}  // namespace

void start()
{
    if (worker != nullptr)
        return;
    worker = new Worker;
    // The handlers note a signal for the program's thread, whose waits it
    // must cut short; the worker inherits the blocked set.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    worker->thread = std::thread(work, std::ref(*worker));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void add(const PexDevice& device)
{
    if (worker == nullptr)
        return;
    bool full = false;
    {
        const std::lock_guard<std::mutex> held(worker->lock);
        worker->waiting.push_back(device);
        full = worker->waiting.size() >= Batch;
    }
    if (full)
        worker->wake.notify_one();
}

std::vector<std::string> finish()
{
    if (worker == nullptr || !worker->thread.joinable())
        return {};
    {
        const std::lock_guard<std::mutex> held(worker->lock);
        worker->ending = true;
    }
    worker->wake.notify_one();
    worker->thread.join();
    return std::move(worker->written);
}

}  // namespace DeviceRecords
