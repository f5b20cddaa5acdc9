// The SIP stack: messages, transport parties, transactions, events,
// dialogs and the engine that runs the RFC 3261 transaction state machines.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <telengine/DataBlock.h>
#include <telengine/Mutex.h>
#include <telengine/NamedList.h>
#include <telengine/TokenDict.h>
#include <telengine/URI.h>
#include <telengine/sip/mime.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace TelEngine {

class SIPEngine;
class SIPEvent;
class SIPTransaction;

// Reason phrases of the SIP status codes.
extern const TokenDict* const SIPResponses;

// One transport peer: where a message comes from or goes to.
class SIPParty : public RefObject {
public:
    ~SIPParty() override;
    // Sends the event's message.
    virtual void transmit(SIPEvent* event) = 0;
    virtual const char* getProtoName() const = 0;
    // Re-targets the party to the host and port of uri.
    virtual bool setParty(const URI& uri) = 0;
    virtual bool isReliable() const { return false; }

    // The address messages leave from; when none was given, looked up on
    // first use (answers to most requests never need it).
    const String& getLocalAddr() const;
    int getLocalPort() const { return m_localPort; }
    const String& getPartyAddr() const { return m_party; }
    int getPartyPort() const { return m_partyPort; }

protected:
    SIPParty() = default;
    // The local address when m_local was left empty; called at most once.
    virtual String findLocalAddr() const { return String("localhost"); }
    mutable String m_local;
    mutable std::atomic<bool> m_localFound{false};
    int m_localPort = 0;
    String m_party;
    int m_partyPort = 0;
};

// A SIP request or answer. Headers keep their order and spelling; lookups by
// name ignore case and know the compact forms.
class SIPMessage : public RefObject {
public:
    // Request built locally.
    SIPMessage(const char* method, const char* uri, const char* version = "SIP/2.0");
    // Answer to a request (reason from SIPResponses when not given).
    SIPMessage(const SIPMessage* request, int code, const char* reason = nullptr);
    // ACK for an INVITE answered by answer (a new transaction for a 2xx).
    SIPMessage(const SIPMessage* invite, const SIPMessage* answer);
    SIPMessage(const SIPMessage& original);
    // A copy with the start line, CSeq and party only: what matching a
    // retransmission reads.
    SIPMessage* bareCopy() const;
    // bareCopy() with the bytes as built now: it can only be sent again.
    SIPMessage* wireCopy() const;
    ~SIPMessage() override;
    void* getObject(const String& name) const override;

    // Parses a received datagram; null when it is not a valid message.
    static SIPMessage* fromParsing(SIPParty* ep, const char* buf, int len = -1);

    // Fills in what a message needs before sending: Via, From (with tag),
    // To, Call-ID, CSeq, Max-Forwards, Contact and User-Agent for requests;
    // To tag, Contact and Server for answers. Builds a party when none is set.
    void complete(SIPEngine* engine, const char* user = nullptr, const char* domain = nullptr,
                  const char* dlgTag = nullptr);

    bool isValid() const { return m_valid; }
    bool isAnswer() const { return code != 0; }
    bool isOutgoing() const { return m_outgoing; }
    bool isACK() const { return method == "ACK"; }
    bool isReliable() const { return m_ep && m_ep->isReliable(); }
    int getCSeq() const { return m_cseq; }

    SIPParty* getParty() const { return m_ep; }
    void setParty(SIPParty* ep = nullptr);

    // Credentials the stack answers digest challenges with.
    void setAutoAuth(const char* username = nullptr, const char* password = nullptr);
    const String& getAuthUsername() const { return m_authUser; }
    const String& getAuthPassword() const { return m_authPass; }

