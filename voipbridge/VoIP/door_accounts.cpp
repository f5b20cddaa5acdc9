// The door client's accounts: login and logout through the engine's client
// logic, the account table, registration reports and their re-report, and
// the STUN lookup of the station's public address.
#include "door_client.h"

#include "voip_json.h"
#include "voipbridge_global.h"

#include <stun/stun.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Thread.h>
#include <telengine/Time.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>

using TelEngine::Debug;
using TelEngine::Engine;
using TelEngine::String;

namespace {

constexpr const char* kFacility = "ZarqDoorClient";
// Seconds between registrations when the record's loginCycle is 0; fillLoginWindow applies it.
constexpr int kDefaultIntervalS = 600;
// Compared with a counter that goes up once per wait round of at most one second. The wait gives
// up when the counter passes the limit, so a count starting at 0 allows about 6 seconds here and
// 11 for the login limit.
constexpr int kLogoutWaitLimit = 5;
constexpr int kLoginWaitLimit = 10;

// Wakes a login waiting for its registration report.
std::mutex g_waitMutex;
// updateLoginStatus clears m_loginWait while holding g_waitMutex and then notifies here, so a
// waiting login cannot miss the change between testing the flag and going to sleep.
std::condition_variable g_waitCond;

// Asks the kernel for the IPv4 address of one interface by ioctl on a throwaway socket. Returns 0
// on success. On -1 the text buffer is left as it was, so the caller should clear it first.
int get_ipaddr(const char* ifname, char* text, size_t size)
{
    // The longest dotted IPv4 text has 15 characters, and the closing zero makes 16.
    if (size < 16) {
        Debug(kFacility, 0, "The ip need 16 byte !\n");
        return -1;
    }
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return -1;
    ifreq req;
    memset(&req, 0, sizeof req);
    strlcpy(req.ifr_name, ifname, IFNAMSIZ);
    if (ioctl(sock, SIOCGIFADDR, &req) != 0) {
        Debug(kFacility, 0, "get_ipaddr ioctl error and errno=%d\n", errno);
        close(sock);
        return -1;
    }
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&req.ifr_addr)->sin_addr, text, socklen_t(size));
    close(sock);
    return 0;
}

// Compares fixed-width record fields: strncmp stops at the first closing zero or at width, so a
// field filled to its last byte is not read past its end.
bool same_text(const char* a, const char* b, size_t width)
{
    return strncmp(a, b, width) == 0;
}

// Builds the account key in one place, so that login and logout name an account the same way: user
// 101, host door and port 5060 give "sip:101@door:5060".
String sip_account(const char* user, const char* host, int port)
{
    String text("sip:");
    text << user << "@" << host << ":" << port;
    return text;
}

// Returns at once when the flag is already clear, otherwise when it is cleared with a notification
// or when the time is up. The caller has to read the flag again to tell which it was.
void sleep_until_clear(std::atomic<bool>& flag, std::chrono::milliseconds most)
{
    std::unique_lock<std::mutex> lock(g_waitMutex);
    g_waitCond.wait_for(lock, most, [&] { return !flag.load(); });
}

// Copies the engine's last registration result under the settings mutex. A null engine string
// leaves its target untouched, so callers pass buffers that already hold a usable text.
void copy_reg_result(char* type, size_t typeSize, char* info, size_t infoSize)
{
    TelEngine::Lock lock(Engine::settingsMutex());
    if (!Engine::s_reg_res_type.null())
        strlcpy(type, Engine::s_reg_res_type.c_str(), typeSize);
    if (!Engine::s_reg_res_vale.null())
        strlcpy(info, Engine::s_reg_res_vale.c_str(), infoSize);
}

} // namespace

// Returns the slot index of a line, or -1. It takes no lock itself: the callers hold m_tableMutex,
// and the index is reliable just as long as they do.
int ZarqDoorClient::findAccountPos(const char* lineId) const
{
    if (!lineId) {
        Debug(kFacility, 0, "have none idName!");
        return -1;
    }
    for (int i = 0; i < DOOR_ACCOUNT_SLOTS; ++i) {
        // An empty lineId marks a free slot. Testing it first also means that an empty id passed
        // in matches nothing.
        if (m_accounts[i].lineId[0] && same_text(m_accounts[i].lineId, lineId, sizeof m_accounts[i].lineId)) {
            Debug(kFacility, 1, "find id:%s pos:%d", lineId, i);
            return i;
        }
    }
    Debug(kFacility, 1, "not find id:%s ", lineId);
    return -1;
}

