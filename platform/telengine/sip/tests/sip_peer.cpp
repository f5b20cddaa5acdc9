#include "sip_peer.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TelEngine;

namespace sipTest {

Stack::Stack() : SIPEngine("sip-test/1.0"), m_ep(this)
{
    for (const char* m : {"INVITE", "BYE", "CANCEL", "MESSAGE", "REGISTER", "OPTIONS", "INFO"})
        addAllowed(m);
}

Stack::~Stack()
{
    stop();
}

bool Stack::start(Handler handler)
{
    m_handler = std::move(handler);
    if (!m_ep.bind("127.0.0.1", 0))
        return false;
    m_running = true;
    m_thread = std::thread(&Stack::loop, this);
    return true;
}

void Stack::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void Stack::setPassword(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwords[user] = password;
}

bool Stack::buildParty(SIPMessage* message)
{
    return m_ep.buildParty(message);
}

bool Stack::checkUser(const String& username, const String& realm, const String& nonce, const String& method,
                      const String& uri, const String& response, const SIPMessage*, GenObject*)
{
    std::string password;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_passwords.find(username.c_str());
        if (it == m_passwords.end())
            return false;
        password = it->second;
    }
    String expected;
    buildAuth(username, realm, String(password.c_str()), nonce, method, uri, expected);
    return expected == response;
}

SIPTransaction* Stack::send(SIPMessage* request)
{
    request->complete(this);
    return addMessage(request);
}

void Stack::loop()
{
    while (m_running) {
        bool busy = m_ep.receive(2);
        while (SIPEvent* ev = getEvent()) {
            busy = true;
            Seen s{ev->getTransaction(),
                   ev->getState(),
                   ev->getMessage() ? ev->getMessage()->code : 0,
                   ev->getTransaction() ? ev->getTransaction()->getResponseCode() : 0,
                   ev->getMessage() ? ev->getMessage()->method.c_str() : "",
                   ev->isIncoming()};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_seen.push_back(s);
            }
            m_cond.notify_all();
            if (m_handler && m_handler(ev))
                delete ev;
            else
                processEvent(ev);
        }
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Stack::waitFor(const std::function<bool(const std::vector<Seen>&)>& pred, int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(m_seen); });
}

std::vector<Seen> Stack::seen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

int freeUdpPort()
{
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int runSipp(const std::string& scenario, const std::vector<std::string>& args, std::string& dir, int timeoutSec)
{
    char tmpl[] = "/tmp/sipp-test-XXXXXX";
    if (!mkdtemp(tmpl))
        return -1;
    dir = tmpl;
    std::vector<std::string> argv = {"sipp",
                                     "-sf",
                                     std::string(SIPP_DIR) + "/" + scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-m",
                                     "1",
                                     "-nostdin",
                                     "-timeout",
                                     std::to_string(timeoutSec - 5) + "s",
                                     "-trace_err",
                                     "-error_file",
                                     dir + "/errors.log",
                                     "-trace_msg",
                                     "-message_file",
                                     dir + "/messages.log"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int out = ::open((dir + "/output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execvp("sipp", cargv.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace sipTest