    const MimeHeaderLine* getHeader(const char* name) const;
    const MimeHeaderLine* getLastHeader(const char* name) const;
    int countHeaders(const char* name) const;
    const NamedString* getParam(const char* name, const char* param, bool last = false) const;
    const String& getHeaderValue(const char* name, bool last = false) const;
    const String& getParamValue(const char* name, const char* param, bool last = false) const;
    void addHeader(const char* name, const char* value = nullptr);
    void addHeader(MimeHeaderLine* line);
    void clearHeaders(const char* name);
    // Replaces every header of that name by one line (none when value is null).
    void setHeader(const char* name, const char* value = nullptr);
    bool copyHeader(const SIPMessage* message, const char* name, const char* newName = nullptr);
    int copyAllHeaders(const SIPMessage* message, const char* name, const char* newName = nullptr);

    // The Record-Route set as a new list of MimeHeaderLine (null when none);
    // in reverse order for a received request's answerer and an outgoing
    // request's answer, as a route set must be.
    ObjList* getRoutes() const;
    // Adds the routes as Route headers.
    void addRoutes(const ObjList* routes);

    // Digest credentials answering the challenge in this (401/407) answer
    // for a request with method and uri.
    MimeAuthLine* buildAuth(const String& username, const String& password, const String& meth, const String& uri,
                            bool proxy = false) const;

    void setBody(MimeBody* newbody = nullptr);
    // The wire form (built once and kept until the message changes).
    const DataBlock& getBuffer() const;
    // Start line and headers of the wire form.
    const String& getHeaders() const;

    String version;
    String method;
    String uri;
    String reason;
    int code = 0;
    ObjList header;
    MimeBody* body = nullptr;

protected:
    SIPMessage();
    void changed() const { m_built = false; }

private:
    void build() const;
    // Links a line in a node of m_lineStore; owned lines are deleted with the list.
    void linkHeader(MimeHeaderLine* line, bool owned, ObjList& node);
    // A line made in m_lineStore, of the class its header kind asks for; a
    // new block holds the lines expected (0: as many as a block holds).
    MimeHeaderLine* storeLine(ObjList*& node, unsigned kind, const char* name, unsigned nameLen, const char* value,
                              unsigned len, const MimeHeaderLine::SharedText* text, unsigned expected = 0);
    ObjList* storeNode();
    // Adds a copy of line, made in m_lineStore unless it is of another class.
    void addCopy(const MimeHeaderLine& line, const char* newName = nullptr);
    // Copies every line of those names.
    void copyHeaders(const SIPMessage& from, const char* const* names);
    SIPParty* m_ep = nullptr;
    bool m_valid = false;
    bool m_outgoing = false;
    int m_cseq = -1;
    String m_authUser;
    String m_authPass;
    mutable bool m_built = false;
    mutable DataBlock m_data;
    mutable unsigned m_headLength = 0;
    mutable String m_string;
    // The lines the message made itself (received, copied or added by
    // name) and the nodes of its header list, in blocks.
    using LineStore =
        ListStore<MimeHeaderLine,
                  (sizeof(MimeAuthLine) > sizeof(MimeHeaderLine) ? sizeof(MimeAuthLine) : sizeof(MimeHeaderLine))>;
    LineStore* m_lineStore = nullptr;
    friend class SIPTransaction;
};

// Identity of a dialog: the String is the Call-ID.
class SIPDialog : public String {
public:
    SIPDialog() = default;
    explicit SIPDialog(const SIPMessage& message);
    SIPDialog(const SIPDialog& original) = default;
    SIPDialog& operator=(const SIPDialog& original) = default;
    SIPDialog& operator=(const SIPMessage& message);
    SIPDialog& operator=(const String& callid);
    bool operator==(const SIPDialog& other) const;
    bool operator!=(const SIPDialog& other) const { return !operator==(other); }
    bool operator==(const char* callid) const { return String::operator==(callid); }
    bool operator!=(const char* callid) const { return String::operator!=(callid); }
    const String& fromTag(bool outgoing) const { return outgoing ? localTag : remoteTag; }
    const String& toTag(bool outgoing) const { return outgoing ? remoteTag : localTag; }

    String localURI;
    String localTag;
    String remoteURI;
    String remoteTag;
};

