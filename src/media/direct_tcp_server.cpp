#include "media/direct_tcp_server.h"

#include <QAbstractSocket>

namespace quenvar {

QAbstractSocket *DirectTcpServer::takeConnection()
{
    return _accepted.isEmpty() ? nullptr : _accepted.takeFirst();
}

void DirectTcpServer::incomingConnection(qintptr descriptor)
{
    // A plain QAbstractSocket is unbuffered (QTcpSocket would add its buffers); Unbuffered also keeps
    // QIODevice from reading ahead into a buffer of its own.
    auto *socket = new QAbstractSocket(QAbstractSocket::TcpSocket, this);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        // Only when the system cannot describe a socket it has just accepted; QTcpServer then leaves
        // the descriptor open too, as Qt offers no way to close it.
        delete socket;
        return;
    }
    _accepted.append(socket);
}

} // namespace quenvar
