// libFuzzer target: any datagram heard on port 5353 goes through this path before anything else
// sees it. Reads it as a response, then reads every TXT record the way a browsing run does, and
// writes the records back out as the known answers of a question, as the next browse would.
#include "discovery/mdns_packet.h"
#include "discovery/mdns_service.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quenvar;
    const QList<MdnsRecord> records =
        decodeMdnsResponse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    QHash<QString, QString> pairs;
    for (const MdnsRecord &record : records) {
        if (record.type == MdnsType::TXT) addTxtPairs(record.strings, pairs);
        // Every name read must be one the client can ask about again, or be refused cleanly.
        (void)encodeMdnsQuestion(record.type, record.name);
        (void)record.sameRecord(record);
        (void)record.identity();
    }
    if (!records.isEmpty()) (void)encodeMdnsQuestion(MdnsType::PTR, records.first().name, records);
    (void)serviceDeviceInfo(QStringLiteral("x._quenvar._tcp.local"), 1, QStringLiteral("10.0.0.1"), pairs);
    return 0;
}
