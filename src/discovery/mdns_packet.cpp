/*
 * Maps DNS messages between ldns structures and MdnsRecord in both directions, keeping no state
 * between calls. Incoming bytes are parsed by ldns, filtered by their header and converted one
 * record at a time by toRecord, so a record of unexpected shape drops out without losing its
 * neighbours. An outgoing question takes the opposite path: records made by toRr are pushed into a
 * query packet one by one, and the packet is serialised after each to see whether it still fits.
 * Names cross as escaped text through nameText and nameRdf, and are compared through foldedName.
 */
#include "discovery/mdns_packet.h"

#include <ldns/ldns.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace quenvar {

namespace {

// The top bit of a resource record's class is the cache-flush bit in multicast DNS responses.
constexpr quint16 kCacheFlushBit = 0x8000;

// Frees the records pushed into the packet as well, so a record the packet holds must not also be
// owned by an Rr.
struct PacketFree {
    void operator()(ldns_pkt *p) const { ldns_pkt_free(p); }
};
struct RdfFree {
    void operator()(ldns_rdf *r) const { ldns_rdf_deep_free(r); }
};
// Takes the owner name and data fields along; that is why toRr releases its Rdf handles once the
// record has them.
struct RrFree {
    void operator()(ldns_rr *r) const { ldns_rr_free(r); }
};
using Packet = std::unique_ptr<ldns_pkt, PacketFree>;
using Rdf = std::unique_ptr<ldns_rdf, RdfFree>;
using Rr = std::unique_ptr<ldns_rr, RrFree>;

// ldns reads the same escapes ("\." and "\\") that nameText writes; the final dot makes the name
// absolute, so it ends with the root label on the wire. None when it is not a valid name.
Rdf nameRdf(const QString &name)
{
    // The dot is added unconditionally, so a name that already ends in an unescaped dot would gain
    // an empty label and be refused. An empty name becomes ".", the root.
    const QByteArray text = name.toUtf8() + '.';
    return Rdf(ldns_dname_new_frm_str(text.constData()));
}

// A domain name as text (see the header); none if ldns hands back something that is not a name.
std::optional<QString> nameText(const ldns_rdf *dname)
{
    if (!dname || ldns_rdf_get_type(dname) != LDNS_RDF_TYPE_DNAME) return std::nullopt;
    QString text;
    // The root label is not counted, so the text gets no trailing dot and the root name itself
    // comes out as empty text.
    const uint8_t labels = ldns_dname_label_count(dname);
    for (uint8_t i = 0; i < labels; ++i) {
        // ldns gives each label as a one-label name: length byte, then the label's bytes.
        Rdf label(ldns_dname_label(dname, i));
        if (!label || ldns_rdf_size(label.get()) < 1) return std::nullopt;
        const uint8_t *data = ldns_rdf_data(label.get());
        const size_t length = data[0];
        if (ldns_rdf_size(label.get()) < 1 + length) return std::nullopt;
        QString part = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(length));
        // Backslashes are doubled first; in the other order the ones added for dots would be
        // doubled too. The label a.b\c becomes a\.b\\c, which nameRdf reads back as one label.
        part.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('.'), QLatin1String("\\."));
        if (i > 0) text += QLatin1Char('.');
        text += part;
    }
    return text;
}

// Reads a 16-bit field in host byte order. A missing or wrongly shaped field gives none instead of
// a number, because 0 is a legitimate priority or weight.
std::optional<quint16> int16Field(const ldns_rdf *rdf)
{
    if (!rdf || ldns_rdf_get_type(rdf) != LDNS_RDF_TYPE_INT16 || ldns_rdf_size(rdf) != 2) return std::nullopt;
    return ldns_rdf2native_int16(rdf);
}

