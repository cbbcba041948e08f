#pragma once
// A TCP server that hands out its connections as unbuffered sockets (a QAbstractSocket wrapping the
// accepted descriptor): a write goes straight to the kernel, and a read comes straight from it into
// the caller's memory. QTcpServer's own sockets keep a buffer on each side, which costs the camera
// path a copy of every frame it reads and two wake-ups of the event loop for every part it writes.
//
// What an unbuffered socket does differently, and its owner must handle:
// - The peer's close shows only to a read: read() returns -1 and the socket is then unconnected,
//   without a signal. So the owner reads whenever readyRead comes, until read() gives 0 (nothing
//   more for now) or -1 (gone).
// - A write the kernel does not take whole still returns its full size: Qt keeps a copy of the rest
//   and sends it when the socket can take it; bytesToWrite() counts it and bytesWritten follows.
#include <QList>
#include <QTcpServer>

class QAbstractSocket;

namespace quenvar {

class DirectTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

    // The oldest accepted connection not taken yet, or null. It is a child of this server until its
    // taker gives it another parent.
    QAbstractSocket *takeConnection();
    bool hasConnection() const { return !_accepted.isEmpty(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QList<QAbstractSocket *> _accepted;
};

} // namespace quenvar
