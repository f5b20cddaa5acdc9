// Runs the engine's loop on a thread for the life of the object (tests only).
#pragma once

#include <telengine/Engine.h>
#include <telengine/MessageHandler.h>
#include <testsupport/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

// The constructor blocks until the probe message is served or 30 seconds pass, so a test should
// look at started() before relying on the loop.
class EngineRunner {
public:
    EngineRunner()
    {
        TelEngine::Engine::s_haltcode = -1;
        m_thread = std::thread([this] { m_code = TelEngine::Engine::self()->run(); });
        m_started = probe();
    }
    ~EngineRunner() { stop(0); }
    // True once the worker served a queued message.
    bool started() const { return m_started; }
    int stop(unsigned code)
    {
        // Only the first stop() halts and joins; later ones, the destructor's included, return the
        // code already stored.
        if (m_thread.joinable()) {
            TelEngine::Engine::halt(code);
            m_thread.join();
        }
        return m_code;
    }

private:
    static bool probe()
    {
        struct Probe : public TelEngine::MessageHandler {
            std::atomic<bool> seen{false};
            Probe() : MessageHandler("test.probe", 1) {}
            bool received(TelEngine::Message&) override
            {
                seen = true;
                return true;
            }
        } p;
        TelEngine::Engine::install(&p);
        TelEngine::Engine::enqueue("test.probe");
        testsupport::waitUntil([&] { return p.seen.load(); }, std::chrono::seconds(30));
        // p lives on this stack frame, so it must be uninstalled before returning, after a timeout
        // too.
        TelEngine::Engine::uninstall(&p);
        return p.seen;
    }
    std::thread m_thread;
    // Stays -2 until run() has returned.
    int m_code = -2;
    bool m_started = false;
};
