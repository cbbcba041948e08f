#pragma once
// A port number that no other test of the run is given while this process lives. Tests run side by
// side in one network namespace (`ctest -j N`); a phone a test starts in the peer namespace, its
// discovery responder and its mDNS responders listen on ports the test hands them, and the test
// tells the app the same numbers. The number is held here, in the namespace every test runs in, by a
// TCP listener and a UDP socket on 127.0.0.1: the system then gives it to no other test asking for a
// free port. The UDP socket shares its address, so this process may still bind the port on 0.0.0.0
// (mDNS) while it is held; nothing sent to a broadcast or multicast address reaches a socket bound
// to 127.0.0.1.
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QUdpSocket>
#include <QtGlobal>
#include <list>
#include <memory>

namespace quenvar::test {

inline quint16 heldPort()
{
    struct Hold {
        QTcpServer tcp;
        QUdpSocket udp;
    };
    // Kept until the process ends (never destroyed: the system closes them after the application).
    static auto *held = new std::list<std::unique_ptr<Hold>>;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto hold = std::make_unique<Hold>();
        if (!hold->tcp.listen(QHostAddress::LocalHost, 0)) continue;
        const quint16 port = hold->tcp.serverPort();
        if (!hold->udp.bind(QHostAddress::LocalHost, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
            continue;
        held->push_back(std::move(hold));
        return port;
    }
    qFatal("no free port to hold");
}

// A port free now, for the code under test to listen on itself: the one the system picked for a
// listener just closed. Another test may be given it in the moment between; the system picks ports
// for listeners at random, which makes that rare.
inline quint16 freeTcpPort()
{
    // The system may give a port just closed to the next listener that asks: never hand out the
    // same one twice in this process (a test's frame port and MJPEG port could come out equal).
    static QSet<quint16> handedOut;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::AnyIPv4, 0)) continue;
        const quint16 port = probe.serverPort();
        if (handedOut.contains(port)) continue;
        handedOut.insert(port);
        return port;
    }
    qFatal("no free port");
}

// The ports the app under test listens on for frames and for MJPEG readers, picked once per test
// process: every controller the test makes takes the same ones, as the app takes its usual ones.
inline quint16 appFramePort()
{
    static const quint16 port = freeTcpPort();
    return port;
}
inline quint16 appMjpegPort()
{
    static const quint16 port = freeTcpPort();
    return port;
}

} // namespace quenvar::test
