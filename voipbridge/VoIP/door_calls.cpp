// The door client's calls: the call, answer and hang-up commands, and the
// call-state reports the engine's channel updates turn into.
#include "door_client.h"
#include "dsp_media.h"

#include "voip_json.h"
#include "voipbridge_global.h"

#include <telengine/ClientChannel.h>
#include <telengine/ClientDriver.h>
#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Thread.h>

#include <string.h>

#include <algorithm>
#include <cstdio>

using TelEngine::ClientChannel;
using TelEngine::Debug;
using TelEngine::Engine;
using TelEngine::String;

namespace {

constexpr const char* kFacility = "ZarqDoorClient";
// Counts rounds, not exact seconds: a round of the first wait in startcall sleeps twice, so it
// lasts up to about 12 seconds, and the second wait up to about 6.
constexpr int kPreviousCallWaitS = 6;
// What the lookup in upLoadCallInfo gives for a notify text that the engine's table lacks.
constexpr int kUnknownNotification = 16;
// The code an offered call is refused with when the main application gave none.
constexpr int kNoDecisionCode = 480;

// Reply codes that ring or answer an offered call; any other refuses it.
bool accepts_incoming(int code)
{
    return code == 180 || code == 200 || code == 202;
}

// Progress of the current call. kFarRinging and kAnswered count as a call in progress, and kEnded
// on an incoming call makes upLoadCallInfo give up its channel.
enum CallStatus : int32_t {
    kIdle = 0,
    kEnded = 1,
    kFarRinging = 11,
    kAnswered = 12
};

// Copies a whole format list, so the engine buffer must be at least as large as the report's.
void copy_formats(voip_format_list& out, const char* engine)
{
    TelEngine::Lock lock(Engine::settingsMutex());
    memcpy(out, engine, sizeof out);
    for (auto& name : out)
        name[VOIP_FORMAT_NAME_SIZE - 1] = 0;
}

// Called after the formats were reported, so the next call does not show those of this one.
void zero_formats(char* engine, size_t size)
{
    TelEngine::Lock lock(Engine::settingsMutex());
    memset(engine, 0, size);
}

} // namespace

