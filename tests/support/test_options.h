#pragma once
// Controller options for tests that run side by side: never the app's usual ports, which another
// test (or the app itself) may hold.
#include "controller/desktop_controller.h"
#include "doubles/held_port.h"

namespace quenvar::test {

// The ports picked once per test process for frames and MJPEG readers: every controller the test
// makes takes the same ones, as the app takes its usual ones.
inline ControllerOptions appPortOptions()
{
    ControllerOptions options;
    options.framePort = appFramePort();
    options.previewHttpPort = appMjpegPort();
    // Discovery and mDNS of their own: probes and queries reach no other test's phones.
    static const quint16 discovery = heldPort(), mdns = heldPort();
    options.discoveryPort = discovery;
    options.mdnsPort = mdns;
    return options;
}

// A free port for the MJPEG server, the usual ones otherwise.
inline ControllerOptions freePreviewPortOptions()
{
    ControllerOptions options;
    options.previewHttpPort = freeTcpPort();
    return options;
}

} // namespace quenvar::test
