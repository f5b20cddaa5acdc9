// Test stand-in for the main application on the bus, in the test's own
// process and socket folder: answers the password and start-parameter
// requests and records the keys it is handed.
#pragma once

#include <sips_ipc/sips_ipc_records.h>

#include <msgbus/msgbus.h>
#include <testsupport/temp_dir.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Start parameters of a station in zone, building and unit 1/1/1 serving SIP
// on the given port, its client port a free one of the caller's choosing.
inline sips_init_param unit_station_param(int sips_port, int sipc_port, const char* own_number)
{
    sips_init_param param{};
    param.sips_port = sips_port;
    param.sipc_port = sipc_port;
    param.digital_system = 1;
    param.device_id.zoneNo = 1;
    param.device_id.buildingNo = 1;
    param.device_id.unitNo = 1;
    std::strncpy(param.device_id.own_number, own_number, sizeof param.device_id.own_number - 1);
    return param;
}

class test_main_app {
public:
    // Registers once per test program, in a socket folder of its own.
    static test_main_app& instance()
    {
        static test_main_app* app = [] {
            static testsupport::TempDir dir("sipregsrv-bus");
            setenv(MSGBUS_DIR_ENV, dir.path().c_str(), 1);
            auto* a = new test_main_app();
            a->m_registered = msgbus_init("mainapp-test", IPC_MODULE_MAIN, &test_main_app::receive) == 0;
            return a;
        }();
        return *app;
    }

    bool registered() const { return m_registered; }

    void set_password(const std::string& stored, const std::string& usable)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passwords[stored] = usable;
    }
    void set_init_param(const sips_init_param& param, bool answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_init = param;
        m_answer_init = answer;
    }
    std::vector<std::string> keys()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_keys;
    }
    void clear_keys()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys.clear();
    }
    int password_requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_password_requests;
    }
    // Runs on the bus thread before each password request is answered.
    void on_password_request(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_on_password = std::move(hook);
    }

private:
    static int receive(char* payload, int* len, unsigned int load_type)
    {
        test_main_app& app = instance();
        if (load_type == SIPS_LOAD_GET_REG_PASSWORD) {
            std::function<void()> hook;
            {
                std::lock_guard<std::mutex> lock(app.m_mutex);
                hook = app.m_on_password;
            }
            if (hook)
                hook();
        }
        std::lock_guard<std::mutex> lock(app.m_mutex);
        switch (load_type) {
        case SIPS_LOAD_GET_REG_PASSWORD: {
            ++app.m_password_requests;
            auto it = app.m_passwords.find(std::string(payload, static_cast<size_t>(*len)));
            if (it == app.m_passwords.end())
                return 1; // no answer
            std::memcpy(payload, it->second.data(), it->second.size());
            *len = static_cast<int>(it->second.size());
            return 0;
        }
        case SIPS_LOAD_GET_INIT_PARAM:
            if (!app.m_answer_init)
                return 1;
            std::memcpy(payload, &app.m_init, sizeof(app.m_init));
            *len = sizeof(app.m_init);
            return 0;
        case SIPS_LOAD_UPDATE_CIPHER: app.m_keys.emplace_back(payload, static_cast<size_t>(*len)); return 0;
        default: return 1;
        }
    }

    std::mutex m_mutex;
    bool m_registered = false;
    std::map<std::string, std::string> m_passwords;
    sips_init_param m_init{};
    bool m_answer_init = true;
    std::vector<std::string> m_keys;
    int m_password_requests = 0;
    std::function<void()> m_on_password;
};