// One RFC 3261 transaction (client or server, INVITE or not).
class SIPTransaction : public RefObject {
public:
    enum State {
        Invalid,
        Initial, // created, nothing sent or delivered yet
        Trying,  // request sent (client) / received, not yet delivered (server)
        Process, // waiting for the final answer
        Retrans, // final answer given; retransmissions absorbed, ACK awaited
        Finish,  // ending
        Cleared, // over; the engine forgets it
    };

    SIPTransaction(SIPMessage* message, SIPEngine* engine, bool outgoing = true);
    ~SIPTransaction() override;
    void* getObject(const String& name) const override;
    static const char* stateName(int state);

    int getState() const { return m_state; }
    // Initial, Trying, Process or Retrans.
    bool isActive() const;
    bool isOutgoing() const { return m_outgoing; }
    bool isIncoming() const { return !m_outgoing; }
    bool isInvite() const { return m_invite; }
    bool isReliable() const;
    SIPEngine* getEngine() const { return m_engine; }

    // An INVITE client transaction whose 2xx was handed out keeps its INVITE
    // and ACK as the bytes sent (start line and bytes only) until Timer B.
    const SIPMessage* initialMessage() const { return m_firstMessage; }
    // Server side, once answered (an INVITE refused with 300 or more): the
    // request is not read again, so only its start line is kept while the
    // transaction absorbs retransmissions (a refused INVITE's answer as bytes).
    void releaseRequest();
    const SIPMessage* latestMessage() const { return m_lastMessage; }
    const SIPMessage* recentMessage() const { return m_lastMessage ? m_lastMessage : m_firstMessage; }
    const String& getMethod() const { return m_method; }
    const String& getURI() const { return m_firstMessage->uri; }
    const String& getBranch() const { return m_branch; }
    const String& getCallID() const { return m_callid; }
    const String& getDialogTag() const { return m_tag; }
    void setDialogTag(const char* tag = nullptr);
    int getResponseCode() const { return m_response; }

    // Server side: answers the request. False when the answer was not taken
    // (a final answer was already given, or the transaction is client side).
    bool setResponse(int code, const char* reason = nullptr);
    bool setResponse(SIPMessage* message);
    // Server side, not INVITE: the final answer ends the transaction at once
    // instead of absorbing retransmissions until Timer J, so a request that
    // is refused keeps nothing (RFC 3261 8.2.7); a repeated request is then
    // a new transaction and gets an answer of its own.
    void setStateless() { m_stateless = true; }
    // Server side: 401 (or 407 with proxy) with a digest challenge; with qop
    // it offers qop="auth", whose nonce counts let the checker refuse replays.
    void requestAuth(const String& realm, const String& domain, bool stale, bool proxy = false, bool qop = false);
    // Checks the request's credentials: the nonce age in seconds when they
    // pass the engine's checkUser (user is then set), else a negative value.
    int authUser(String& user, bool proxy = false, GenObject* userData = nullptr);

    // Set and read by any thread: the receive thread reads it to tell
    // whether a transaction has a taker, while its taker may let it go.
    void* getUserData() const { return m_userData.load(std::memory_order_acquire); }
    void setUserData(void* data) { m_userData.store(data, std::memory_order_release); }

    // Engine side: next event of this transaction, null when none is due.
    SIPEvent* getEvent(uint64_t now);
    // Engine side: runs the timers that are due (they may queue events).
    void checkTimers(uint64_t now);
    // Engine side: a message that belongs to this transaction.
    void processMessage(SIPMessage* message);
    // Engine side: the message matches this transaction.
    bool matches(const SIPMessage* message) const;
    // The sent-by (host and port) of a message's top Via, host in lower case.
    static String sentBy(const SIPMessage* message);

private:
    void queue(SIPMessage* msg, bool outgoing);
    SIPEvent* pending() const;
    SIPEvent* popEvent();
    void send(SIPMessage* msg);
    void setState(State s) { m_state = s; }
    void setLatest(SIPMessage* msg);
    void startTimers(uint64_t now);
    void clientAnswer(SIPMessage* answer);
    void serverRequest(SIPMessage* request);
    bool tryAuth(SIPMessage* answer);
    void finalAnswerSent(uint64_t now);
    void clear(int code);
    bool answerLocked(SIPMessage* message);
    void cancel();
    // Sends a new ACK for a final answer, built from the INVITE; kept as
    // the latest message when asked.
    void acknowledge(const SIPMessage* answer, bool keep = false);
    // Once the 2xx has been dealt with, only a retransmitted 2xx needs the
    // ACK again: the INVITE and ACK are then kept as their bytes.
    void keepSentBytes();

