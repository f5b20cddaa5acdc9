// The SIP door client: the engine's client, driven by the commands of the
// queue (client thread), told of registrations, calls and MESSAGEs by the
// engine (engine threads), sending reports to the main application.
#ifndef VOIPBRIDGE_DOOR_CLIENT_H
#define VOIPBRIDGE_DOOR_CLIENT_H

#include "voip_records.h"

#include <telengine/Client.h>
#include <telengine/NamedList.h>
#include <telengine/String.h>
#include <telengine/Window.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace TelEngine {
class ClientChannel;
}

constexpr int DOOR_ACCOUNT_SLOTS = 8;

// The headless window through which the engine's client logic reads the
// settings of one operation.
class ZarqDoorWindows : public TelEngine::Window {
public:
    explicit ZarqDoorWindows(const char* id) : TelEngine::Window(id) {}
    bool getText(const TelEngine::String& name, TelEngine::String& text) override;

    TelEngine::String protocol, userName, port, host, password, callto, accountNumber, description;
    int32_t interval = 0;
    int32_t intervalMode = 0;
    int32_t voipCall = 0;
};

// Engine message parameters written to the debug output, secrets masked.
void door_dump_params(const char* facility, int level, const char* format, const TelEngine::NamedList& list);

class ZarqDoorClient : public TelEngine::Client {
public:
    ZarqDoorClient();

    void main() override;

    void updateLoginStatus(TelEngine::Message& msg) override;
    void upLoadCallInfo(TelEngine::Message& msg) override;
    void login(const void* account) override;
    int logout(const void* account) override;
    void getRegInfo() override;
    void startcall(const void* call) override;
    void hangup(const void* call) override;
    void answer(const void* call) override;
    void sendMessage(const void* message, void* answer) override;
    int getstunInfo(int localPort, char* addr, int* port, int addrLen, const char* kind) override;
    int solveMessage(TelEngine::Message& msg, char* body, int bodyLen, char* type, int typeLen, int* code) override;
    int updateRegInfoByHost(const char* text) override;

    // The registration re-report: every slot in use whose state was last
    // reported more than maxAge seconds before now is reported again.
    void checkRegTime(uint32_t now, uint32_t maxAge);
    // Copies of the account table (for the re-report thread and the tests).
    std::vector<voip_login_info> accounts() const;
    // Releases the channel references whose calls have ended (timer thread).
    void releaseEndedChannels();

private:
    // Account table (door_accounts.cpp); every access under m_tableMutex.
    int findAccountPos(const char* lineId) const;
    int getRegLineByAcc(char* lineId, size_t capacity, const char* number, const char* host, int port) const;
    int addAccountId(int pos, voip_login_info& record);
    int findReloadPos() const;
    // Whether a registration report names the account of the latest login.
    bool isCurrentAccount(const voip_reg_status& report) const;
    // The steps of a login, in their order (runLogin).
    void runLogin(voip_login_info record);
    void takeReload(voip_login_info& record, int& counter);
    TelEngine::String fillLoginWindow(ZarqDoorWindows& wnd, const voip_login_info& record);
    void logoutKnownLine(int pos, const voip_login_info& record, int& counter);
    void registerLine(ZarqDoorWindows& wnd, const TelEngine::String& account, const voip_login_info& record,
                      int& counter);
    bool reloadAgain();
    void storeLogin(voip_login_info& record, int pos);
    void waitLoginReport(int& counter, int limit, const char* timeoutText, const char* waitText);

    // Calls (door_calls.cpp).
    bool callInProgress() const;
    void resetCallState();
    void decideIncoming(TelEngine::ClientChannel* chan, const TelEngine::String& chanId, const voip_call_res& res);
    void refuseIncoming(const TelEngine::String& chanId, int code);
    void takeIncoming(TelEngine::ClientChannel* chan, const TelEngine::String& chanId, const voip_call_res& res,
                      bool duringCall);
    // upLoadCallInfo: the report every event shares, then one step per event.
    void fillCallReport(voip_call_status& report, TelEngine::Message& msg, TelEngine::ClientChannel* chan);
    int reasonCode(const TelEngine::String& reason) const;
    void onStartup(voip_call_status& report, TelEngine::ClientChannel* chan, const TelEngine::String& chanId);
    void onDestroyed(voip_call_status& report);
    void onHold(voip_call_status& report, TelEngine::ClientChannel* chan, int code);
    void onFarRinging(voip_call_status& report);
    void reportFarEnd(voip_call_status& report, const char* logText);
    void onAnswered(voip_call_status& report, TelEngine::ClientChannel* chan);
    void endCall(voip_call_status& report, voip_call_req reqType, bool unlessHungUp);
    void sendCallReport(voip_call_status& report, bool withReply, voip_call_res* res = nullptr);
    void fillEndReport(voip_call_status& report);
    void keepChannel(TelEngine::ClientChannel* chan);
    void releaseChannel(const TelEngine::String& chanId);

    mutable std::mutex m_tableMutex;
    voip_login_info m_accounts[DOOR_ACCOUNT_SLOTS];

    // Texts shared between the client and the engine threads.
    mutable std::mutex m_textMutex;
    TelEngine::String m_curHost, m_curPort, m_curUser, m_curNumber, m_curLine;
    TelEngine::String m_callTo, m_acceptedId, m_offeredId, m_lastCallId;

    // The call's state: 0 idle or starting, 1 ended, 11 far end ringing, 12 answered.
    std::atomic<int32_t> m_callStatus{0};
    // The registered state of the latest registration report (1 or 0).
    std::atomic<int32_t> m_loginStatus{0};
    // A login waits for its registration report (cleared by the report or a timeout).
    std::atomic<bool> m_loginWait{false};
    // Some account slot waits for its login to be run again.
    std::atomic<bool> m_reloadPending{false};
    // An outgoing call has been started and has not ended (STUN lookups need one).
    std::atomic<bool> m_callPending{false};
    // The MESSAGE being sent has seen its one challenge (401 or 407).
    std::atomic<bool> m_msgRetry{false};
    // The main application asked for the call's end: its end is not reported back.
    std::atomic<bool> m_hangUp{false};
    // The call's media has started: an incoming call taken with 200 or 202, or
    // an outgoing call answered.
    std::atomic<bool> m_answered{false};
    // The incoming call was answered by the door station.
    std::atomic<bool> m_answeredHere{false};
    // The offered incoming call was refused: its later updates are ignored.
    std::atomic<bool> m_refused{false};
    // The far end of the outgoing call has rung ("noconn" after it keeps its code).
    std::atomic<bool> m_ringing{false};
    // A registration report has arrived since the latest login began.
    std::atomic<bool> m_regResult{false};

    // The MESSAGE being sent: its tag and its answer; sipStatusCode of the
    // answer is stored last, with release, and read with acquire.
    std::mutex m_msgMutex;
    std::atomic<uint32_t> m_msgTag{0};
    voip_msg_answer m_msgAnswer;
    std::atomic<int32_t> m_msgCode{0};

    // The references incoming channels hold for the client, by channel.
    std::mutex m_chanMutex;
    std::vector<TelEngine::ClientChannel*> m_held;
    std::vector<TelEngine::ClientChannel*> m_toRelease;
};

ZarqDoorClient* door_client();

// The command loop's step: runs one command record of the queue.
void door_run_command(ZarqDoorClient& client, const void* record, size_t len);

// Starts the engine with the door client on its own thread.
void startSipClient(int argc, char** argv);

#endif
