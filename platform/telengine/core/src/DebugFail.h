// Whether a DebugFail line ends the process (internal).
#pragma once

namespace TelEngine {
void setDebugFailAbort(bool abortOnFail);
} // namespace TelEngine
