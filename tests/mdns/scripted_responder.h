#pragma once
// Plays the other hosts of the LAN at the multicast DNS level: hears every question sent to
// 224.0.0.251 on the LAN interface and the port it is given (the test's own, in place of 5353), and
// answers the ones it has a script for.
#include "discovery/mdns_packet.h"

#include <QHash>
#include <QNetworkInterface>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>

namespace quenvar::test {

// Which records of a response carry the cache-flush bit.
enum class Flush {
    unique, // every record but PTR, as a responder sets it on the records it owns
    none,
    all,    // PTR too, as no well-behaved responder does
};

// A response datagram. Each text is one record in zone-file form ("h.local. 120 IN A 10.0.0.1").
QByteArray mdnsResponse(const QStringList &answers, const QStringList &additionals = {}, Flush flush = Flush::unique);

class ScriptedResponder : public QObject {
    Q_OBJECT
public:
    struct Question {
        QString text;      // "PTR _quenvar._tcp.local"
        quint16 id = 0;
        quint16 flags = 0;
        quint16 qclass = 0; // with the unicast-response bit, if set
        QStringList known;  // the known answers it carried: "PTR <target> <ttl>", "A <address> <ttl>"
    };

    // `lan`: the interface to listen and answer on.
    ScriptedResponder(const QNetworkInterface &lan, quint16 port, QObject *parent = nullptr);
    bool listening() const { return _socket.state() == QAbstractSocket::BoundState; }

    // Every question for `type` and `name` is answered by these datagrams, `delayMs` later.
    void answer(MdnsType type, const QString &name, const QList<QByteArray> &datagrams, int delayMs = 20);
    void clearScript() { _script.clear(); }
    void send(const QByteArray &datagram);

    QList<Question> questions;
    QStringList asked() const; // the texts of `questions`, in order

private:
    void read();

    QNetworkInterface _lan;
    quint16 _port;
    QUdpSocket _socket;
    QHash<QString, std::pair<QList<QByteArray>, int>> _script;
};

} // namespace quenvar::test
