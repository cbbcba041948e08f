// Reading and writing multicast DNS messages, and reading a phone's TXT record into a DeviceInfo.
#include "discovery/mdns_packet.h"
#include "discovery/mdns_service.h"

#include <QtTest>

using namespace quenvar;

// Lets QList<MdnsRecord> serve as the "known" column of question_data(). The macro specialises a
// Qt template, so it has to stand outside the quenvar and unnamed namespaces.
Q_DECLARE_METATYPE(quenvar::MdnsRecord)

namespace {

QString typeName(MdnsType t)
{
    switch (t) {
    case MdnsType::A: return QStringLiteral("A");
    case MdnsType::PTR: return QStringLiteral("PTR");
    case MdnsType::TXT: return QStringLiteral("TXT");
    case MdnsType::SRV: return QStringLiteral("SRV");
    }
    // Reached when the value matches none of the cases, which an enum can hold after a cast from
    // an integer.
    return QStringLiteral("?");
}

// One line per record: "TYPE name ttl [flush] data"; TXT strings are joined by "|", NUL shown as \0.
QString describe(const MdnsRecord &r)
{
    QString text = typeName(r.type) + QLatin1Char(' ') + r.name + QLatin1Char(' ') + QString::number(r.ttl) +
                   (r.cacheFlush ? QStringLiteral(" flush") : QString());
    switch (r.type) {
    case MdnsType::A: return text + QLatin1Char(' ') + r.address.toString();
    case MdnsType::PTR: return text + QLatin1Char(' ') + r.target;
    case MdnsType::SRV:
        return text + QStringLiteral(" %1 %2 %3 ").arg(r.priority).arg(r.weight).arg(r.port) + r.target;
    case MdnsType::TXT: {
        QStringList strings;
        // replace() edits in place, hence the copy of the const string. Latin-1 turns each byte
        // into one character, so bytes that are not valid UTF-8 are still told apart in the text.
        for (const QByteArray &s : r.strings) strings.append(QString::fromLatin1(QByteArray(s).replace('\0', "\\0")));
        return text + QStringLiteral(" [") + strings.join(QLatin1Char('|')) + QLatin1Char(']');
    }
    }
    return text;
}

// What python-zeroconf sends when asked for the service type: the PTR answer with the instance's
// SRV, TXT and A records as additional records, names compressed.
const QByteArray kUsualResponse = QByteArray::fromHex(
    "000084000000000100000003085f7175656e766172045f746370056c6f63616c00000c000100001194000a07506978656c2037"
    "c00cc02b0021800100000078000e00000000229705706978656cc01ac02b001080010000119400190b64657669636549643d70"
    "310c7374617475733d7265616479c04700018001000000780004c0a84d14");

// The owner name is fixed to the service type that the PTR rows of question_data() ask for. That
// equality is what lets the expected bytes write the owner as a pointer to the question's name.
MdnsRecord ptrRecord(const QString &target, quint32 ttl)
{
    MdnsRecord r;
    r.type = MdnsType::PTR;
    r.name = QStringLiteral("_quenvar._tcp.local");
    r.target = target;
    r.ttl = ttl;
    return r;
}

// The packet is taken by value, so kUsualResponse stays as it is for the other rows. The flags are
// bytes 2 and 3 of the header, high byte first: 0x8403 becomes 84 03. The packet must hold at
// least four bytes.
QByteArray withFlags(QByteArray packet, quint16 flags)
{
    packet[2] = char(flags >> 8);
    packet[3] = char(flags & 0xff);
    return packet;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. The class is declared in a .cpp file, so the moc
// output has to be included at the end.
class MdnsWireTest : public QObject {
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QStringList>("records");

        // The pointers c00c, c02b and c047 lead to offsets 12, 43 and 71: the service type, the
        // instance name inside the PTR data and pixel.local inside the SRV data. Class 8001 is IN
        // with the cache-flush bit, while the PTR has plain 0001. 0x1194 is the TTL 4500, 0x2297
        // the port 8855.
        QTest::newRow("usual response, answer and additional sections")
            << kUsualResponse
            << QStringList{
                   "PTR _quenvar._tcp.local 4500 Pixel 7._quenvar._tcp.local",
                   "SRV Pixel 7._quenvar._tcp.local 120 flush 0 0 8855 pixel.local",
                   "TXT Pixel 7._quenvar._tcp.local 4500 flush [deviceId=p1|status=ready]",
                   "A pixel.local 120 flush 192.168.77.20",
               };
        // The records are the same as in the row above; with the response bit clear, none of them
        // may be reported.
        QTest::newRow("query carrying known answers") << withFlags(kUsualResponse, 0x0000) << QStringList{};
        QTest::newRow("response with an error code") << withFlags(kUsualResponse, 0x8403) << QStringList{};
        // The opcode occupies bits 11 to 14 of the flags, so 5 << 11 gives 0xac00 together with
        // 0x8400. The response bit is still set and the error code is 0.
        QTest::newRow("response with another opcode") << withFlags(kUsualResponse, 0x8400 | (5 << 11))
                                                      << QStringList{};
        // Byte 100 lies inside the TXT data, which covers bytes 91 to 115. The PTR and SRV before
        // it are complete, yet the expected list is empty: a damaged message yields nothing rather
        // than its readable part.
        QTest::newRow("cut short") << kUsualResponse.left(100) << QStringList{};
        // The DNS header is 12 bytes long, so one byte is lacking here.
        QTest::newRow("header only, cut") << kUsualResponse.left(11) << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
        // The name at offset 12 is c00c, a pointer to offset 12. Following it without a bound
        // would never end.
        QTest::newRow("name pointer that points at itself")
            << QByteArray::fromHex("000084000000000100000000c00c000100010000007800040a000001") << QStringList{};
        // The records are an A of class 3, a record of type 28 (AAAA) and an A of class IN. The
        // last has TTL 0 and is still expected, so a record that announces its end reaches the
        // caller.
        QTest::newRow("other class and type skipped, the rest kept, name case as sent")
            << QByteArray::fromHex("0000840000000003000000000168056c6f63616c00000100030000007800040a000009c00c001c"
                                   "8001000000780010fe8000000000000000000000000000010148054c6f63616c0000010001000000"
                                   "0000040a000007")
            << QStringList{"A H.Local 0 10.0.0.7"};
        // The record itself is a well-formed A for h.local. It is counted in the third header
        // count, the authority one, and for that reason alone is not expected.
        QTest::newRow("authority section is not read")
            << QByteArray::fromHex("0000840000000000000100000168056c6f63616c00000100010000007800040a000001")
            << QStringList{};
        // A dot inside a label is written "\." and a backslash "\\", so that they differ from the
        // dots between labels; the byte ff becomes U+FFFD. The TXT data holds an empty string and
        // then seven bytes with a NUL in the middle, which decoding must neither drop nor split.
        QTest::newRow("dot, backslash and a bad byte in a label; TXT strings kept raw")
            << QByteArray::fromHex("000084000000000200000000085f7175656e766172045f746370056c6f63616c00000c000100"
                                   "001194000c0944722e2057686f5cffc00cc02b001080010000119400090007613d3100623d32")
            << QStringList{
                   QStringLiteral("PTR _quenvar._tcp.local 4500 Dr\\. Who\\\\\uFFFD._quenvar._tcp.local"),
                   QStringLiteral("TXT Dr\\. Who\\\\\uFFFD._quenvar._tcp.local 4500 flush [|a=1\\0b=2]"),
               };
    }

    void decode()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QStringList, records);
        QStringList got;
        // A refused datagram and one with nothing to report both give an empty list, so the rows
        // that expect one cannot tell the two apart. The order of the records counts too.
        for (const MdnsRecord &r : decodeMdnsResponse(datagram)) got.append(describe(r));
        QCOMPARE(got, records);
    }

    void question_data()
    {
        // The type travels as an int, and question() casts it back to MdnsType. String literals
        // streamed into a row are stored as QString, which fits the "name" column.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<MdnsRecord>>("known");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QByteArray>("bytes");
        const QList<MdnsRecord> none;
        // id 0, no flags, one question; class 0x0001: IN with the unicast-response bit clear.
        QTest::newRow("PTR for the service type")
            << int(MdnsType::PTR) << "_quenvar._tcp.local" << none << 1472
            << QByteArray::fromHex("000000000001000000000000085f7175656e766172045f746370056c6f63616c00000c0001");
        // The escaped dot must not split the label: "Dr\. Who" goes out as one label of length 7,
        // the reverse of what decode() expects when reading.
        QTest::newRow("SRV for an instance with a dot and a space in its label")
            << int(MdnsType::SRV) << "Dr\\. Who._quenvar._tcp.local" << none << 1472
            << QByteArray::fromHex("0000000000010000000000000744722e2057686f085f7175656e766172045f746370056c6f6361"
                                   "6c0000210001");
        QTest::newRow("A for a host") << int(MdnsType::A) << "pixel.local" << none << 1472
                                      << QByteArray::fromHex("00000000000100000000000005706978656c056c6f63616c0000010001");
        // A label holds at most 63 bytes, because the top two bits of its length byte mark a
        // compression pointer and 64 would set one of them. A name that cannot be written gives an
        // empty result, not a partial packet.
        QTest::newRow("label longer than 63 bytes") << int(MdnsType::A) << QString(64, QLatin1Char('x')) + ".local"
                                                    << none << 1472 << QByteArray();
        QTest::newRow("empty label") << int(MdnsType::A) << "a..local" << none << 1472 << QByteArray();

        // Known answers: one answer record each, its owner name pointing at the question's (c00c),
        // class IN without the cache-flush bit, the TTL it has left.
        const QByteArray ptrQuestion =
            QByteArray::fromHex("000000000001000100000000085f7175656e766172045f746370056c6f63616c00000c0001");
        // 0x0bb8 is the TTL 3000. The data length 000a covers the label "Pixel 7" with its length
        // byte, 8 bytes, and the 2-byte pointer that stands for the rest of the target.
        const QByteArray pixelAnswer = QByteArray::fromHex("c00c000c000100000bb8000a07506978656c2037c00c");
        QTest::newRow("PTR carrying one known answer")
            << int(MdnsType::PTR) << "_quenvar._tcp.local"
            << QList<MdnsRecord>{ptrRecord("Pixel 7._quenvar._tcp.local", 3000)} << 1472 << ptrQuestion + pixelAnswer;
        // The question takes 37 bytes and the first answer 22, so 59 fits exactly and the limit is
        // inclusive. The answer count in the header is 1: it counts the answers written, not those
        // offered.
        QTest::newRow("known answers beyond the size limit are left out")
            << int(MdnsType::PTR) << "_quenvar._tcp.local"
            << QList<MdnsRecord>{ptrRecord("Pixel 7._quenvar._tcp.local", 3000), ptrRecord("Other._quenvar._tcp.local", 3000)}
            << 59 << ptrQuestion + pixelAnswer;
        // The unwritable record comes first, which shows that skipping it neither ends the list
        // nor leaves stray bytes or a wrong count behind.
        QTest::newRow("a known answer that cannot be written is skipped")
            << int(MdnsType::PTR) << "_quenvar._tcp.local"
            << QList<MdnsRecord>{ptrRecord("a..local", 3000), ptrRecord("Pixel 7._quenvar._tcp.local", 3000)} << 1472
            << ptrQuestion + pixelAnswer;
        MdnsRecord a;
        a.type = MdnsType::A;
        a.name = QStringLiteral("pixel.local");
        a.address = QHostAddress(QStringLiteral("192.168.77.20"));
        a.ttl = 60;
        QTest::newRow("A carrying its address")
            << int(MdnsType::A) << "pixel.local" << QList<MdnsRecord>{a} << 1472
            << QByteArray::fromHex("00000000000100010000000005706978656c056c6f63616c0000010001"
                                   "c00c000100010000003c0004c0a84d14");
    }

    void question()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QList<MdnsRecord>, known);
        QFETCH(int, maxBytes);
        QFETCH(QByteArray, bytes);
        // Hex on both sides makes a mismatch print as digits that can be compared with the
        // literals in the table.
        QCOMPARE(encodeMdnsQuestion(MdnsType(type), name, known, maxBytes).toHex(), bytes.toHex());
    }

    // What tells records of one name and type apart; the TTL and the cache-flush bit do not.
    void identity()
    {
        const QList<MdnsRecord> records = decodeMdnsResponse(kUsualResponse);
        // Checked before the indexing below: records[1] is the SRV and records[2] the TXT, in
        // datagram order.
        QCOMPARE(records.size(), 4);
        for (const MdnsRecord &r : records) {
            MdnsRecord copy = r;
            copy.ttl = 1;
            copy.cacheFlush = !r.cacheFlush;
            // Names compare without regard to case, so a record repeated in other capitals is
            // still the same record.
            copy.name = r.name.toUpper();
            QCOMPARE(copy.identity(), r.identity());
            QVERIFY(copy.sameRecord(r));
        }
        MdnsRecord otherPort = records[1];
        otherPort.port = 1;
        QVERIFY(otherPort.identity() != records[1].identity());
        // TXT strings ["ab"] and ["a", "b"] differ.
        MdnsRecord one = records[2], two = records[2];
        // Strings joined without a boundary would both read "ab", so the identity has to keep
        // where each one ends.
        one.strings = {"ab"};
        two.strings = {"a", "b"};
        QVERIFY(one.identity() != two.identity());
    }

    // TXT records as phones publish them, read into the DeviceInfo of instance "Pixel._quenvar._tcp.local".
    void txtRecords_data()
    {
        using Records = QList<QList<QByteArray>>;
        QTest::addColumn<Records>("records");
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("platform");
        // The full instance name is the fallback for the device id, and the name in turn falls
        // back to the device id. Rows with neither key therefore expect it twice.
        const QString n = QStringLiteral("Pixel._quenvar._tcp.local");

        QTest::newRow("one pair per string")
            << Records{{"deviceId=p1", "name=Pixel de Ana", "status=ready", "platform=ios"}} << "p1"
            << "Pixel de Ana" << "ready" << "ios";
        // The explicit length is needed because a QByteArray built from a bare literal stops at
        // the first NUL. 11 + 1 + 16 + 1 + 12 makes 41.
        QTest::newRow("pairs packed in one string at NUL")
            << Records{{QByteArray("deviceId=p1\0status=streaming\0platform=ios", 41)}} << "p1" << "p1"
            << "streaming" << "ios";
        QTest::newRow("no TXT record: every fallback") << Records{} << n << n << "idle" << "android";
        QTest::newRow("only the empty string (no pairs published)") << Records{{""}} << n << n << "idle"
                                                                    << "android";
        QTest::newRow("value holding '=' is kept whole") << Records{{"deviceId=a=b", "status=ready"}} << "a=b"
                                                         << "a=b" << "ready" << "android";
        QTest::newRow("entry without '=' ignored") << Records{{"deviceId", "status=ready"}} << n << n << "ready"
                                                   << "android";
        // A key that is present counts even when its value is empty; the fallbacks are for absent
        // keys.
        QTest::newRow("empty value used as it is") << Records{{"deviceId=p1", "name=", "platform="}} << "p1" << ""
                                                   << "idle" << "";
        QTest::newRow("status must equal a name exactly") << Records{{"status=Ready"}} << n << n << "idle"
                                                          << "android";
        QTest::newRow("status with a trailing space") << Records{{"status=ready "}} << n << n << "idle"
                                                      << "android";
        QTest::newRow("offline") << Records{{"status=offline"}} << n << n << "offline" << "android";
        // Records come newest first: a key the newer record has keeps its value.
        QTest::newRow("the newest record wins, across records")
            << Records{{"status=ready", "name=a"}, {"status=idle", "platform=ios"}} << n << "a" << "ready" << "ios";
        QTest::newRow("later value replaces earlier, within one record")
            << Records{{"status=idle", "status=ready"}} << n << n << "ready" << "android";
        QTest::newRow("keys match without regard to case")
            << Records{{"DeviceId=x", "STATUS=ready", "Name=Camera", "PLATFORM=ios"}} << "x" << "Camera" << "ready"
            << "ios";
        QTest::newRow("keys differing in case only: the later one") << Records{{"status=idle", "Status=ready"}} << n
                                                                   << n << "ready" << "android";
        QTest::newRow("values keep their case") << Records{{"status=READY"}} << n << n << "idle" << "android";
        // The literal is in two pieces because a hex escape takes in all the hex digits that
        // follow, and "a" is one.
        QTest::newRow("malformed UTF-8 becomes U+FFFD") << Records{{"name=\xff" "a"}} << n
                                                        << QStringLiteral("\uFFFDa") << "idle" << "android";
        QTest::newRow("UTF-8 name") << Records{{"name=C\xc3\xa2mera"}} << n << QStringLiteral("C\u00e2mera")
                                    << "idle" << "android";
    }

    void txtRecords()
    {
        using Records = QList<QList<QByteArray>>;
        QFETCH(Records, records);
        QHash<QString, QString> pairs;
        // The hash is carried from one call to the next, and the keys already in it take
        // precedence. The order of the calls therefore decides which record wins.
        for (const auto &strings : records) addTxtPairs(strings, pairs);
        const DeviceInfo info =
            serviceDeviceInfo(QStringLiteral("Pixel._quenvar._tcp.local"), 8855, QStringLiteral("192.168.77.20"), pairs);
        QTEST(info.deviceId, "deviceId");
        QTEST(info.name, "name");
        QTEST(statusName(info.status), "status");
        QTEST(info.platform, "platform");
    }

    void fixedFields()
    {
        // With no pairs at all, what is checked below comes from the arguments or from fixed
        // defaults.
        const DeviceInfo info = serviceDeviceInfo(QStringLiteral("P._quenvar._tcp.local"), 9000,
                                                        QStringLiteral("10.1.2.3"), {});
        QCOMPARE(info.ip, QStringLiteral("10.1.2.3"));
        QCOMPARE(info.controlPort, 9000);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(info.profile, (StreamProfile{1280, 720, 30, 2500}));
        QVERIFY(!info.battery);
        QVERIFY(info.requiresPairing);
        QVERIFY(!info.paired);
        QVERIFY(!info.stabilizationSupported);
        QVERIFY(!info.stabilizationEnabled);
    }
};

QTEST_GUILESS_MAIN(MdnsWireTest)
#include "mdns_wire_test.moc"
