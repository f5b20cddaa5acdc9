// Engine message handlers of the door client: RTP set-up and received DTMF;
// the headless window's texts; parameter dumps without secrets.
#include "door_client.h"
#include "door_handlers.h"

#include "voip_json.h"
#include "voipbridge_global.h"

#include <telengine/ClientChannel.h>
#include <telengine/ClientDriver.h>
#include <telengine/Debug.h>

#include <string.h>

#include <cstdio>

using TelEngine::Debug;
using TelEngine::String;

namespace {

// Supplies the engine with account and call texts by name, and reacts to its RTP and DTMF
// messages. ChanHandler records the call direction on the client, while DTMFHandler builds a
// report from the message and the active channel and passes it to the main application. Both
// return false, so the message stays open to other handlers. The name test here serves both
// logging paths: a value whose name contains "password" or "passwd" is printed as asterisks,
// though getText still returns the real one.
bool is_secret(const String& name)
{
    return name.find("password") >= 0 || name.find("passwd") >= 0;
}

} // namespace

void door_dump_params(const char* facility, int level, const char* format, const TelEngine::NamedList& list)
{
    // Skips the walk through the list when this level would not be printed.
    if (!TelEngine::debugAt(level))
        return;
    for (unsigned i = 0; i < list.count(); ++i) {
        const TelEngine::NamedString* p = list.getParam(i);
        // The format must hold exactly two %s, the name first and the value second.
        if (p)
            Debug(facility, level, format, p->name().c_str(), is_secret(p->name()) ? "******" : p->c_str());
    }
}

bool ZarqDoorWindows::getText(const String& name, String& text)
{
    struct Entry {
        const char* name;
        String value;
    };
    String server(host);
    server << ":" << port;
    String account(protocol);
    account << ":" << userName << "@" << host << ":" << port;
    // Rebuilt on each call from the current fields, so a changed field shows at once. With
    // protocol sip, user 101, host gate and port 5060, server is "gate:5060" and account
    // "sip:101@gate:5060".
    const Entry entries[] = {
        {"acc_protocol", protocol},
        {"protocol", protocol},
        {"acc_username", accountNumber},
        {"def_username", accountNumber},
        {"acc_proto_sip_authname", userName},
        {"acc_proto_sip_server", server},
        {"acc_password", password},
        {"account", account},
        {"callto", callto},
        {"acc_proto_sip_interval", String(interval)},
        {"acc_proto_sip_intervalmode", String(intervalMode)},
        {"acc_proto_sip_description", description},
        {"is_VOIP_call", String(voipCall)},
    };
    for (const Entry& e : entries) {
        if (name != e.name)
            continue;
        text = e.value;
        Debug("ZarqDoorWindows", 10, "ZarqDoorWindows::getText name:%s text:%s", name.c_str(),
              is_secret(name) ? "******" : text.c_str());
        return true;
    }
    // An unknown name leaves text unchanged.
    return false;
}

bool ChanHandler::received(TelEngine::Message& msg)
{
    const String& status = msg["call_status"];
    // Only "outgoing" gives 0; any other status, a missing one included, gives 1.
    if (TelEngine::Client* client = TelEngine::Client::s_client)
        client->m_outgoingStatus = status == "outgoing" ? 0 : 1;
    Debug("ChanHandler", 9, "rcv stus:%s fmt:%s rip:%s rport:%s ", status.c_str(), msg["format"].c_str(),
          msg["remoteip"].c_str(), msg["remoteport"].c_str());
    return false;
}

bool DTMFHandler::received(TelEngine::Message& msg)
{
    const String& detected = msg["detected"];
    bool sipInfo = detected == "sipInfo";
    if (!sipInfo && detected != "rfc2833") {
        Debug("DTMFHandler", 0, "receive DTMF unknow detected\n");
        return false;
    }
    voip_dtmf_info info;
    // Fields not filled below stay zero or empty; with no active channel the digit is still
    // reported, without number or server.
    memset(&info, 0, sizeof info);
    const String& text = msg["text"];
    TelEngine::ClientDriver* driver = TelEngine::ClientDriver::s_driver;
    if (TelEngine::ClientChannel* chan = driver ? driver->findChan(driver->activeId()) : nullptr) {
        strlcpy(info.remoteNum, chan->party().c_str(), sizeof info.remoteNum);
        // findChan hands over a reference, so it is released here, after party() has been copied.
        chan->deref();
        if (sipInfo) {
            char user[64] = {0};
            // "sip:101@gate:5060" gives domain "gate" and port 5060; the user part is read only to
            // get past it. The other branch expects the same without "sip:" and user. If no port
            // follows, it stays 0.
            sscanf(msg["sipaddr"].c_str(), "sip:%63[^@]@%67[^:]:%d", user, info.sipServerDomain, &info.sipServerPort);
            Debug("DTMFHandler", 1, "addr:%s port:%d", info.sipServerDomain, info.sipServerPort);
        } else {
            sscanf(msg["sipaddr"].c_str(), "%67[^:]:%d", info.sipServerDomain, &info.sipServerPort);
        }
    }
    Debug("DTMFHandler", 1, sipInfo ? "receive SIPinfo all:%s info:%c\n" : "receive DTMF infoall:%s info:%c\n",
          text.c_str(), text.null() ? ' ' : text.c_str()[0]);
    if (!text.null()) {
        Debug("DTMFHandler", 9, "dtmf %s first %c", text.c_str(), text.c_str()[0]);
        // Only the first character is reported: "12" gives 49, the code of '1'. The cast keeps
        // bytes above 127 from turning negative.
        info.dtmfNum = static_cast<unsigned char>(text.c_str()[0]);
        voipSentTpapiData(VOIP_REPORT_DTMF_INFO, &info, nullptr);
    }
    door_dump_params("ZarqDoorClient", 9, "sipInfo para:%s val:%s", msg);
    return false;
}