// Reverse lookup from number, host and port to the line id. The first matching slot wins, so two
// lines sharing one account cannot be told apart here; updateLoginStatus handles that case before
// calling. m_tableMutex must be held.
int ZarqDoorClient::getRegLineByAcc(char* lineId, size_t capacity, const char* number, const char* host, int port) const
{
    if (!lineId || !number || !host) {
        Debug(kFacility, 0, "getRegLineByAcc error param!");
        return -1;
    }
    for (int i = 0; i < DOOR_ACCOUNT_SLOTS; ++i) {
        const voip_login_info& a = m_accounts[i];
        if (a.lineId[0] && same_text(a.loginNum, number, sizeof a.loginNum) &&
            same_text(a.sipServerDomain, host, sizeof a.sipServerDomain) && a.sipServerPort == port) {
            strlcpy(lineId, a.lineId, capacity);
            return i;
        }
    }
    Debug(kFacility, 0, "getRegLineByAcc not find idName");
    return -1;
}

// Stores the record at pos, or in the first free slot when pos is outside the table, which lets
// callers pass findAccountPos's -1 straight in. With a full table nothing is stored and -1 comes
// back. m_tableMutex must be held.
int ZarqDoorClient::addAccountId(int pos, voip_login_info& record)
{
    // The stamp restarts the age that checkRegTime measures. The record is taken by reference, so
    // the caller's copy is stamped too.
    record.reportTime = int32_t(TelEngine::Time::secNow());
    if (pos >= 0 && pos < DOOR_ACCOUNT_SLOTS) {
        m_accounts[pos] = record;
        Debug(kFacility, 1, "add id:%s cur pos:%d", record.lineId, pos);
        return pos;
    }
    for (int i = 0; i < DOOR_ACCOUNT_SLOTS; ++i) {
        if (!m_accounts[i].lineId[0]) {
            m_accounts[i] = record;
            Debug(kFacility, 1, "add id:%s new pos:%d", record.lineId, i);
            return i;
        }
    }
    Debug(kFacility, 0, "no space for accout to add!");
    return -1;
}

// Finds the lowest slot marked for a parked login, so parked logins are picked by slot order and
// not by arrival. m_tableMutex must be held.
int ZarqDoorClient::findReloadPos() const
{
    for (int i = 0; i < DOOR_ACCOUNT_SLOTS; ++i) {
        if (m_accounts[i].lineId[0] && m_accounts[i].reload) {
            Debug(kFacility, 1, "find reload pos:%d", i);
            return i;
        }
    }
    Debug(kFacility, 1, "not find reload id ");
    return -1;
}

// Returns a copy of the whole table, free slots included, so the caller can read it without the
// lock; an empty lineId tells which entries are unused.
std::vector<voip_login_info> ZarqDoorClient::accounts() const
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return std::vector<voip_login_info>(m_accounts, m_accounts + DOOR_ACCOUNT_SLOTS);
}

