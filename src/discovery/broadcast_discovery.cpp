#include "discovery/broadcast_discovery.h"

#include <QNetworkDatagram>
#include <QStringDecoder>
#include <stdexcept>

namespace quenvar {

BroadcastDiscovery::BroadcastDiscovery(std::shared_ptr<NetworkInterfaces> network, QObject *parent)
    : QObject(parent), m_network(std::move(network))
{
}

void BroadcastDiscovery::open()
{
    auto *socket = new QUdpSocket(this);
    // Qt enables SO_BROADCAST on every UDP socket it creates, so the probe may go to broadcast
    // addresses without a further option.
    if (!socket->bind(QHostAddress::AnyIPv4, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        const std::string why = socket->errorString().toStdString();
        delete socket;
        throw std::runtime_error(why);
    }
    _discoverySocket = socket;
    connect(socket, &QUdpSocket::readyRead, this, &BroadcastDiscovery::readReplies);
}

void BroadcastDiscovery::sendProbe()
{
    if (!_discoverySocket || _discoverySocket->state() != QAbstractSocket::BoundState) return;
    const QByteArray payload = probe();
    _discoverySocket->writeDatagram(payload, QHostAddress::Broadcast, _probePort);
    // With several adapters (Windows) the limited broadcast leaves through one of them only.
    if (!m_network) return;
    for (const QHostAddress &directed : m_network->broadcastAddresses())
        if (directed != QHostAddress(QHostAddress::Broadcast)) _discoverySocket->writeDatagram(payload, directed, _probePort);
}

void BroadcastDiscovery::sendProbeTo(const QHostAddress &host)
{
    if (!_discoverySocket || _discoverySocket->state() != QAbstractSocket::BoundState) return;
    _discoverySocket->writeDatagram(probe(), host, _probePort);
}

void BroadcastDiscovery::close()
{
    if (_discoverySocket) _discoverySocket->close();
}

quint16 BroadcastDiscovery::localPort() const { return _discoverySocket ? _discoverySocket->localPort() : 0; }

void BroadcastDiscovery::readReplies()
{
    // The socket may be closed by a receiver of the signal: check it on every round.
    while (_discoverySocket && _discoverySocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = _discoverySocket->receiveDatagram();
        if (!datagram.isValid()) return;
        if (auto info = parseReply(datagram.data(), datagram.senderAddress())) emit deviceAnnounced(*info, info->ip);
    }
}

std::optional<DeviceInfo> BroadcastDiscovery::parseReply(const QByteArray &payload, const QHostAddress &source)
{
    bool isIpv4 = false;
    const quint32 ipv4 = source.toIPv4Address(&isIpv4); // also unwraps ::ffff:a.b.c.d
    if (!isIpv4) return std::nullopt;

    // Stateless: a sequence cut off at the end of the datagram is an error, not kept for later.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(payload);
    if (utf8.hasError()) return std::nullopt;
    try {
        const Json json = parseJson(text.toUtf8());
        if (!json.is_object()) return std::nullopt;
        return DeviceInfo::fromJson(json).withIp(QHostAddress(ipv4).toString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace quenvar