// Places an outgoing call. It blocks while the previous call winds down, resets the per-call state
// and issues the command last, because the engine's reports about the new call read that state.
void ZarqDoorClient::startcall(const void* call)
{
    if (!call)
        return;
    const auto* info = static_cast<const voip_call_info*>(call);
    ZarqDoorWindows wnd("startcall");
    wnd.protocol = "sip";
    wnd.host = info->sipServerDomain;
    wnd.port = String(info->sipServerPort);
    // Without an authentication name the login number serves as the user name.
    wnd.userName = info->authName[0] ? info->authName : info->loginNum;
    wnd.accountNumber = info->loginNum;
    wnd.callto = info->remoteNum;
    wnd.password = info->passWord;
    wnd.description = info->displayName;
    wnd.voipCall = info->VOIPCallType;
    Debug(kFacility, 10, "new call cmd is_VOIP_call:%d", int(info->VOIPCallType));
    Debug(kFacility, 1, "new call cmd : host:%s user:%s localNum:%s callTo:%s", info->sipServerDomain,
          wnd.userName.c_str(), info->loginNum, info->remoteNum);

    // The previous call's source ends when it sees the running count at 0.
    for (int waited = 0; getDspSourceRunning() > 0;) {
        TelEngine::Thread::sleep(1);
        // Setting the count to 0 is the request to stop. The sleep after it gives the source time
        // to notice, and the loop tests the count again in case it went up in the meantime.
        setDspSourceRunning(0);
        TelEngine::Thread::sleep(1);
        if (++waited == kPreviousCallWaitS) {
            Debug(kFacility, 1, "waiting for last channel end timeout");
            // A source that does not stop does not prevent the call; the wait below, for the call
            // itself, does.
            break;
        }
        Debug(kFacility, 1, "waiting for last channel end %d", waited);
    }
    // The previous call itself must have ended.
    for (int waited = 0;;) {
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            // m_callTo holds the called number from here until the call is over, so an empty text
            // means that no call is left. The lock is dropped before each sleep so the engine's
            // thread can empty it.
            if (m_callTo.null())
                break;
        }
        TelEngine::Thread::sleep(1);
        if (++waited == kPreviousCallWaitS) {
            Debug(kFacility, 1, "waiting for last call end timeout");
            Debug(kFacility, 1, "there is no call ID !!!!!!");
            return;
        }
        Debug(kFacility, 1, "waiting for last call end %d", waited);
    }

    {
        TelEngine::Lock lock(Engine::settingsMutex());
        Engine::s_res_sdp_info = info->contentInfo;
        // strnlen bounds the name because a format that fills its field has no closing zero. The
        // first entry of each list is the one used.
        Engine::s_audio_format = String(info->audioType[0], int(strnlen(info->audioType[0], VOIP_FORMAT_NAME_SIZE)));
        Engine::s_video_format = String(info->videoType[0], int(strnlen(info->videoType[0], VOIP_FORMAT_NAME_SIZE)));
    }
    m_streamType = info->streamType;
    Engine::s_audioPort = info->audioPort;
    Engine::s_videoPort = info->videoPort;
    m_videoDecode = info->videoDec;
    m_audioDecode = info->audioDec;
    Debug(kFacility, 1, "start call audio:%d video:%d", info->audioDec, info->videoDec);

    // The senders belonged to the previous call; until new ones are set, getstunInfo answers -4
    // for audio and video.
    m_audioSender = nullptr;
    m_videoSender = nullptr;
    m_callStatus = kIdle;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        // Marks the line as busy: callInProgress reads it, and the next startcall waits until it
        // is empty.
        m_callTo = info->remoteNum;
        m_curNumber = info->loginNum;
        m_curPort = String(info->sipServerPort);
    }
    Debug(kFacility, 1, "set callTo!");
    m_ringing = false;
    m_answered = false;
    m_answeredHere = false;
    m_callStart = 1;
    // Lets getstunInfo work for this call; onHold, onDestroyed and a Failed report take it back.
    m_callPending = true;
    Engine::s_answer_start_rtp = 0;
    Debug(kFacility, 1, "start call !!!!!! media:v:%.16s a:%.16s sdplen:%d is_VOIP_call %d", info->videoType[0],
          info->audioType[0], int(strnlen(info->contentInfo, sizeof info->contentInfo)), int(info->VOIPCallType));
    action(&wnd, "call");
}

// Answers the call that decideIncoming accepted earlier. Does nothing when no call was accepted or
// its channel no longer exists.
void ZarqDoorClient::answer(const void* call)
{
    if (!call)
        return;
    const auto* info = static_cast<const voip_call_info*>(call);
    Debug(kFacility, 1, " ZarqDoorClient::answer !!!!!");
    String accepted;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        accepted = m_acceptedId;
    }
    TelEngine::ClientDriver* driver = TelEngine::ClientDriver::s_driver;
    // Looked up by id instead of keeping a pointer, as the channel may have ended since it was
    // accepted. A channel that is found comes with a reference, which the deref at the end gives
    // back.
    ClientChannel* chan = driver && !accepted.null() ? driver->findChan(accepted) : nullptr;
    if (!chan) {
        Debug(kFacility, 1, "cant find any chan!!!!");
        return;
    }
    {
        TelEngine::Lock lock(Engine::settingsMutex());
        // The session description, ports and decode flags must be set before callAnswer, which
        // sends the reply.
        Engine::s_res_sdp_info = info->contentInfo;
        Engine::s_res_sdp_type = info->contentType;
    }
    m_streamType = info->streamType;
    m_videoDecode = info->videoDec;
    m_audioDecode = info->audioDec;
    // Makes onHold report an end only once the engine has flagged the channel as disconnected.
    m_answeredHere = true;
    // The call's media starts with this answer: its end is an answered call's end.
    m_answered = true;
    Engine::s_answer_start_rtp = 0;
    Debug(kFacility, 1, "start answer audio:%d video:%d", info->audioDec, info->videoDec);
    Engine::s_audioPort = info->audioPort;
    Engine::s_videoPort = info->videoPort;
    chan->callAnswer(true);
    chan->deref();
}