std::optional<MdnsRecord> toRecord(const ldns_rr *rr)
{
    const auto rrClass = quint16(ldns_rr_get_class(rr));
    // The flush bit is masked off before comparing: class 0x8001 is IN (1) with the bit set and
    // passes, while any other class is dropped.
    if ((rrClass & ~kCacheFlushBit) != LDNS_RR_CLASS_IN) return std::nullopt;

    MdnsRecord record;
    const auto owner = nameText(ldns_rr_owner(rr));
    if (!owner) return std::nullopt;
    record.name = *owner;
    record.ttl = ldns_rr_ttl(rr);
    record.cacheFlush = (rrClass & kCacheFlushBit) != 0;
    const size_t fields = ldns_rr_rd_count(rr);

    switch (ldns_rr_get_type(rr)) {
    case LDNS_RR_TYPE_A: {
        const ldns_rdf *rdf = fields == 1 ? ldns_rr_rdf(rr, 0) : nullptr;
        if (!rdf || ldns_rdf_get_type(rdf) != LDNS_RDF_TYPE_A || ldns_rdf_size(rdf) != 4) return std::nullopt;
        const uint8_t *b = ldns_rdf_data(rdf);
        record.type = MdnsType::A;
        // Each byte is widened before shifting, since a first byte of 128 or more would otherwise
        // shift into the sign bit of an int. Bytes 192, 168, 1, 7 give 0xC0A80107.
        record.address = QHostAddress(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]);
        return record;
    }
    case LDNS_RR_TYPE_PTR: {
        const auto target = fields == 1 ? nameText(ldns_rr_rdf(rr, 0)) : std::nullopt;
        if (!target) return std::nullopt;
        record.type = MdnsType::PTR;
        record.target = *target;
        return record;
    }
    case LDNS_RR_TYPE_SRV: {
        if (fields != 4) return std::nullopt;
        const auto priority = int16Field(ldns_rr_rdf(rr, 0));
        const auto weight = int16Field(ldns_rr_rdf(rr, 1));
        const auto port = int16Field(ldns_rr_rdf(rr, 2));
        const auto target = nameText(ldns_rr_rdf(rr, 3));
        if (!priority || !weight || !port || !target) return std::nullopt;
        record.type = MdnsType::SRV;
        record.priority = *priority;
        record.weight = *weight;
        record.port = *port;
        record.target = *target;
        return record;
    }
    case LDNS_RR_TYPE_TXT: {
        record.type = MdnsType::TXT;
        // With no fields the loop is skipped and the record is kept with an empty list of strings.
        for (size_t i = 0; i < fields; ++i) {
            // Each character-string comes as its length byte followed by its bytes.
            const ldns_rdf *rdf = ldns_rr_rdf(rr, i);
            if (!rdf || ldns_rdf_get_type(rdf) != LDNS_RDF_TYPE_STR || ldns_rdf_size(rdf) < 1) return std::nullopt;
            const uint8_t *data = ldns_rdf_data(rdf);
            if (ldns_rdf_size(rdf) != size_t(1) + data[0]) return std::nullopt;
            record.strings.append(QByteArray(reinterpret_cast<const char *>(data + 1), data[0]));
        }
        return record;
    }
    default:
        return std::nullopt;
    }
}

// The record in ldns form, class IN; none when a name in it cannot be written.
Rr toRr(const MdnsRecord &record)
{
    Rdf owner = nameRdf(record.name);
    if (!owner) return nullptr;
    Rr rr(ldns_rr_new());
    ldns_rr_set_owner(rr.get(), owner.release());
    ldns_rr_set_type(rr.get(), ldns_rr_type(record.type));
    // The record's cacheFlush is not carried over: multicast DNS forbids that bit in a
    // known-answer list, which is where these records go.
    ldns_rr_set_class(rr.get(), LDNS_RR_CLASS_IN);
    ldns_rr_set_ttl(rr.get(), record.ttl);
    // Takes a freshly made field and reports failure if it is null, so the callers below need no
    // check of their own. A field that was pushed belongs to the record.
    auto push = [&rr](Rdf rdf) { return rdf && ldns_rr_push_rdf(rr.get(), rdf.release()); };
    switch (record.type) {
    case MdnsType::A: {
        const quint32 ip = record.address.toIPv4Address();
        const uint8_t bytes[4] = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
        if (!push(Rdf(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_A, 4, bytes)))) return nullptr;
        break;
    }
    case MdnsType::PTR:
        if (!push(nameRdf(record.target))) return nullptr;
        break;
    case MdnsType::SRV:
        // Fields are pushed in wire order, the same positions 0 to 3 that toRecord reads.
        for (const quint16 field : {record.priority, record.weight, record.port})
            if (!push(Rdf(ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, field)))) return nullptr;
        if (!push(nameRdf(record.target))) return nullptr;
        break;
    case MdnsType::TXT:
        for (const QByteArray &string : record.strings) {
            // The length prefix is a single byte, so a longer string has no wire form.
            if (string.size() > 255) return nullptr;
            const QByteArray data = char(string.size()) + string;
            if (!push(Rdf(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, size_t(data.size()), data.constData()))))
                return nullptr;
        }
        break;
    }
    return rr;
}