// Runs one login at a time. The call that gets the login-busy mutex registers its line and waits
// for the report; a call that finds it taken stores its record in the table, marks it for reload
// and returns at once.
void ZarqDoorClient::login(const void* account)
{
    if (!account) {
        Debug(kFacility, 1, "para error!!!!");
        return;
    }
    voip_login_info record;
    // The argument must point to a complete voip_login_info. Working on a copy lets the login
    // change the record without touching the caller's.
    memcpy(&record, account, sizeof record);
    char ip[64] = {0};
    get_ipaddr(record.activeInterface, ip, sizeof ip);
    {
        TelEngine::Lock lock(Engine::settingsMutex());
        // When the interface has no address, ip is still the zeroed buffer, so the engine's local
        // address becomes empty instead of keeping the one from an earlier login.
        Engine::s_localAddr = ip;
    }
    // Zero means the mutex was taken here and must be unlocked on this path; any other value means
    // another login is running.
    int busy = login_busy_trylock();
    Debug(kFacility, 1, "active interface:[%s] ip[%s]", record.activeInterface, ip);
    Debug(kFacility, 1, "login lock status %d", busy);
    if (busy != 0) {
        // Parked: run again by the login that holds the mutex, or right after it.
        record.registered = 0;
        std::lock_guard<std::mutex> lock(m_tableMutex);
        int pos = addAccountId(findAccountPos(record.lineId), record);
        if (pos >= 0)
            m_accounts[pos].reload = 1;
        Debug(kFacility, 1, "login id:%s pos:%d need reload! busy now\xA3\xA1", record.lineId, pos);
        // Set while m_tableMutex is still held, after the slot's mark, so whoever sees the flag
        // and then locks the table finds the marked record.
        m_reloadPending = true;
        return;
    }
    runLogin(record);
    login_busy_unlock();
    // A login parked after the running one looked for it last runs now.
    while (m_reloadPending && login_busy_trylock() == 0) {
        int pos;
        {
            std::lock_guard<std::mutex> lock(m_tableMutex);
            pos = findReloadPos();
            if (pos >= 0) {
                record = m_accounts[pos];
                // The mark is cleared in the same locked section as the copy, so a newer login
                // parked for this line afterwards sets a mark of its own that is not lost.
                m_accounts[pos].reload = 0;
            }
        }
        if (pos < 0)
            m_reloadPending = false;
        else
            runLogin(record);
        login_busy_unlock();
    }
}

// One round of waiting: up to a second for the report, then the counter goes up. Past the limit
// the flag is cleared here, which ends the caller's loop as a report would. waitText must hold one
// %d for the counter.
void ZarqDoorClient::waitLoginReport(int& counter, int limit, const char* timeoutText, const char* waitText)
{
    sleep_until_clear(m_loginWait, std::chrono::seconds(1));
    if (++counter > limit) {
        // Giving up leaves m_regResult as it was. For a registration that is false, and storeLogin
        // then records the line as not registered.
        m_loginWait = false;
        Debug(kFacility, 1, "%s", timeoutText);
    } else {
        Debug(kFacility, 1, waitText, counter);
    }
}

// Steps of one login with the login-busy mutex held: every parked login
// found on the way runs too, the one in hand after them.
// A reload pending: the parked record whose turn it is runs instead of the
// one in hand, which is parked in its place.
void ZarqDoorClient::takeReload(voip_login_info& record, int& counter)
{
    std::lock_guard<std::mutex> lock(m_tableMutex);
    int reload = findReloadPos();
    if (reload < 0) {
        // login() raises this flag under the same table lock, so clearing it here cannot wipe out
        // a login parked since the search.
        m_reloadPending = false;
        return;
    }
    int parked = addAccountId(findAccountPos(record.lineId), record);
    if (parked >= 0 && parked != reload)
        m_accounts[parked].reload = 1;
    record = m_accounts[reload];
    m_accounts[reload].reload = 0;
    // The record swapped in starts with the full waiting time, not with what the previous one left
    // over.
    counter = 0;
}

// The window the engine's login reads, and the account text "sip:user@host:port".
String ZarqDoorClient::fillLoginWindow(ZarqDoorWindows& wnd, const voip_login_info& record)
{
    wnd.host = record.sipServerDomain;
    wnd.port = String(record.sipServerPort);
    wnd.userName = record.authName;
    wnd.password = record.passWord;
    wnd.intervalMode = record.loginCycleMode;
    // loginCycle is in minutes and the window takes seconds: 5 gives 300, while 0 falls back to
    // 600.
    wnd.interval = record.loginCycle ? record.loginCycle * 60 : kDefaultIntervalS;
    wnd.protocol = "sip";
    wnd.description = record.displayName;
    wnd.accountNumber = record.loginNum;
    // The account is keyed by the authentication name, while accountNumber above carries the login
    // number; the two may differ.
    String account = sip_account(record.authName, record.sipServerDomain, record.sipServerPort);
    {
        TelEngine::Lock lock(Engine::settingsMutex());
        m_account = account;
    }
    m_nameIsNumber = same_text(record.authName, record.loginNum, sizeof record.loginNum);
    Debug(kFacility, 9, m_nameIsNumber ? "name same to num" : "name not same to num");
    return account;
}