// Ends both the active channel and the accepted incoming one, since the call to end may be either.
// The status code is sent as both reason and error text.
void ZarqDoorClient::hangup(const void* call)
{
    if (!call)
        return;
    const auto* info = static_cast<const voip_call_info*>(call);
    Debug(kFacility, 1, "hangup cmd host:%s user:%s callTo:%s", info->sipServerDomain, info->loginNum, info->remoteNum);
    ZarqDoorWindows wnd("hungup");
    String reason(info->sipStatusCode);
    // Marked first: the end this asks for is reported from the engine's
    // thread, which may get there before the termination returns.
    m_hangUp = true;
    callTerminate(activeChannel(), reason, reason);
    String accepted;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        accepted = m_acceptedId;
    }
    callTerminate(accepted, reason, reason);
}

// Sends one call report. withReply says whether an answer is waited for; with a null res the
// answer is read into a local and dropped.
void ZarqDoorClient::sendCallReport(voip_call_status& report, bool withReply, voip_call_res* res)
{
    voip_call_res local;
    memset(&local, 0, sizeof local);
    voip_call_res* reply = res ? res : &local;
    // A failed exchange zeroes the caller's reply, so half-filled data is never acted on. A status
    // code of 0 then leads to a refusal.
    if (voipSentTpapiData(VOIP_REPORT_CALL_STATUS, &report, withReply ? reply : nullptr) != 0 && res)
        memset(res, 0, sizeof *res);
}

// Must run before m_callTo is emptied, or the report would lack the far number. A port text that
// is not a number gives 0.
void ZarqDoorClient::fillEndReport(voip_call_status& report)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    strlcpy(report.sipServerDomain, m_curHost.c_str(), sizeof report.sipServerDomain);
    strlcpy(report.remoteNum, m_callTo.c_str(), sizeof report.remoteNum);
    strlcpy(report.loginNum, m_curNumber.c_str(), sizeof report.loginNum);
    report.sipServerPort = m_curPort.toInteger(0);
}

// Remembers an incoming channel until its call is over.
void ZarqDoorClient::keepChannel(ClientChannel* chan)
{
    std::lock_guard<std::mutex> lock(m_chanMutex);
    // One entry per channel, because each entry leads to exactly one deref; a second would drop a
    // reference that is not held.
    if (std::find(m_held.begin(), m_held.end(), chan) == m_held.end())
        m_held.push_back(chan);
}

// The reference is handed to the timer thread: the channel may be in the
// middle of the update that ends it, and the last release destroys it.
void ZarqDoorClient::releaseChannel(const String& chanId)
{
    std::lock_guard<std::mutex> lock(m_chanMutex);
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if ((*it)->id() == chanId) {
            m_toRelease.push_back(*it);
            m_held.erase(it);
            return;
        }
    }
}

void ZarqDoorClient::releaseEndedChannels()
{
    std::vector<ClientChannel*> ended;
    {
        std::lock_guard<std::mutex> lock(m_chanMutex);
        // The list is swapped out and the references dropped after unlocking, because destroying a
        // channel runs engine code that could come back to a method taking m_chanMutex.
        ended.swap(m_toRelease);
    }
    for (ClientChannel* chan : ended)
        chan->deref();
}

// Carries out the main application's decision: 180 lets the call ring until answer() is called,
// 200 and 202 answer it now, and anything else refuses it.
void ZarqDoorClient::decideIncoming(ClientChannel* chan, const String& chanId, const voip_call_res& res)
{
    int code = res.sipStatusCode;
    if (code == 180) {
        Debug(kFacility, 1, "send 180 audio:%d video:%d", res.audioDec, res.videoDec);
        Engine::s_answer_start_rtp = 0;
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            // answer() and hangup() find the call through this id.
            m_acceptedId = chanId;
        }
        m_answeredHere = false;
        chan->setActive(true, true);
        return;
    }
    if (code == 200 || code == 202) {
        Debug(kFacility, 1, code == 200 ? "rcv 200 dec a:%d v:%d" : "rcv 202 dec a:%d v:%d", res.audioDec,
              res.videoDec);
        // Set for 200 and 202 alike, so a later end counts as the end of an answered call. Only
        // 200 also sets m_answeredHere, which changes how onHold treats that end.
        m_answered = true;
        if (code == 200)
            m_answeredHere = true;
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            // Stored before callAnswer, so a hang-up that arrives while the call is being answered
            // can already find it.
            m_acceptedId = chanId;
        }
        Engine::s_answer_start_rtp = 1;
        chan->setMedia(true, false);
        chan->callAnswer(true);
        return;
    }
    refuseIncoming(chanId, code);
    m_audioDecode = 1;
    Engine::s_audioActionType = 3;
    Engine::s_isSendRing = false;
}

