#pragma once
// The broadcast probe and its replies.
//
//   probe  (desktop -> 255.255.255.255:8854 and each directed broadcast address, port 8854)
//          +------------------------------------------------+
//          | "QUENVAR_DISCOVER" : 16 ASCII bytes, nothing else |
//          +------------------------------------------------+
//   reply  (phone -> the probe's source port): one UTF-8 JSON object in the DeviceInfo form; the
//          datagram's source address takes the place of its "ip".
#include "platform/local_addresses.h"
#include "protocol/device_info.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QUdpSocket>
#include <memory>
#include <optional>

namespace quenvar {

class BroadcastDiscovery : public QObject {
    Q_OBJECT
public:
    // The port the phones listen on for the probe (their replies come back to our own port).
    static constexpr quint16 kPort = 8854;
    static QByteArray probe() { return QByteArrayLiteral("QUENVAR_DISCOVER"); }

    // The interfaces are asked for their broadcast addresses on every probe.
    explicit BroadcastDiscovery(std::shared_ptr<NetworkInterfaces> network, QObject *parent = nullptr);

    // Binds 0.0.0.0 on a port the system picks; throws std::runtime_error when it cannot.
    void open();
    void sendProbe(); // nothing while the socket is not bound; a failed send is not reported
    // The probe to one host of a directly connected network: the system learns that host's hardware
    // address on the way (a phone answers as to the broadcast one).
    void sendProbeTo(const QHostAddress &host);
    void close();
    quint16 localPort() const;
    // Where the probe goes (kPort unless set): tests that run side by side each talk to their own phones.
    void setProbePort(quint16 port) { _probePort = port; }

    // One reply datagram as a device, or none when it is not UTF-8 JSON of a valid DeviceInfo or
    // the source is not an IPv4 address. The source address, as dotted IPv4, replaces "ip".
    static std::optional<DeviceInfo> parseReply(const QByteArray &payload, const QHostAddress &source);

signals:
    void deviceAnnounced(const quenvar::DeviceInfo &info, const QString &address);

private:
    void readReplies();

    std::shared_ptr<NetworkInterfaces> m_network;
    QPointer<QUdpSocket> _discoverySocket; // child of this object; none until bound
    quint16 _probePort = kPort;
};

} // namespace quenvar
