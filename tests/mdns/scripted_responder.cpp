/*
 * Turns zone-file text into DNS response datagrams with ldns, and answers multicast questions from
 * a script. Answers are stored under a type and a case-folded name; each incoming question is
 * logged, looked up under the same kind of key and answered by a timer, so replies need a running
 * event loop. When the bind fails, the constructor returns before it connects the read handler, so
 * listening() should be checked before a test relies on the responder.
 */
#include "scripted_responder.h"

#include <ldns/ldns.h>

#include <QNetworkDatagram>
#include <QTimer>
#include <QVariant>
#include <cstdlib>

namespace quenvar::test {

namespace {

QString typeText(ldns_rr_type type)
{
    switch (type) {
    case LDNS_RR_TYPE_A: return QStringLiteral("A");
    case LDNS_RR_TYPE_PTR: return QStringLiteral("PTR");
    case LDNS_RR_TYPE_SRV: return QStringLiteral("SRV");
    case LDNS_RR_TYPE_TXT: return QStringLiteral("TXT");
    default: return QString::number(int(type));
    }
}

// The cast needs MdnsType's values to be the DNS type numbers. Otherwise the keys stored by
// answer() would not match those read() builds from the wire.
QString typeText(MdnsType type) { return typeText(ldns_rr_type(type)); }

// A name or field as ldns writes it, without the final dot and with spaces as they are.
QString rdfText(const ldns_rdf *rdf)
{
    // ldns allocates the text and the caller frees it, which is done once QString has its own
    // copy.
    char *raw = ldns_rdf2str(rdf);
    QString text = QString::fromUtf8(raw);
    std::free(raw);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    // ldns writes a space inside a label as \032. Other escapes stay as they are.
    return text.replace(QLatin1String("\\032"), QLatin1String(" "));
}

} // namespace

QByteArray mdnsResponse(const QStringList &answers, const QStringList &additionals, Flush flush)
{
    ldns_pkt *packet = ldns_pkt_new();
    ldns_pkt_set_qr(packet, true);
    ldns_pkt_set_aa(packet, true);
    auto push = [packet, flush](const QStringList &texts, ldns_pkt_section section) {
        for (const QString &text : texts) {
            ldns_rr *rr = nullptr;
            if (ldns_rr_new_frm_str(&rr, text.toUtf8().constData(), 0, nullptr, nullptr) != LDNS_STATUS_OK)
                qFatal("bad record text: %s", qPrintable(text));
            // Class 0x8001 is IN with the top bit set, which multicast DNS uses as the cache-flush
            // bit. It is set after parsing because the record text names the plain class.
            if (flush == Flush::all || (flush == Flush::unique && ldns_rr_get_type(rr) != LDNS_RR_TYPE_PTR))
                ldns_rr_set_class(rr, ldns_rr_class(0x8001));
            ldns_pkt_push_rr(packet, section, rr);
        }
    };
    push(answers, LDNS_SECTION_ANSWER);
    push(additionals, LDNS_SECTION_ADDITIONAL);
    uint8_t *wire = nullptr;
    size_t size = 0;
    if (ldns_pkt2wire(&wire, packet, &size) != LDNS_STATUS_OK) qFatal("cannot write response");
    QByteArray out(reinterpret_cast<const char *>(wire), qsizetype(size));
    std::free(wire);
    // The packet owns the records pushed into it, so this frees them too.
    ldns_pkt_free(packet);
    return out;
}

ScriptedResponder::ScriptedResponder(const QNetworkInterface &lan, quint16 port, QObject *parent)
    : QObject(parent), _lan(lan), _port(port)
{
    const QHostAddress group(QStringLiteral("224.0.0.251"));
    // Address sharing lets another socket on this machine, such as the code under test, bind the
    // same port if it shares it too.
    if (!_socket.bind(QHostAddress::AnyIPv4, _port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) return;
    _socket.joinMulticastGroup(group, _lan);
    _socket.setMulticastInterface(_lan);
    // Without loopback, listeners on this same machine would not hear what is sent. The responder
    // also hears itself, which read() allows for.
    _socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
    _socket.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(255));
    connect(&_socket, &QUdpSocket::readyRead, this, &ScriptedResponder::read);
}

void ScriptedResponder::answer(MdnsType type, const QString &name, const QList<QByteArray> &datagrams, int delayMs)
{
    // A second call for the same type and name replaces the first script.
    _script.insert(typeText(type) + QLatin1Char(' ') + foldedName(name), {datagrams, delayMs});
}

void ScriptedResponder::send(const QByteArray &datagram)
{
    _socket.writeDatagram(datagram, QHostAddress(QStringLiteral("224.0.0.251")), _port);
}

QStringList ScriptedResponder::asked() const
{
    QStringList out;
    for (const Question &q : questions) out.append(q.text);
    return out;
}

void ScriptedResponder::read()
{
    // Drains the socket, since readyRead is not emitted again for datagrams left unread.
    while (_socket.hasPendingDatagrams()) {
        const QByteArray data = _socket.receiveDatagram().data();
        ldns_pkt *packet = nullptr;
        if (ldns_wire2pkt(&packet, reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size())) !=
            LDNS_STATUS_OK)
            continue;
        // Skips responses, the responder's own looped-back ones among them.
        if (!ldns_pkt_qr(packet)) {
            const ldns_rr_list *list = ldns_pkt_question(packet);
            for (size_t i = 0; i < ldns_rr_list_rr_count(list); ++i) {
                const ldns_rr *rr = ldns_rr_list_rr(list, i);
                const QString name = rdfText(ldns_rr_owner(rr));
                Question q;
                q.text = typeText(ldns_rr_get_type(rr)) + QLatin1Char(' ') + name;
                // Parsing succeeded, so the 12 header bytes are there to index.
                q.id = quint16(quint8(data[0]) << 8 | quint8(data[1]));
                q.flags = quint16(quint8(data[2]) << 8 | quint8(data[3]));
                q.qclass = quint16(ldns_rr_get_class(rr));
                // Known answers belong to the whole packet, so a packet with two questions lists
                // them under both.
                const ldns_rr_list *known = ldns_pkt_answer(packet);
                for (size_t k = 0; k < ldns_rr_list_rr_count(known); ++k) {
                    const ldns_rr *answer = ldns_rr_list_rr(known, k);
                    if (ldns_rr_rd_count(answer) < 1) continue;
                    q.known.append(typeText(ldns_rr_get_type(answer)) + QLatin1Char(' ') +
                                   rdfText(ldns_rr_rdf(answer, 0)) + QLatin1Char(' ') +
                                   QString::number(ldns_rr_ttl(answer)));
                }
                questions.append(q);
                const QString key = typeText(ldns_rr_get_type(rr)) + QLatin1Char(' ') + foldedName(name);
                if (_script.contains(key)) {
                    const auto [datagrams, delay] = _script.value(key);
                    // The lambda holds its own copy of the datagrams, so clearScript() does not
                    // stop an answer already scheduled. Destroying the responder does, as it is
                    // the timer's context object.
                    QTimer::singleShot(delay, this, [this, datagrams] {
                        for (const QByteArray &d : datagrams) send(d);
                    });
                }
            }
        }
        ldns_pkt_free(packet);
    }
}

} // namespace quenvar::test