// No decision (a failed exchange) refuses the call as unavailable.
void ZarqDoorClient::refuseIncoming(const String& chanId, int code)
{
    // A zeroed reply has code 0 and becomes 480, while a 486 from the main application is passed
    // on as 486.
    String text(code > 0 ? code : kNoDecisionCode);
    Debug(kFacility, 1, "called rej ID %s", chanId.c_str());
    TelEngine::Message* drop = new TelEngine::Message("call.drop");
    drop->addParam("id", chanId);
    drop->addParam("error", text);
    drop->addParam("reason", text);
    // Set before the message is queued: together with m_offeredId it makes upLoadCallInfo ignore
    // the further reports of this call.
    m_refused = true;
    Engine::enqueue(drop);
}

// A call placed, ringing at the far end or answered.
bool ZarqDoorClient::callInProgress() const
{
    if (m_callStatus == kFarRinging || m_callStatus == kAnswered)
        return true;
    std::lock_guard<std::mutex> lock(m_textMutex);
    return !m_callTo.null();
}

// The main application's reply takes the offered call: it rings or is answered.
void ZarqDoorClient::takeIncoming(ClientChannel* chan, const String& chanId, const voip_call_res& res, bool duringCall)
{
    if (duringCall) {
        resetCallState();
        Engine::s_chanIsDiscon = 0;
    }
    {
        TelEngine::Lock lock(Engine::settingsMutex());
        // The reply's arrays may be filled to the last byte, hence the bounded lengths.
        Engine::s_res_sdp_info = String(res.contentInfo, int(strnlen(res.contentInfo, sizeof res.contentInfo)));
        Engine::s_res_sdp_type = String(res.contentType, int(strnlen(res.contentType, sizeof res.contentType)));
    }
    Engine::s_audioPort = res.audioPort;
    Engine::s_videoPort = res.videoPort;
    m_streamType = res.streamType;
    m_videoDecode = res.videoDec;
    m_audioDecode = res.audioDec;
    // Cleared before the decision, which sets it again if the call is answered at once.
    m_answered = false;
    decideIncoming(chan, chanId, res);
}

void ZarqDoorClient::resetCallState()
{
    {
        TelEngine::Lock lock(Engine::settingsMutex());
        Engine::s_sdpIp.clear();
        Engine::s_version.clear();
    }
    Engine::s_isSendRing = true;
    // -1 means no type is pending; onAnswered takes the value and puts -1 back.
    Engine::s_reportType = -1;
    m_callStatus = kIdle;
    m_hangUp = false;
    m_refused = false;
}

// The steps an end of a call takes: decoding off, the call over, callTo
// emptied, then the report. A call the main application hung up itself is
// not reported back to it.
void ZarqDoorClient::endCall(voip_call_status& report, voip_call_req reqType, bool unlessHungUp)
{
    m_videoDecode = 0;
    m_audioDecode = 0;
    report.reqType = reqType;
    m_callStatus = kEnded;
    // The call is already marked as ended here, but m_callTo keeps its number until onDestroyed
    // empties it, so a new startcall waits for the channel to go.
    if (unlessHungUp && m_hangUp)
        return;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        // This is what lets a waiting startcall go on. It comes before the report, because the
        // main application may place its next call on receiving it.
        m_callTo.clear();
    }
    Debug(kFacility, 1, "clear callTo!");
    sendCallReport(report, true);
}