    SIPEngine* m_engine;
    bool m_outgoing;
    bool m_invite;
    int m_state = Initial;
    int m_response = 0;
    SIPMessage* m_firstMessage = nullptr;
    SIPMessage* m_lastMessage = nullptr;
    ObjList m_pending;
    String m_method;
    String m_branch;
    String m_callid;
    String m_tag;
    std::atomic<void*> m_userData{nullptr};
    // Where the engine keeps it, for a removal without a search.
    std::list<SIPTransaction*>::iterator m_enginePos;
    bool m_inEngine = false;
    // Its number in the engine: timer entries name it by this, so they
    // hold no reference and a removed transaction is freed at once.
    uint64_t m_serial = 0;
    // Sent-by of the request's top Via (server side), part of its key.
    String m_sentBy;
    // The From tag of the request, part of its keys.
    String m_fromTag;
    // The keys the engine finds it by: its own, and once answered an
    // INVITE server transaction's dialog.
    static constexpr unsigned kMaxKeys = 2;
    uint64_t m_keys[kMaxKeys] = {};
    unsigned m_keyCount = 0;
    int m_authTries = 0;
    // The challenges answered so far, one "kind realm" line each: a proxy's
    // and a registrar's challenge are each answered, a repeated one is final.
    String m_authAnswered;
    bool m_acked = false;
    bool m_stateless = false;
    // The INVITE and ACK are kept as bytes (keepSentBytes).
    bool m_bytesOnly = false;
    // The timer values the engine has in its heap for this transaction.
    uint64_t m_heapRetrans = 0;
    uint64_t m_heapTimeout = 0;
    // Timers, in engine microseconds; 0 = not running.
    uint64_t m_retransAt = 0;
    uint64_t m_retransInterval = 0;
    uint64_t m_timeoutAt = 0;
    friend class SIPEngine;
};

// Something that happened to a transaction: a message to send, a message
// received, or the transaction's end.
class SIPEvent : public GenObject {
public:
    SIPEvent(SIPMessage* message = nullptr, SIPTransaction* transaction = nullptr);
    ~SIPEvent() override;
    SIPEngine* getEngine() const { return m_transaction ? m_transaction->getEngine() : nullptr; }
    SIPMessage* getMessage() const { return m_message; }
    SIPTransaction* getTransaction() const { return m_transaction; }
    bool isOutgoing() const { return m_message && m_message->isOutgoing(); }
    bool isIncoming() const { return m_message && !m_message->isOutgoing(); }
    SIPParty* getParty() const { return m_message ? m_message->getParty() : nullptr; }
    void* getUserData() const { return m_transaction ? m_transaction->getUserData() : nullptr; }
    // State of the transaction when the event was made.
    int getState() const { return m_state; }
    bool isActive() const;

private:
    SIPMessage* m_message;
    SIPTransaction* m_transaction;
    int m_state;
    uint64_t m_order = 0;
    friend class SIPTransaction;
    friend class SIPEngine;
};

// The stack: keeps the transactions, matches messages to them and hands out
// their events. addMessage() may be called from any thread; getEvent() and
// processEvent() are meant for one thread.
class SIPEngine {
public:
    explicit SIPEngine(const char* userAgent = nullptr);
    virtual ~SIPEngine();

