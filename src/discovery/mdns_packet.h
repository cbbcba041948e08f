#pragma once
// Multicast DNS messages: the records the client keeps and the one question it sends. The DNS wire
// format is read and written by ldns; these functions only map its values to ours.
#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace quenvar {

// The record types discovery reads; others are dropped when a message is read.
enum class MdnsType : quint16 { A = 1, PTR = 12, TXT = 16, SRV = 33 };

// Domain names are text: labels decoded as UTF-8 (malformed bytes become U+FFFD), joined by ".",
// without the trailing dot; a "." or "\" inside a label is written "\." or "\\" (RFC 6763 4.3).
struct MdnsRecord {
    MdnsType type = MdnsType::A;
    QString name;
    quint32 ttl = 0;         // seconds; 0 withdraws the record ("goodbye")
    bool cacheFlush = false; // the sender owns every record of this name and type (RFC 6762 10.2)

    QString target;          // PTR: the name pointed to; SRV: the target host
    quint16 priority = 0;    // SRV
    quint16 weight = 0;      // SRV
    quint16 port = 0;        // SRV
    QHostAddress address;    // A
    QList<QByteArray> strings; // TXT: the character-strings, in order, as sent

    // The host that sent it, as the datagram's source said (not part of the wire form nor of the
    // record's identity): set by the client, null for records that did not come off a socket.
    QHostAddress sender;

    // Same type, name and data; the TTL and the cache-flush bit are not part of a record's identity.
    bool sameRecord(const MdnsRecord &other) const;
    // The data that tells this record apart from others of its name and type, as one text (names
    // folded); equal for two records exactly when sameRecord holds between them.
    QString identity() const;
};

// The class-IN PTR, SRV, A and TXT records of the answer and additional sections of a multicast DNS
// response, in message order. Anything else (a query, a non-zero opcode or response code, bytes that
// are not a DNS message) gives no records. Pure: any bytes may come in.
QList<MdnsRecord> decodeMdnsResponse(QByteArrayView datagram);

// A query with one question: id 0, no flags, class IN with the unicast-response bit clear, so
// responders answer by multicast. Empty when the name cannot be written as a domain name.
//
// `knownAnswers` go into the answer section, in order, each with its `ttl` (the time it has left),
// so responders leave out what this side already holds (RFC 6762 7.1); as many as fit in
// `maxBytes` are written, the rest left out, and one that cannot be written is skipped.
QByteArray encodeMdnsQuestion(MdnsType type, const QString &name, const QList<MdnsRecord> &knownAnswers = {},
                              qsizetype maxBytes = 1472);

// The form names are compared in: DNS names match case-insensitively (ASCII letters only).
QString foldedName(const QString &name);

} // namespace quenvar