// Sorts an end into ended or failed early. Code 200 means the channel gave no error, and after an
// answer any code counts as a normal end. A "busy-486" before the answer is reported as failed
// early.
void ZarqDoorClient::onHold(voip_call_status& report, ClientChannel* chan, int code)
{
    if (code == 200 || m_answered) {
        if (!m_answeredHere) {
            Debug(kFacility, 1, "OnHold3 %d", code);
            endCall(report, VOIP_CALL_ENDED, true);
        } else {
            Debug(kFacility, 1, "isWatchAnswer!");
            if (chan) {
                // A call answered here reports its end only when the engine has marked the channel
                // as disconnected.
                if (Engine::s_chanIsDiscon == 1) {
                    Debug(kFacility, 1, "OnHoldW %d", code);
                    endCall(report, VOIP_CALL_ENDED, true);
                }
                if (chan->isIncoming()) {
                    // With this status upLoadCallInfo releases the incoming channel after the
                    // switch, and onDestroyed sends no second report.
                    m_callStatus = kEnded;
                    Debug(kFacility, 1, "clear caller info!");
                }
            }
        }
    } else if (!(m_answeredHere && Engine::s_chanIsDiscon != 1)) {
        Debug(kFacility, 1, m_answeredHere ? "OnHoldA %d" : "OnHold2 %d", code);
        endCall(report, VOIP_CALL_FAILED_EARLY, true);
    }
    // Reset whichever branch ran, so that these flags do not affect the next call.
    m_hangUp = false;
    m_answeredHere = false;
    m_callPending = false;
}

// What every call report holds: the parties, the server, the status code
// the channel's end reason gives, the far end's media address and version.
void ZarqDoorClient::fillCallReport(voip_call_status& report, TelEngine::Message& msg, ClientChannel* chan)
{
    report.responseType = -1;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        Debug(kFacility, 1, "ZarqDoorClient::upLoadCallInfo callStatus:%s host:%s callTo:%s", msg["notify"].c_str(),
              m_curHost.c_str(), m_callTo.c_str());
        // A first guess from the client's own texts; where a channel exists, its data below
        // replaces it.
        if (!m_curHost.null() && !m_callTo.null()) {
            strlcpy(report.sipServerDomain, m_curHost.c_str(), sizeof report.sipServerDomain);
            strlcpy(report.remoteNum, m_callTo.c_str(), sizeof report.remoteNum);
        }
    }
    // Stands for no error: a channel without an end reason keeps it, and onHold and the Rejected
    // case test for it.
    report.sipStatusCode = 200;
    door_dump_params("ZarqDoorClient msg", 10, "para:%s val:%s", msg);
    if (chan) {
        strlcpy(report.remoteNum, chan->party().c_str(), sizeof report.remoteNum);
        const TelEngine::NamedList& params = chan->clientParams();
        if (!params["account"].null()) {
            // "sip:101@door:5060" gives number, host and port. sscanf writes only the parts it
            // matches, so the values set earlier stay for the others.
            sscanf(params["account"].c_str(), "sip:%67[^@]@%67[^:]:%d", report.loginNum, report.sipServerDomain,
                   &report.sipServerPort);
        } else {
            // Without an account, as when the far end calls the station directly, the server is
            // read from the address and the number from the called party.
            sscanf(params["address"].c_str(), "%67[^:]:%d", report.sipServerDomain, &report.sipServerPort);
            sscanf(params["called"].c_str(), "%67s", report.loginNum);
        }
        door_dump_params("ZarqDoorClient chan", 9, "para:%s val:%s", params);
        const String& reason = chan->reason();
        if (!reason.null())
            report.sipStatusCode = reasonCode(reason);
    }
    TelEngine::Lock lock(Engine::settingsMutex());
    strlcpy(report.sdpIp, Engine::s_sdpIp.c_str(), sizeof report.sdpIp);
    strlcpy(report.version, Engine::s_version.c_str(), sizeof report.version);
}

