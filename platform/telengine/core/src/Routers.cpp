#include "Routers.h"

#include <telengine/Thread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace TelEngine {

std::atomic<int> Routers::s_active(0);

namespace {

// A thread idle this long ends, unless it is one of the few kept.
constexpr auto kIdleEnd = std::chrono::seconds(10);
constexpr int kKeptIdle = 2;

class RouterPool {
public:
    static RouterPool& instance()
    {
        // Never destroyed: idle threads wait on it through process exit.
        static RouterPool* s_pool = new RouterPool;
        return *s_pool;
    }

    bool start(RouteJob* job)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_jobs.push_back(job);
        // Every queued job has an idle thread of its own to take it.
        if (m_idle >= int(m_jobs.size())) {
            guard.unlock();
            m_wake.notify_one();
            return true;
        }
        guard.unlock();
        if (startThread())
            return true;
        guard.lock();
        for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
            if (*it == job) {
                m_jobs.erase(it);
                guard.unlock();
                delete job;
                return false;
            }
        // An idle thread took it meanwhile.
        return true;
    }

    // A router thread's life: jobs as they come until idle too long.
    void serve()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            ++m_idle;
            const bool got = m_wake.wait_for(guard, kIdleEnd, [this] { return !m_jobs.empty(); });
            --m_idle;
            if (!got) {
                if (m_idle >= kKeptIdle)
                    return;
                continue;
            }
            RouteJob* job = m_jobs.front();
            m_jobs.pop_front();
            guard.unlock();
            job->run();
            delete job;
            guard.lock();
        }
    }

private:
    class RouterThread : public Thread {
    public:
        RouterThread() : Thread("Call Router") {}
        void run() override { RouterPool::instance().serve(); }
    };

    static bool startThread()
    {
        auto* t = new RouterThread;
        if (t->startup())
            return true;
        delete t;
        return false;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<RouteJob*> m_jobs;
    // Threads waiting for a job.
    int m_idle = 0;
};

} // namespace

bool Routers::start(RouteJob* job)
{
    return RouterPool::instance().start(job);
}

} // namespace TelEngine