    // Gives an outgoing request its transport party; false when none.
    virtual bool buildParty(SIPMessage* message) = 0;
    // Checks digest credentials; the default refuses everyone.
    virtual bool checkUser(const String& username, const String& realm, const String& nonce, const String& method,
                           const String& uri, const String& response, const SIPMessage* message, GenObject* userData);
    // Checks the Authorization (or Proxy-Authorization) headers of a request:
    // nonce age in seconds of the first credentials checkUser accepts (user
    // is then set), StaleNonce when their nonce is no longer taken, else -1.
    virtual int checkAuth(const SIPMessage* message, String& user, bool proxy, GenObject* userData);
    // Handles an event nobody consumed: sends outgoing messages, gives a
    // default answer to requests nobody answered (405 with Allow for
    // methods not allowed, 501 for the others). Deletes the event.
    virtual void processEvent(SIPEvent* event);
    // A 2xx with a new To tag for an INVITE client transaction; return the
    // transaction to take it there, null to acknowledge and drop it.
    virtual SIPTransaction* forkInvite(SIPMessage* answer, SIPTransaction* trans);
    // How long an INVITE waits for a final answer once it has a provisional
    // one (microseconds).
    virtual uint64_t getUserTimeout() const { return m_userTimeout; }

    // Takes a received datagram; the transaction it belongs to, or null.
    SIPTransaction* addMessage(SIPParty* ep, const char* buf, int len);
    // Takes a message (received, or a request to send); null when refused.
    SIPTransaction* addMessage(SIPMessage* message);
    // The next event of any transaction, null when none is due.
    SIPEvent* getEvent();
    // getEvent() and processEvent() once; false when there was no event.
    bool process();

    // Timer values in microseconds: '1', '2', '4' (T1, T2, T4) and the
    // RFC 3261 letters 'A' to 'K'. Reliable transports skip the waits
    // that only absorb retransmissions.
    uint64_t getTimer(char which, bool reliable = false) const;
    void setTimers(uint64_t t1, uint64_t t2, uint64_t t4);
    void setUserTimeout(uint64_t usec) { m_userTimeout = usec; }

    const String& getUserAgent() const { return m_userAgent; }
    int getMaxForwards() const { return m_maxForwards; }
    void setMaxForwards(int hops) { m_maxForwards = hops; }
    unsigned long getNextCSeq();
    // Random text for tags, branches and Call-IDs.
    static String randomId(unsigned bytes = 8);

    bool isAllowed(const char* method) const;
    void addAllowed(const char* method);
    const String& getAllowed() const { return m_allowed; }
    // Whether reliable provisional answers (100rel, PRACK) are offered.
    bool isReliable1xx() const { return m_reliable1xx; }
    void setReliable1xx(bool on) { m_reliable1xx = on; }

    // Nonces carry their creation time, so their age can be told, and
    // whether their challenge offered qop="auth" (read it of a nonce that
    // nonceAge accepts): credentials without qop are then refused.
    void nonceGet(String& nonce, bool qop = false);
    long nonceAge(const String& nonce) const;
    bool nonceOffersQop(const String& nonce) const;
    // Seconds a nonce is taken; checkAuth then keeps each nonce's highest
    // count that long. 0 (the default) keeps none: callers bound the age.
    long getNonceLife() const { return m_nonceLife; }
    void setNonceLife(long seconds);
    // checkAuth's answer for the right credentials on a nonce no longer taken
    // (too old, or a count not above the last one taken): above any age a
    // caller accepts, so it challenges again with stale=TRUE.
    static constexpr int StaleNonce = 0x7fffffff;

    // Digest response (RFC 2617 / 7616, MD5). With qop the list holds
    // "qop", "nc" and "cnonce".
    static void buildAuth(const String& username, const String& realm, const String& passwd, const String& nonce,
                          const String& method, const String& uri, String& response,
                          const NamedList& qop = NamedList());
    static void buildAuth(const String& hashA1, const String& nonce, const String& hashA2, String& response);