// A known line is logged out first; when it is the line registered last with
// the same user, number and host, its report is waited for.
void ZarqDoorClient::logoutKnownLine(int pos, const voip_login_info& record, int& counter)
{
    if (pos != -1) {
        voip_login_info known;
        {
            std::lock_guard<std::mutex> lock(m_tableMutex);
            known = m_accounts[pos];
        }
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            // Set before logout() is called, because the report that clears it comes from the
            // engine and may arrive before logout() returns.
            m_loginWait = m_curUser == record.authName && m_curNumber == record.loginNum &&
                          m_curHost == record.sipServerDomain && m_loginStatus == 1;
        }
        voip_login_info line;
        // Only the line id is filled in: logout takes the server and the names from the table. The
        // zeroed content fields make it send no extra registration content.
        memset(&line, 0, sizeof line);
        strlcpy(line.lineId, known.lineId, sizeof line.lineId);
        logout(&line);
        if (!m_loginWait)
            TelEngine::Thread::msleep(300);
        Debug(kFacility, 1, "logout last count");
    }
    // Skipped at once for an unknown line, or when no report is expected or it has already come.
    while (m_loginWait)
        waitLoginReport(counter, kLogoutWaitLimit, "waiting for last count end timeout",
                        "waiting for last count end %d");
}

// The record's registration: it becomes the current login, and its report is waited for.
void ZarqDoorClient::registerLine(ZarqDoorWindows& wnd, const String& account, const voip_login_info& record,
                                  int& counter)
{
    wnd.context(String("loginpassword:") + account);
    Debug(kFacility, 1, "voip login info : %s", wnd.context().c_str());
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        // updateLoginStatus compares incoming reports with these texts to decide whether they
        // belong to the login now waiting.
        m_curHost = record.sipServerDomain;
        m_curPort = String(record.sipServerPort);
        m_curUser = record.authName;
        m_curNumber = record.loginNum;
        m_curLine = record.lineId;
    }
    // A logout report handled just before also sets this flag, so it is cleared here to keep that
    // from passing as the result of the registration.
    m_regResult = false;
    {
        TelEngine::Lock lock(Engine::settingsMutex());
        Engine::s_reg_info_type = record.contentType;
        Engine::s_reg_info_vale = record.contentInfo;
    }
    printf("%s\n%s\n", wnd.id().c_str(), wnd.context().c_str());

    // Raised before the command, as an answer arriving first would otherwise clear nothing and the
    // loop below would wait until its limit.
    m_loginWait = true;
    action(&wnd, "acc_accept");
    do
        waitLoginReport(counter, kLoginWaitLimit, "waiting for this count end timeout",
                        "waiting for this count end %d");
    while (m_loginWait);
}

// Whether another parked login is to run now.
bool ZarqDoorClient::reloadAgain()
{
    if (!m_reloadPending)
        return false;
    Debug(kFacility, 1, "login has been reload!!!");
    bool more;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        // The flag alone is not enough: it may still be up after its record was taken, so the
        // table decides.
        more = findReloadPos() >= 0;
    }
    if (!more)
        m_reloadPending = false;
    return more;
}

// The record last run is stored with what its registration reported.
void ZarqDoorClient::storeLogin(voip_login_info& record, int pos)
{
    record.contentType[0] = 0;
    record.contentInfo[0] = 0;
    // True if a report came in before the wait ended. After a timeout the line is stored as not
    // registered and with empty content.
    if (m_regResult) {
        record.registered = uint8_t(m_loginStatus.load());
        // This call takes and releases the settings mutex by itself; the lock for the clearing
        // below is taken afterwards.
        copy_reg_result(record.contentType, sizeof record.contentType, record.contentInfo, sizeof record.contentInfo);
        TelEngine::Lock lock(Engine::settingsMutex());
        // Emptied once stored, so that a later login cannot pick up this one's result text.
        Engine::s_reg_res_type.clear();
        Engine::s_reg_res_vale.clear();
    } else {
        record.registered = 0;
    }
    record.reload = 0;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        addAccountId(pos, record);
    }
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        // startcall waits for this text to be empty before it places a call.
        m_callTo.clear();
    }
    Debug(kFacility, 1, "clear callTo!!");
}

