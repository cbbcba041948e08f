#pragma once
// A phone as the window's tests need it: a device record to announce, and a control server on
// loopback that counts connections and keeps the messages it received.
#include "protocol/device_info.h"

#include <QHostAddress>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>
#include <vector>

namespace quenvar::test {

inline DeviceInfo phoneInfo(const QString &id, const QString &name, quint16 controlPort = 8855)
{
    DeviceInfo info;
    info.deviceId = id;
    info.name = name;
    info.platform = QStringLiteral("android");
    info.ip = QStringLiteral("10.9.9.9"); // the announcing address wins over this
    info.controlPort = controlPort;
    info.status = DeviceStatus::ready;
    info.profile = StreamProfile{1920, 1080, 60, 8000};
    info.battery = 87.6;
    info.paired = true;
    return info;
}

class PhoneControlServer {
public:
    PhoneControlServer() : _server(QStringLiteral("phone"), QWebSocketServer::NonSecureMode)
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *socket = _server.nextPendingConnection()) {
                ++connections;
                _sockets.emplace_back(socket);
                QObject::connect(socket, &QWebSocket::textMessageReceived,
                                 [this](const QString &text) { messages.append(text); });
                QObject::connect(socket, &QWebSocket::disconnected, [this] { ++disconnections; });
            }
        });
    }
    quint16 port() const { return _server.serverPort(); }
    bool listening() const { return _server.isListening(); }
    int openConnections() const { return connections - disconnections; }

    int connections = 0;
    int disconnections = 0;
    QStringList messages;

private:
    QWebSocketServer _server;
    std::vector<std::unique_ptr<QWebSocket>> _sockets;
};

} // namespace quenvar::test