    // Microseconds on the engine's monotonic clock.
    static uint64_t now();
    unsigned transactionCount() const;
    // When getEvent() next has timers to run, on the now() clock; UINT64_MAX
    // when none is filed.
    uint64_t nextTimer() const;

protected:
    void remove(SIPTransaction* trans);
    // Work for getEvent() came in: an event queued or a timer due sooner.
    // An engine whose events are taken by a thread that sleeps between them
    // wakes that thread here. Called on the thread that added the work once
    // it holds no Mutex (the engine's included), so that the woken thread
    // does not at once block on one; work added meanwhile calls it once.
    virtual void workAdded() {}

private:
    SIPTransaction* findTransaction(const SIPMessage* message) const;
    // Runs the timers that are due.
    void scanTransactions(uint64_t now);
    // Notes when the transaction's timers fall due; called after anything
    // that may have set them.
    void schedule(SIPTransaction* trans);
    // Files the transaction under its key (RFC 3261 17.1.3 and 17.2.3;
    // Call-ID, CSeq and From tag for a request without an RFC 3261 branch).
    void index(SIPTransaction* trans);
    // An INVITE server transaction that gave its final answer is also filed
    // under its dialog, where the ACK for a 2xx (a branch of its own) finds it.
    void indexDialog(SIPTransaction* trans);
    void fileUnder(uint64_t key, SIPTransaction* trans);
    void unindex(SIPTransaction* trans);
    SIPTransaction* findByKey(uint64_t key, const SIPMessage* message) const;
    // Takes a nonce count (hex, none for credentials without qop): false
    // when it is not above the highest one taken for that nonce.
    bool takeNonceCount(const String& nonce, const String& nc);
    // Drops the counts of the nonces forgotten before that engine second.
    void forgetNonces(uint64_t second);
    mutable Mutex m_mutex{true, "SIPEngine"};
    // Calls workAdded() once the thread that requests it holds no Mutex.
    class WorkWakeup;
    Wakeup* m_wakeup;
    // In the order they were made; each referenced.
    std::list<SIPTransaction*> m_transactions;
    // The serials of the transactions in m_transactions.
    std::unordered_set<uint64_t> m_live;
    uint64_t m_lastSerial = 0;
    // Transactions by their keys, so a message is matched without looking
    // at every transaction a busy server holds.
    std::unordered_multimap<uint64_t, SIPTransaction*> m_index;
    // One entry (referenced) per queued event, in the order of the events.
    std::deque<SIPTransaction*> m_ready;
    // When the transactions' timers are looked at next.
    uint64_t m_nextScan = 0;
    // The INVITE client transaction (referenced) whose 2xx getEvent() handed
    // out last: by the next call its taker has dealt with it.
    SIPTransaction* m_answeredInvite = nullptr;
    void settleAnsweredInvite();
    // Timers due, earliest first. An entry whose transaction is gone, or no
    // longer has that time, is dropped when it comes up.
    struct TimerEntry {
        uint64_t due;
        uint64_t serial;
        SIPTransaction* trans;
        bool operator>(const TimerEntry& other) const { return due > other.due; }
    };
    std::vector<TimerEntry> m_timerHeap;
    std::vector<TimerEntry> m_dueTimers; // reused by scanTransactions
    // Drops the entries of removed transactions once they are most of the heap.
    void compactTimers();
    String m_userAgent;
    String m_allowed;
    String m_nonceSecret;
    long m_nonceLife = 0;
    // Highest count taken per nonce, and the nonces by when they are forgotten (engine seconds).
    std::unordered_map<std::string, uint64_t> m_nonceCounts;
    std::deque<std::pair<uint64_t, std::string>> m_nonceExpiry;
    unsigned long m_cseq;
    int m_maxForwards = 70;
    bool m_reliable1xx = false;
    uint64_t m_t1 = 500000;
    uint64_t m_t2 = 4000000;
    uint64_t m_t4 = 5000000;
    uint64_t m_userTimeout = 180000000;
    uint64_t m_eventOrder = 0;
    friend class SIPTransaction;
};

} // namespace TelEngine