// Takes the record by value because takeReload may replace it with another one. The caller must
// hold the login-busy mutex for the whole run.
void ZarqDoorClient::runLogin(voip_login_info record)
{
    int counter = 0;
    int pos;
    do {
        if (m_reloadPending)
            takeReload(record, counter);
        {
            std::lock_guard<std::mutex> lock(m_tableMutex);
            // Looked up again on each pass, after takeReload, since the record in hand may now be
            // for another line.
            pos = findAccountPos(record.lineId);
        }
        // A fresh window for each pass keeps values of the previous record out of this login.
        ZarqDoorWindows wnd("account");
        String account = fillLoginWindow(wnd, record);
        logoutKnownLine(pos, record, counter);
        registerLine(wnd, account, record, counter);
    } while (reloadAgain());
    storeLogin(record, pos);
}

// Removes the line's account from the engine. The argument needs just the line id and, if wanted,
// the content to send; the rest comes from the table. Returns -1 for null or an unknown line, and
// 0 once the commands are issued, whatever they lead to. The slot itself stays in the table.
int ZarqDoorClient::logout(const void* account)
{
    if (!account)
        return -1;
    const auto* record = static_cast<const voip_login_info*>(account);
    voip_login_info slot;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        int pos = findAccountPos(record->lineId);
        if (pos < 0)
            return -1;
        // Copied so that the table lock is not held while the engine handles the commands.
        slot = m_accounts[pos];
    }
    {
        TelEngine::Lock lock(Engine::settingsMutex());
        Engine::s_reg_info_type = record->contentType;
        Engine::s_reg_info_vale = record->contentInfo;
    }
    // The account may be listed under either name, so both are deleted. When the two names are
    // equal the same command simply goes out twice.
    for (const char* user : {slot.authName, slot.loginNum}) {
        String item("deleteitem:accounts:");
        item << sip_account(user, slot.sipServerDomain, slot.sipServerPort);
        ZarqDoorWindows wnd("accountlist");
        Debug(kFacility, 1, "logout cmd %s", item.c_str());
        action(&wnd, item);
    }
    return 0;
}

// Takes m_textMutex itself, and std::mutex is not recursive, so the caller must not hold it. The
// port is compared as text because m_curPort is kept as a String.
bool ZarqDoorClient::isCurrentAccount(const voip_reg_status& report) const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_curNumber == report.loginNum && m_curHost == report.sipServerDomain &&
           m_curPort == String(report.sipServerPort);
}

// Handles the engine's registration report in a fixed order: find the line, update its slot,
// publish the result, wake the waiting login, and last tell the main application. Where locks
// nest, m_tableMutex is taken first and the text or settings mutex inside it.
void ZarqDoorClient::updateLoginStatus(TelEngine::Message& msg)
{
    voip_reg_status report;
    memset(&report, 0, sizeof report);
    // "sip:101@door:5060" gives number 101, host door and port 5060. The width 67 leaves room for
    // the closing zero in 68 bytes; parts that do not parse stay zero.
    sscanf(msg["account"].c_str(), "sip:%67[^@]@%67[^:]:%d", report.loginNum, report.sipServerDomain,
           &report.sipServerPort);
    bool registered = msg.getBoolValue("registered", false);
    report.regState = registered;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        int pos = -1;
        // A login waiting for this account's answer owns the report: another
        // line with the same account must not be reported in its place.
        if (m_loginWait && isCurrentAccount(report)) {
            std::lock_guard<std::mutex> text(m_textMutex);
            strlcpy(report.lineId, m_curLine.c_str(), sizeof report.lineId);
            pos = findAccountPos(report.lineId);
        } else
            pos = getRegLineByAcc(report.lineId, sizeof report.lineId, report.loginNum, report.sipServerDomain,
                                  report.sipServerPort);
        // With no line found the report still goes out, under the line that logged in last, but no
        // slot is changed.
        if (pos < 0 && !report.lineId[0]) {
            std::lock_guard<std::mutex> text(m_textMutex);
            Debug(kFacility, 0, "get id name fail %s", m_curLine.c_str());
            strlcpy(report.lineId, m_curLine.c_str(), sizeof report.lineId);
        }
        copy_reg_result(report.contentType, sizeof report.contentType, report.contentInfo, sizeof report.contentInfo);
        if (pos >= 0) {
            voip_login_info& slot = m_accounts[pos];
            slot.registered = registered;
            slot.reportTime = int32_t(TelEngine::Time::secNow());
            // An empty type or info keeps what the slot already holds, so the re-report in
            // checkRegTime can still send it.
            if (report.contentType[0])
                strlcpy(slot.contentType, report.contentType, sizeof slot.contentType);
            if (report.contentInfo[0])
                strlcpy(slot.contentInfo, report.contentInfo, sizeof slot.contentInfo);
        }
    }
    // The status and the result flag are stored before m_loginWait is cleared, because the woken
    // login reads both straight away in storeLogin.
    m_loginStatus = registered;
    m_regResult = true;
    {
        std::lock_guard<std::mutex> lock(g_waitMutex);
        m_loginWait = false;
    }
    g_waitCond.notify_all();
    Debug(kFacility, 1, "login status:%d", int(registered));
    // Sent after the table lock is released and the login is woken, so neither has to wait for the
    // main application.
    voipSentTpapiData(VOIP_REPORT_REG_STATUS, &report, nullptr);
}

