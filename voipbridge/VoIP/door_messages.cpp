// The door client's SIP MESSAGEs: one sent at a time on the bus thread,
// waiting briefly for its final answer; incoming ones answered from the
// main application's reply.
#include "door_client.h"

#include "voip_json.h"
#include "voipbridge_global.h"

#include <telengine/Debug.h>
#include <telengine/Engine.h>
#include <telengine/Thread.h>

#include <string.h>

#include <cstdio>

using TelEngine::Debug;
using TelEngine::String;

namespace {

constexpr const char* kFacility = "ZarqDoorClient";
constexpr int kAnswerLooks = 501;

void copy_param(char* out, size_t size, const TelEngine::NamedList& msg, const char* name)
{
    if (const TelEngine::NamedString* p = msg.getParam(name))
        strlcpy(out, p->c_str(), size);
}

// Valid UTF-8 without control characters other than tab and line breaks.
bool is_text(const TelEngine::NamedString* value)
{
    if (!value)
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(value->c_str());
    const auto* end = p + value->length();
    while (p < end) {
        unsigned char c = *p++;
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
        if (c == 0x7f)
            return false;
        if (c < 0x80)
            continue;
        int more = c >= 0xc2 && c < 0xe0 ? 1 : (c >= 0xe0 && c < 0xf0 ? 2 : (c >= 0xf0 && c <= 0xf4 ? 3 : -1));
        if (more < 0 || end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xc0) != 0x80)
                return false;
        }
    }
    return true;
}

} // namespace

void ZarqDoorClient::sendMessage(const void* message, void* answerOut)
{
    if (!message)
        return;
    const auto* info = static_cast<const voip_msg_info*>(message);
    Debug(kFacility, 1, "starting sent Msg!");
    String line("sip:");
    line << info->loginNum << "@" << info->sipServerDomain << ":" << info->sipServerPort;
    String target("sip:");
    target << info->remoteNum << "@" << info->sipServerDomain << ":" << info->sipServerPort;
    // One MESSAGE at a time: a second sender waits for the first's answer.
    std::lock_guard<std::mutex> sending(m_msgMutex);
    m_msgRetry = false;
    uint32_t tag = m_msgTag.fetch_add(1) + 1;
    TelEngine::Message* msg = buildMessage("msg.execute", line);
    if (info->contentType[0])
        msg->setParam("xsip_type", info->contentType);
    msg->setParam("line", line);
    msg->setParam("callto", String("sip/") + target);
    msg->setParam("uri", target);
    msg->setParam("user", info->loginNum);
    msg->setParam("authname", info->authName);
    msg->setParam("password", info->passWord);
    msg->setParam("xsip_body", info->contentInfo);
    msg->setParam("msgtag", String(tag));
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        msg->setParam("mCall-ID", m_lastCallId);
    }
    TelEngine::Engine::enqueue(msg);

    int code = 0;
    for (int look = 0; look < kAnswerLooks && !(code = m_msgCode.load(std::memory_order_acquire)); ++look)
        TelEngine::Thread::msleep(1);
    // The answer of this send only: later answers of its tag are not taken.
    m_msgTag.fetch_add(1);
    voip_msg_answer result;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        result = m_msgAnswer;
        memset(&m_msgAnswer, 0, sizeof m_msgAnswer);
        m_msgCode.store(0, std::memory_order_relaxed);
    }
    result.sipStatusCode = code;
    if (code) {
        result.status = 0;
    } else {
        Debug(kFacility, 0, "rcv msg status Fail!!!");
        memset(&result, 0, sizeof result);
        result.status = -1;
    }
    Debug(kFacility, 1, "return code %d", code);
    if (answerOut)
        memcpy(answerOut, &result, sizeof result);
    else
        Debug(kFacility, 0, "no out space!!!");
}

int ZarqDoorClient::solveMessage(TelEngine::Message& msg, char* body, int bodyLen, char* type, int typeLen,
                                 int* codeOut)
{
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_lastCallId = msg["Call-ID"];
    }
    int code = msg.getIntValue("code", 0);
    if (code != 0) {
        Debug(kFacility, 1, "solveMessage return code %d", code);
        if (code <= 199)
            return 0;
        if (msg["msgtag"] != String(m_msgTag.load())) {
            Debug(kFacility, 1, "answer %d of an earlier MESSAGE ignored", code);
            return 0;
        }
        // A registrar's 401 and a proxy's 407 are both challenges the engine
        // answers once with credentials; the answer to that repeat is final.
        if ((code == 401 || code == 407) && !m_msgRetry.exchange(true))
            return 0;
        voip_msg_answer answer;
        memset(&answer, 0, sizeof answer);
        const char* to = msg.getValue("to", "");
        if (sscanf(to, "%*[^<]<sip:%67[^@]@%67[^>]", answer.remoteNum, answer.sipServerDomain) < 2) {
            memset(&answer, 0, sizeof answer);
            sscanf(to, "<sip:%67[^@]@%67[^:]:%d", answer.remoteNum, answer.sipServerDomain, &answer.sipServerPort);
        }
        copy_param(answer.contentType, sizeof answer.contentType, msg, "xsip_type");
        copy_param(answer.contentInfo, sizeof answer.contentInfo, msg, "xsip_body");
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_msgAnswer = answer;
        m_msgCode.store(code, std::memory_order_release);
        return 0;
    }
    if (!body || !type || !codeOut) {
        Debug(kFacility, 10, "Param Error!!!!");
        return -1;
    }
    Debug(kFacility, 1, "String solve message.......");
    // A text longer than the report holds would reach the main application
    // cut short: it is refused as too large instead.
    if (strlen(msg.getValue("xsip_body", "")) >= sizeof(voip_msg_report::contentInfo)) {
        Debug(kFacility, 0, "message body too large for the report, refused");
        body[0] = type[0] = 0;
        *codeOut = 413;
        return 0;
    }
    voip_msg_report report;
    memset(&report, 0, sizeof report);
    sscanf(msg.getValue("to", ""), "<sip:%67[^@]@%67[^:]:%d", report.remoteNum, report.sipServerDomain,
           &report.sipServerPort);
    copy_param(report.contentType, sizeof report.contentType, msg, "xsip_type");
    // A body that is not text (a compressed notice, say) is reported by its
    // type alone: the report's text field cannot carry it.
    if (is_text(msg.getParam("xsip_body")))
        copy_param(report.contentInfo, sizeof report.contentInfo, msg, "xsip_body");
    voip_msg_res res;
    memset(&res, 0, sizeof res);
    if (voipSentTpapiData(VOIP_REPORT_MSG_INFO, &report, &res) != 0)
        memset(&res, 0, sizeof res);
    if (strnlen(res.contentInfo, sizeof res.contentInfo) + 1 > size_t(bodyLen)) {
        Debug(kFacility, 0, "respone space too small!!!!");
        return -1;
    }
    if (strnlen(res.contentType, sizeof res.contentType) + 1 > size_t(typeLen)) {
        Debug(kFacility, 0, "msgType space too small!!!!");
        return -1;
    }
    strlcpy(body, res.contentInfo, size_t(bodyLen));
    strlcpy(type, res.contentType, size_t(typeLen));
    *codeOut = res.sipStatusCode;
    door_dump_params(kFacility, 9, "para:%s val:%s", msg);
    return 0;
}