// The SIP status of a call's end reason ("busy-486"; "noconn" before any
// ringing is 404; "Cancelled" 487).
int ZarqDoorClient::reasonCode(const String& reason) const
{
    // "busy-486" gives 486, and a reason without a dash and number gives 0. "noconn-408" gives 404
    // before any ringing and 408 after it.
    Debug(kFacility, 1, "call reason: %s", reason.c_str());
    int status = 0;
    char text[32] = {0};
    int code = 0;
    sscanf(reason.c_str(), "%31[^-]-%d", text, &code);
    if (reason.startsWith("noconn") && !m_ringing) {
        Debug(kFacility, 1, "call with noconn: %s", reason.c_str());
        status = 404;
    } else if (code != 0) {
        status = code;
    }
    // Tested last, so it overrides whatever was found above.
    if (reason == "Cancelled")
        status = 487;
    Debug(kFacility, 1, "call code: %d", status);
    return status;
}

// An incoming call is offered to the main application, whose reply lets it
// ring, answers or refuses it. A call arriving during another one leaves that
// call's state alone unless the main application takes the newcomer.
void ZarqDoorClient::onStartup(voip_call_status& report, ClientChannel* chan, const String& chanId)
{
    // Worked out before any reset, since resetCallState would put the status back to idle and hide
    // the call in progress.
    bool busy = chan && chan->isIncoming() && callInProgress();
    if (busy)
        m_refused = false;
    else
        resetCallState();
    if (chan && chan->isIncoming()) {
        // Held before the offer goes out, so the channel cannot vanish while the main application
        // decides.
        keepChannel(chan);
        chan->noticed();
        if (!busy)
            Engine::s_chanIsDiscon = 0;
        copy_formats(report.videoType, Engine::calledVideoType);
        copy_formats(report.audioType, Engine::calledAudioType);
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            // Set before the offer, as refuseIncoming relies on it to have this call's later
            // reports ignored.
            m_offeredId = chanId;
        }
        Debug(kFacility, 1, "video Type:%.16s %p id:%s", report.videoType[0], static_cast<void*>(chan), chanId.c_str());
        report.reqType = VOIP_CALL_OFFERED;
        voip_call_res res;
        memset(&res, 0, sizeof res);
        sendCallReport(report, true, &res);
        // While busy, a refusal goes straight out and leaves the running call's ports, decode
        // flags and texts alone. When idle, a refusal also passes through takeIncoming.
        if (busy && !accepts_incoming(res.sipStatusCode))
            refuseIncoming(chanId, res.sipStatusCode);
        else
            takeIncoming(chan, chanId, res, busy);
        zero_formats(Engine::calledVideoType, sizeof Engine::calledVideoType);
        zero_formats(Engine::calledAudioType, sizeof Engine::calledAudioType);
    }
    Debug(kFacility, 1, "call Start UP!!!");
}

// The channel is gone: an answered call is reported ended with the call's
// own host, number and port.
void ZarqDoorClient::onDestroyed(voip_call_status& report)
{
    m_hangUp = false;
    m_callPending = false;
    m_ringing = false;
    // Still kAnswered means that no end was reported yet, since endCall would have set kEnded.
    // This keeps the main application from getting two end reports.
    if (m_callStatus == kAnswered) {
        m_callStatus = kEnded;
        report.reqType = VOIP_CALL_ENDED;
        // Has to come before m_callTo is cleared below, as it copies the number from there.
        fillEndReport(report);
        sendCallReport(report, false);
    }
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_callTo.clear();
    }
    Debug(kFacility, 1, "clear callTo!");
    m_videoDecode = 0;
    m_audioDecode = 0;
    m_callStatus = kEnded;
    Debug(kFacility, 1, "Destroyed Clean UP!!!");
}

// The far end rings (an outgoing call): its formats go to the main application.
void ZarqDoorClient::onFarRinging(voip_call_status& report)
{
    m_callStatus = kFarRinging;
    // Copied before reportFarEnd, which zeroes the engine's lists once the report is sent.
    copy_formats(report.videoType, Engine::callerVideoType);
    copy_formats(report.audioType, Engine::callerAudioType);
    report.reqType = VOIP_CALL_FAR_RINGING;
    // From now on reasonCode no longer turns a "noconn" reason into 404.
    m_ringing = true;
    reportFarEnd(report, "receive 180 audio:%d video:%d");
}