// Copies the buffer ldns allocated and frees the original. An empty result means the packet could
// not be serialised.
QByteArray wireOf(const ldns_pkt *packet)
{
    uint8_t *wire = nullptr;
    size_t size = 0;
    if (ldns_pkt2wire(&wire, packet, &size) != LDNS_STATUS_OK || !wire) return {};
    QByteArray out(reinterpret_cast<const char *>(wire), qsizetype(size));
    std::free(wire);
    return out;
}

} // namespace

bool MdnsRecord::sameRecord(const MdnsRecord &o) const
{
    return type == o.type && foldedName(name) == foldedName(o.name) && identity() == o.identity();
}

QString MdnsRecord::identity() const
{
    switch (type) {
    case MdnsType::A: return address.toString();
    case MdnsType::PTR: return foldedName(target);
    case MdnsType::SRV:
        // Priority 0, weight 5, port 8080 and target Phone.local read "0 5 8080 phone.local".
        return QStringLiteral("%1 %2 %3 ").arg(priority).arg(weight).arg(port) + foldedName(target);
    case MdnsType::TXT: {
        // Each string behind its length, byte for byte, so no two lists of strings read the same.
        QByteArray bytes;
        for (const QByteArray &string : strings) bytes += char(string.size()) + string;
        // Latin-1 maps each byte to one character, so binary values stay distinct; decoding as
        // UTF-8 would merge different malformed bytes into U+FFFD.
        return QString::fromLatin1(bytes);
    }
    }
    return {};
}

QList<MdnsRecord> decodeMdnsResponse(QByteArrayView datagram)
{
    ldns_pkt *raw = nullptr;
    if (datagram.isEmpty() ||
        ldns_wire2pkt(&raw, reinterpret_cast<const uint8_t *>(datagram.data()), size_t(datagram.size())) !=
            LDNS_STATUS_OK)
        return {};
    const Packet packet(raw);
    // Queries (their known answers included) are never kept; nor is a response with an error.
    if (!ldns_pkt_qr(packet.get()) || ldns_pkt_get_opcode(packet.get()) != LDNS_PACKET_QUERY ||
        ldns_pkt_get_rcode(packet.get()) != LDNS_RCODE_NOERROR)
        return {};

    QList<MdnsRecord> records;
    // Answers come before additional records in the result; the authority section is not read.
    for (const ldns_rr_list *section : {ldns_pkt_answer(packet.get()), ldns_pkt_additional(packet.get())}) {
        if (!section) continue;
        for (size_t i = 0; i < ldns_rr_list_rr_count(section); ++i)
            if (auto record = toRecord(ldns_rr_list_rr(section, i))) records.append(std::move(*record));
    }
    return records;
}

QByteArray encodeMdnsQuestion(MdnsType type, const QString &name, const QList<MdnsRecord> &knownAnswers,
                              qsizetype maxBytes)
{
    Rdf owner = nameRdf(name);
    if (!owner) return {};
    const Packet packet(ldns_pkt_query_new(owner.release(), ldns_rr_type(type), LDNS_RR_CLASS_IN, 0));
    if (!packet) return {};
    ldns_pkt_set_id(packet.get(), 0);
    // Holds the last form known to fit, starting with the bare question, so maxBytes limits only
    // the known answers added to it.
    QByteArray out = wireOf(packet.get());
    for (const MdnsRecord &known : knownAnswers) {
        Rr rr = toRr(known);
        if (!rr || !ldns_pkt_push_rr(packet.get(), LDNS_SECTION_ANSWER, rr.get())) continue;
        // Released only after the push succeeded; until then rr still frees the record. The plain
        // pointer is kept for undoing the push.
        ldns_rr *pushed = rr.release();
        QByteArray longer = wireOf(packet.get());
        if (longer.isEmpty() || longer.size() > maxBytes) {
            // Taken back out: the packet holds what fits.
            ldns_rr_list_pop_rr(ldns_pkt_answer(packet.get()));
            // The header count is stored apart from the list, so popping the record does not lower
            // it.
            ldns_pkt_set_ancount(packet.get(), ldns_pkt_ancount(packet.get()) - 1);
            ldns_rr_free(pushed);
            // Stops at the first record that does not fit, even if a later one is smaller. With a
            // limit of 1472, a packet of 1460 bytes that would grow to 1490 is returned at 1460.
            break;
        }
        out = std::move(longer);
    }
    return out;
}

QString foldedName(const QString &name)
{
    QString out = name;
    // Only A to Z are shifted; a general lower-casing would also fold letters such as Ä, which DNS
    // treats as different from ä.
    for (QChar &c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

} // namespace quenvar