// Repeats the last known state of lines whose last report is older than maxAge seconds. With
// maxAge 300 and a report at 700, nothing is sent at 1000, but at 1001 the line is due.
void ZarqDoorClient::checkRegTime(uint32_t now, uint32_t maxAge)
{
    std::vector<voip_reg_status> due;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        for (voip_login_info& slot : m_accounts) {
            if (!slot.lineId[0] || now - uint32_t(slot.reportTime) <= maxAge)
                continue;
            voip_reg_status report;
            memset(&report, 0, sizeof report);
            strlcpy(report.loginNum, slot.loginNum, sizeof report.loginNum);
            strlcpy(report.sipServerDomain, slot.sipServerDomain, sizeof report.sipServerDomain);
            report.sipServerPort = slot.sipServerPort;
            strlcpy(report.lineId, slot.lineId, sizeof report.lineId);
            report.regState = slot.registered;
            strlcpy(report.contentType, slot.contentType, sizeof report.contentType);
            strlcpy(report.contentInfo, slot.contentInfo, sizeof report.contentInfo);
            // Stamped under the lock and before sending, so the next check does not pick the line
            // again even if this report fails.
            slot.reportTime = int32_t(now);
            due.push_back(report);
        }
    }
    // Sent outside the table lock: each report waits for the main application.
    for (const voip_reg_status& report : due) {
        Debug(kFacility, 1, "regTime arrive");
        voipSentTpapiData(VOIP_REPORT_REG_STATUS, &report, nullptr);
    }
}

// Stores the engine's last registration result in the slot that a SIP address names, and returns
// that slot's index or -1. For example "<sip:101@door:5060>" selects the line with user 101 on
// host door, port 5060.
int ZarqDoorClient::updateRegInfoByHost(const char* text)
{
    if (!text) {
        Debug(kFacility, 0, "updateRegInfoByHost error param!");
        return -1;
    }
    char name[132] = {0};
    char user[132] = {0};
    char host[68] = {0};
    int port = 0;
    // The address is read from its angle bracket, whatever display name is before it.
    const char* addr = strchr(text, '<');
    // The display name is read for the log line only and plays no part in the match.
    if (text[0] == '"')
        sscanf(text, "%131[^<]", name);
    // Without a bracket, user and host stay empty and port stays 0.
    if (addr)
        sscanf(addr, "<sip:%131[^@]@%67[^:]:%d", user, host, &port);
    Debug(kFacility, 9, "updateRegInfoByHost name:%s user:%s host:%s port:%d", name, user, host, port);
    std::lock_guard<std::mutex> lock(m_tableMutex);
    for (int i = 0; i < DOOR_ACCOUNT_SLOTS; ++i) {
        voip_login_info& slot = m_accounts[i];
        // The user keeps two accounts on one server apart.
        bool sameUser = same_text(slot.loginNum, user, sizeof slot.loginNum) ||
                        same_text(slot.authName, user, sizeof slot.authName);
        if (!slot.lineId[0] || !sameUser || !same_text(slot.sipServerDomain, host, sizeof slot.sipServerDomain) ||
            slot.sipServerPort != port)
            continue;
        TelEngine::Lock settings(Engine::settingsMutex());
        // Both texts must be present, so a type is never stored beside the info of another result.
        // The index is returned even when nothing was copied.
        if (!Engine::s_reg_res_type.null() && !Engine::s_reg_res_vale.null()) {
            strlcpy(slot.contentType, Engine::s_reg_res_type.c_str(), sizeof slot.contentType);
            strlcpy(slot.contentInfo, Engine::s_reg_res_vale.c_str(), sizeof slot.contentInfo);
        }
        return i;
    }
    return -1;
}