// A report of the far end's formats; the reply gives the audio decoding.
void ZarqDoorClient::reportFarEnd(voip_call_status& report, const char* logText)
{
    voip_call_res res;
    memset(&res, 0, sizeof res);
    sendCallReport(report, true, &res);
    m_audioDecode = res.audioDec;
    Debug(kFacility, 1, logText, res.audioDec, res.videoDec);
    zero_formats(Engine::callerVideoType, sizeof Engine::callerVideoType);
    zero_formats(Engine::callerAudioType, sizeof Engine::callerAudioType);
}

// The call is answered: the far end's answer to an outgoing call is reported
// with its formats; an incoming one answered here is only noted.
void ZarqDoorClient::onAnswered(voip_call_status& report, ClientChannel* chan)
{
    if (chan && !chan->isIncoming()) {
        m_callStatus = kAnswered;
        m_answered = true;
        report.reqType = VOIP_CALL_FAR_ANSWERED;
        // Reads and resets in one atomic step, so a type is reported once and one set by the
        // engine at that moment is not lost. Without one, responseType keeps the -1 from
        // fillCallReport.
        int type = Engine::s_reportType.exchange(-1);
        if (type != -1)
            report.responseType = type;
        copy_formats(report.videoType, Engine::callerVideoType);
        copy_formats(report.audioType, Engine::callerAudioType);
        reportFarEnd(report, "answer 200 audio:%d video:%d");
    } else if (chan) {
        // Nothing is sent, but the status makes onDestroyed report the end if nothing did so
        // before.
        m_callStatus = kAnswered;
        Debug(kFacility, 1, "called line answer info");
    }
    TelEngine::Lock lock(Engine::settingsMutex());
    // fillCallReport has already copied both into this report; clearing them keeps them out of
    // later ones.
    Engine::s_sdpIp.clear();
    Engine::s_version.clear();
}

// Entry point for the engine's channel updates. It fills a report, drops updates of a refused
// call, hands the rest to the handler for that notification, and finally releases an incoming
// channel whose call is over.
void ZarqDoorClient::upLoadCallInfo(TelEngine::Message& msg)
{
    voip_call_status report;
    memset(&report, 0, sizeof report);
    // May be null when the message carries no channel; the handlers that receive it test for that.
    auto* chan = static_cast<ClientChannel*>(msg.userObject("ClientChannel"));
    String chanId = msg["chanid"];
    fillCallReport(report, msg, chan);
    int n = TelEngine::lookup(msg["notify"].c_str(), ClientChannel::s_notification, kUnknownNotification);
    bool ignored;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        // The id is compared too, so that refusing a second caller does not silence the reports of
        // the call still running.
        ignored = m_refused && chanId == m_offeredId;
    }
    if (ignored) {
        Debug(kFacility, 1, "WatchHungUp no need solve %s!!!!!!", chanId.c_str());
        // The refused call's end: the client's reference goes now.
        if (n == ClientChannel::OnHold || n == ClientChannel::Rejected)
            releaseChannel(chanId);
        return;
    }

    switch (n) {
    case ClientChannel::Startup: onStartup(report, chan, chanId); break;
    case ClientChannel::Destroyed: onDestroyed(report); break;
    case ClientChannel::OnHold:
        Debug(kFacility, 1, "OnHold1 %d", report.sipStatusCode);
        onHold(report, chan, report.sipStatusCode);
        break;
    case ClientChannel::Rejected:
        // A rejection whose code is still 200 carries no error and is not reported as a failure.
        if (report.sipStatusCode != 200)
            endCall(report, VOIP_CALL_FAILED, false);
        break;
    case ClientChannel::Failed:
        m_callPending = false;
        // Passing false sends the report even if the main application had asked for the hang-up.
        endCall(report, VOIP_CALL_FAILED_EARLY, false);
        break;
    case ClientChannel::Ringing: onFarRinging(report); break;
    case ClientChannel::Answered: onAnswered(report, chan); break;
    default: break;
    }
    TelEngine::Output("call status %d notify %d", int(m_callStatus), n);
    // Checked after the switch because the handlers set kEnded. The release is only queued here;
    // releaseEndedChannels drops the reference later, when this update no longer uses the channel.
    if (chan && chan->isIncoming() && m_callStatus == kEnded) {
        TelEngine::Output("incoming call %s over: its reference is released", chanId.c_str());
        releaseChannel(chanId);
    }
}
