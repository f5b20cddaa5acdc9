// libFuzzer target: any datagram is parsed without fault, and what the
// stack writes for an accepted message is accepted again.
#include <cstdint>
#include <cstdlib>
#include <telengine/sip/sip.h>

using namespace TelEngine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SIPMessage* m = SIPMessage::fromParsing(nullptr, reinterpret_cast<const char*>(data), int(size));
    if (!m)
        return 0;
    for (ObjList* l = m->header.skipNull(); l; l = l->skipNext())
        static_cast<MimeHeaderLine*>(l->get())->params();
    if (m->body) {
        if (m->body->isSDP())
            static_cast<MimeSdpBody*>(m->body)->lines();
        m->body->getFirst("application/sdp");
    }
    SIPDialog dialog(*m);
    const DataBlock& wire = m->getBuffer();
    SIPMessage* again =
        SIPMessage::fromParsing(nullptr, reinterpret_cast<const char*>(wire.data()), int(wire.length()));
    if (!again)
        std::abort();
    again->deref();
    m->deref();
    return 0;
}