void ZarqDoorClient::getRegInfo()
{
    TelEngine::NamedList list("getRegInfo");
    ZarqDoorWindows wnd("getReginfo");
    action(&wnd, "get_reg_info", &list);
}

// Finds the public address of the audio, video or SIP socket. Returns -3 for bad parameters, no
// pending call or no usable STUN server, -4 when the media sender does not exist yet, and
// otherwise the result of the request, where negative means failure.
int ZarqDoorClient::getstunInfo(int localPort, char* addr, int* port, int addrLen, const char* kind)
{
    if (!addr || !port || !kind || addrLen < 16) {
        Debug(kFacility, 1, "getStunInfo Para Error");
        return -3;
    }
    if (!m_callPending)
        return -3;
    char domain[68];
    int32_t stunPort;
    voipbridge_global_lock();
    // Copied out under the global lock, so that resolving the name and waiting for the server
    // happen without it.
    strlcpy(domain, get_voipbridge_global()->lastLogin.stunServerDomain, sizeof domain);
    stunPort = get_voipbridge_global()->lastLogin.stunServerPort;
    voipbridge_global_unlock();
    if (!domain[0]) {
        Debug(kFacility, 1, "no stun info.....");
        return -3;
    }
    sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    // inet_pton returns 1 for a dotted IPv4 address; other text is treated as a server name.
    if (inet_pton(AF_INET, domain, &server.sin_addr) == 1) {
        server.sin_port = htons(uint16_t(stunPort));
        Debug(kFacility, 1, "get stunIP by ip!");
    } else if (!stun::parseServerName(domain, server)) {
        Debug(kFacility, 1, "get stunIP Fali!");
        return -3;
    } else {
        Debug(kFacility, 1, "get stunIP by domain!%s", domain);
    }
    strlcpy(addr, "0.0.0.0", size_t(addrLen));
    *port = 0;
    int sock = -1;
    stun::BindOptions options;
    if (!strcmp(kind, "audio") || !strcmp(kind, "video")) {
        // The senders are atomic pointers that startcall resets to null, so early in a call there
        // may be none.
        TelEngine::PacketSender* sender = !strcmp(kind, "audio") ? m_audioSender.load() : m_videoSender.load();
        if (!sender)
            return -4;
        // The request goes out through the call's own media socket, because a NAT mapping belongs
        // to the socket's local port and another socket would get a different one.
        sock = sender->socket();
        options.serviced = true;
    } else if (!strcmp(kind, "sipCmd")) {
        sock = Engine::s_m_sock;
        Debug(kFacility, 1, "stun socket addr:%d", sock);
        if (sock < 0)
            return 0;
        options.serviced = true;
    }
    sockaddr_in mapped;
    memset(&mapped, 0, sizeof mapped);
    // For any other kind sock is still -1 here, and localPort is what identifies the local end.
    int result = stun::bindingRequest(sock, localPort, server, mapped, options);
    if (result >= 0) {
        inet_ntop(AF_INET, &mapped.sin_addr, addr, socklen_t(addrLen));
        // In range because addrLen was checked to be at least 16.
        addr[15] = 0;
        *port = ntohs(mapped.sin_port);
    }
    char serverIp[16] = {0};
    inet_ntop(AF_INET, &server.sin_addr, serverIp, sizeof serverIp);
    Debug(kFacility, 1, "getstunInfo return code :%d local port:%d serIP:%s serPort:%d result ip:%s port:%d type:%s",
          result, localPort, serverIp, ntohs(server.sin_port), addr, *port, kind);
    return result;
}
