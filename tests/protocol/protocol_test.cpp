// The JSON forms of device records and control messages, checked against literal text.
#include "protocol/control_message.h"
#include "protocol/device_info.h"

#include <QtTest>
#include <functional>
#include <vector>

using namespace quenvar;

namespace {

// The whole member, key included, so it can be dropped into an object as it stands. It must stay
// flat: the pattern in device() ends an object at its first closing brace.
const char *kProfile = R"("profile":{"width":1920,"height":1080,"fps":30,"bitrateKbps":8000})";

// A complete, valid description with one member replaced, added or removed.
QByteArray device(const QString &edit = {})
{
    // The optional flags are left out on purpose of this base: "paired", "requiresPairing" and the
    // stabilization members are absent, so rows using it unchanged exercise their defaults.
    // "battery" comes last and has no comma after it, which the edit below has to allow for.
    QString text = QStringLiteral(R"({"deviceId":"p1","name":"Pixel","platform":"android","ip":"10.0.0.5",)"
                                  R"("controlPort":8855,"status":"ready",%1,"battery":85})")
                       .arg(QLatin1String(kProfile));
    // Traced: "status=>" has an empty replacement, so "status":"ready", is cut out with its comma.
    // "battery=>" cuts the last member and leaves the comma before it, giving ,} which the last
    // step turns into }. An edit for "paired", which the base lacks, goes in right after the
    // opening brace.
    if (!edit.isEmpty()) {
        // edit is "key=>replacement" where replacement may be empty (remove the member)
        const auto parts = edit.split(QStringLiteral("=>"));
        const QString key = parts[0];
        // value(1) gives an empty string when nothing follows the arrow, and that means removal.
        // The replacement is a full member with its key, not just a value, so one edit can also
        // bring in two members.
        const QString repl = parts.value(1);
        // A value is a flat object, a string without escaped quotes, or a run of characters up to
        // the next comma or brace. The comma is optional because the last member has none. The key
        // goes into the pattern unescaped, so it must be a plain word.
        QRegularExpression member(QStringLiteral("\"%1\":(\\{[^}]*\\}|\"[^\"]*\"|[^,}]*),?").arg(key));
        // Replacing and inserting both add a comma after the new member. Removing a key that the
        // text lacks would insert a lone comma after the brace, and the check further down would
        // stop the run.
        if (text.contains(member))
            text.replace(member, repl.isEmpty() ? QString() : repl + QLatin1Char(','));
        else
            text.insert(1, repl + QLatin1Char(','));
        text.replace(QStringLiteral(",}"), QStringLiteral("}"));
    }
    // Every case must still be well-formed JSON, so that it fails (or passes) for its own reason.
    if (!parseJson(text.toUtf8()).is_object()) qFatal("fixture is not a JSON object: %s", qPrintable(text));
    return text.toUtf8();
}

// A control message whose "message" holds `depth` nested arrays: the envelope and payload add two levels.
QByteArray nestedMessage(int depth)
{
    // nestedMessage(1) gives {"type":"udpStatus","payload":{"message":[]}}, three levels deep. The
    // text is already in compact form with "type" first, so an accepted message can be compared
    // byte for byte with what toText() prints.
    return QByteArray(R"({"type":"udpStatus","payload":{"message":)") + QByteArray(depth, '[') +
           QByteArray(depth, ']') + "}}";
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name without the ending. Rows are built before the test body runs, so a bad
// fixture in device() ends the program instead of failing one row.
class ProtocolTest : public QObject {
    Q_OBJECT
private slots:
    // The phone's "deviceInfo" message, as the channel and the probe of an added address both read
    // it: the payload's "device" record is read; absent, null or not a record, it fails.
    void deviceInfoPayload()
    {
        const auto decode = [](const QByteArray &text) { return DeviceInfo::fromDeviceInfoPayload(parseJson(text)); };
        // The expected value comes from decoding the same record directly, so this checks only the
        // unwrapping of "device"; how the fields are read is covered by the tests below.
        QCOMPARE(decode("{\"device\":" + device() + "}"), DeviceInfo::fromJson(parseJson(device())));
        for (const char *payload : {"{}", R"({"device":null})", R"({"device":"p1"})", R"({"device":[]})"})
            QVERIFY_THROWS_EXCEPTION(DecodeError, decode(payload));
    }

    // Each row but the last spoils one member of a description that otherwise decodes, so the
    // failure can be traced to that member.
    void deviceDecodeFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no status") << device("status=>");
        QTest::newRow("null status") << device(R"(status=>"status":null)");
        QTest::newRow("no ip") << device("ip=>");
        QTest::newRow("name is a number") << device(R"(name=>"name":7)");
        // 8855.0 here and 8.855e3 in the next row both equal 8855, yet both must fail: what counts
        // is that the number is written as an integer, not that its value is whole.
        QTest::newRow("controlPort with fraction") << device(R"(controlPort=>"controlPort":8855.0)");
        QTest::newRow("controlPort with exponent") << device(R"(controlPort=>"controlPort":8.855e3)");
        QTest::newRow("controlPort as text") << device(R"(controlPort=>"controlPort":"8855")");
        QTest::newRow("battery as text") << device(R"(battery=>"battery":"50")");
        QTest::newRow("paired as text") << device(R"(paired=>"paired":"true")");
        QTest::newRow("profile not an object") << device(R"(profile=>"profile":[1])");
        QTest::newRow("profile without bitrate")
            << device(R"(profile=>"profile":{"width":1920,"height":1080,"fps":30})");
        // The bitrate is given so that the fraction in fps is the only thing wrong; without it the
        // row would fail for the same reason as the one above.
        QTest::newRow("profile fps fraction")
            << device(R"(profile=>"profile":{"width":1920,"height":1080,"fps":29.97,"bitrateKbps":1})");
        // Written out directly, because device() can only produce objects.
        QTest::newRow("not an object") << QByteArray("[1,2]");
    }
    void deviceDecodeFailures()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(DecodeError, DeviceInfo::fromJson(parseJson(json)));
    }

    void deviceDecodeDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("status");
        // A QVariant can say "no battery" by being invalid, which a plain double could not do
        // without giving up one of its values.
        QTest::addColumn<QVariant>("battery"); // invalid: none
        QTest::addColumn<bool>("requiresPairing");
        QTest::addColumn<bool>("paired");
        QTest::newRow("plain") << device() << "ready" << QVariant(85.0) << true << false;
        // The name is matched with its case, so "Ready" is unknown. An unknown name falls back to
        // offline, while a missing or null status is a decode failure in the table above.
        QTest::newRow("unknown status") << device(R"(status=>"status":"Ready")") << "offline" << QVariant(85.0)
                                        << true << false;
        // Null and missing both mean no battery reading. Text in the same place is an error, so
        // the leniency covers absence and not a wrong type.
        QTest::newRow("battery null") << device(R"(battery=>"battery":null)") << "ready" << QVariant() << true
                                      << false;
        QTest::newRow("battery missing") << device("battery=>") << "ready" << QVariant() << true << false;
        QTest::newRow("battery fraction") << device(R"(battery=>"battery":50.5)") << "ready" << QVariant(50.5)
                                          << true << false;
        // One edit carries two members. The base has neither, so both are inserted at the front,
        // each with the opposite of its default.
        QTest::newRow("flags given") << device(R"(paired=>"paired":true,"requiresPairing":false)") << "ready"
                                     << QVariant(85.0) << false << true;
        QTest::newRow("extra keys ignored") << device(R"(protocol=>"protocol":"9","x":{})") << "ready"
                                            << QVariant(85.0) << true << false;
    }
    void deviceDecodeDefaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, status);
        QFETCH(QVariant, battery);
        QFETCH(bool, requiresPairing);
        QFETCH(bool, paired);
        const DeviceInfo info = DeviceInfo::fromJson(parseJson(json));
        QCOMPARE(statusName(info.status), status);
        // QCOMPARE leaves the function on a mismatch, so the dereference below is reached only
        // when the record does hold a battery value.
        QCOMPARE(info.battery.has_value(), battery.isValid());
        if (battery.isValid()) QCOMPARE(*info.battery, battery.toDouble());
        QCOMPARE(info.requiresPairing, requiresPairing);
        QCOMPARE(info.paired, paired);
        // No row touches the profile or the port, so fixed values can be expected here; a row that
        // edits either would need a column for it.
        QCOMPARE(info.profile, (StreamProfile{1920, 1080, 30, 8000}));
        QCOMPARE(info.controlPort, 8855);
    }

    void deviceEncodeIsExactAndRoundTrips()
    {
        DeviceInfo info = DeviceInfo::fromJson(parseJson(device(R"(battery=>"battery":85)")));
        // The text is compared whole, so member order and number format count too. The battery is
        // read from 85 but printed as 85.0 because it is held as a double, and members that the
        // input lacked are written with their defaults.
        QCOMPARE(compactText(info.toJson()),
                 QStringLiteral(R"({"deviceId":"p1","name":"Pixel","platform":"android","ip":"10.0.0.5",)"
                                R"("controlPort":8855,"status":"ready",)"
                                R"("profile":{"width":1920,"height":1080,"fps":30,"bitrateKbps":8000},)"
                                R"("battery":85.0,"requiresPairing":true,"paired":false,)"
                                R"("stabilizationSupported":false,"stabilizationEnabled":false,"protocol":"1.0"})"));
        // An empty battery is written as null rather than left out, and null reads back as empty,
        // which is what lets the round trip below hold.
        info.battery.reset();
        QVERIFY(compactText(info.toJson()).contains(QStringLiteral(R"("battery":null,)")));
        QCOMPARE(DeviceInfo::fromJson(info.toJson()), info);
    }

    void copyWithOneFieldChanged()
    {
        const DeviceInfo info = DeviceInfo::fromJson(parseJson(device()));
        const DeviceInfo moved = info.withIp(QStringLiteral("192.168.1.20"));
        QCOMPARE(moved.ip, QStringLiteral("192.168.1.20"));
        QCOMPARE(info.ip, QStringLiteral("10.0.0.5"));
        // Changing the address back must give a record equal to the first, which shows that the
        // copy altered none of the other compared fields. The stabilization check below works the
        // same way, starting from the default of false.
        QCOMPARE(moved.withIp(info.ip), info);
        const DeviceInfo stab = info.withStabilizationEnabled(true);
        QVERIFY(stab.stabilizationEnabled);
        QCOMPARE(stab.withStabilizationEnabled(false), info);
    }

    // Each field tells two records apart; which details an announcement carried does not.
    void equalityCoversEveryFieldButMissing()
    {
        const DeviceInfo info = DeviceInfo::fromJson(parseJson(device()));
        // Each change must really alter the base record: battery.reset() works because the base
        // has 85, and streaming differs from its "ready". The list is kept by hand, so a field
        // newly added to the record is not checked until it gets an entry here.
        const std::vector<std::pair<const char *, std::function<void(DeviceInfo &)>>> changes{
            {"deviceId", [](DeviceInfo &d) { d.deviceId += 'x'; }},
            {"name", [](DeviceInfo &d) { d.name += 'x'; }},
            {"platform", [](DeviceInfo &d) { d.platform += 'x'; }},
            {"ip", [](DeviceInfo &d) { d.ip += 'x'; }},
            {"controlPort", [](DeviceInfo &d) { ++d.controlPort; }},
            {"status", [](DeviceInfo &d) { d.status = DeviceStatus::streaming; }},
            {"profile", [](DeviceInfo &d) { ++d.profile.fps; }},
            {"battery", [](DeviceInfo &d) { d.battery.reset(); }},
            {"requiresPairing", [](DeviceInfo &d) { d.requiresPairing = !d.requiresPairing; }},
            {"paired", [](DeviceInfo &d) { d.paired = !d.paired; }},
            {"stabilizationSupported", [](DeviceInfo &d) { d.stabilizationSupported = !d.stabilizationSupported; }},
            {"stabilizationEnabled", [](DeviceInfo &d) { d.stabilizationEnabled = !d.stabilizationEnabled; }},
        };
        for (const auto &[field, change] : changes) {
            // A fresh copy for each change, so that an earlier difference cannot hide a field that
            // the comparison ignores.
            DeviceInfo other = info;
            change(other);
            QVERIFY2(!(other == info), field);
        }
        DeviceInfo other = info;
        // The bits are set directly, with the battery and profile themselves left in place, so the
        // two records differ in nothing else.
        other.missing.bits = DeviceInfo::batteryDetail | DeviceInfo::profileDetail;
        QCOMPARE(other, info);
    }

    void enumNames()
    {
        // Looking up a name gives an optional: it is empty for an unknown name, for the wrong case
        // and for an empty string. toString() puts the type in front of the name, so its result is
        // not the text used in JSON.
        QVERIFY(statusByName(QStringLiteral("streaming")) == DeviceStatus::streaming);
        QVERIFY(!statusByName(QStringLiteral("READY")));
        QVERIFY(presetByName(QStringLiteral("custom")) == QualityPreset::custom);
        QVERIFY(!presetByName(QString()));
        QCOMPARE(toString(DeviceStatus::ready), QStringLiteral("DeviceStatus.ready"));
        QCOMPARE(toString(QualityPreset::medium), QStringLiteral("QualityPreset.medium"));
        QCOMPARE(toString(ControlCommandType::startStream), QStringLiteral("ControlCommandType.startStream"));
        QVERIFY(commandByName(QStringLiteral("setAudioEnabled")) == ControlCommandType::setAudioEnabled);
    }

    void messageDecode_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("type"); // empty: decoding fails
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("pong") << QByteArray(R"({"type":"pong","payload":{"ts":5}})") << "pong"
                              << QByteArray(R"({"ts":5})");
        // Only the type falls back; the payload is kept as it came. A type that is text but
        // unknown is accepted, whereas one that is missing, null or a number fails in the rows
        // below.
        QTest::newRow("unknown type reads as hello")
            << QByteArray(R"({"type":"selfDestruct","payload":{"a":1}})") << "hello" << QByteArray(R"({"a":1})");
        QTest::newRow("case matters") << QByteArray(R"({"type":"Pong"})") << "hello" << QByteArray("{}");
        QTest::newRow("no payload") << QByteArray(R"({"type":"udpStatus"})") << "udpStatus" << QByteArray("{}");
        QTest::newRow("null payload") << QByteArray(R"({"type":"udpStatus","payload":null})") << "udpStatus"
                                      << QByteArray("{}");
        QTest::newRow("other members ignored") << QByteArray(R"({"id":3,"type":"ping","payload":{}})") << "ping"
                                               << QByteArray("{}");
        QTest::newRow("type is a number") << QByteArray(R"({"type":7,"payload":{}})") << "" << QByteArray();
        QTest::newRow("type missing") << QByteArray(R"({"payload":{}})") << "" << QByteArray();
        QTest::newRow("type null") << QByteArray(R"({"type":null})") << "" << QByteArray();
        // Null or absent payloads become an empty object, but a value of another kind is refused
        // rather than replaced.
        QTest::newRow("payload is a list") << QByteArray(R"({"type":"pong","payload":[1,2]})") << ""
                                           << QByteArray();
        QTest::newRow("payload is text") << QByteArray(R"({"type":"pong","payload":"x"})") << "" << QByteArray();
        QTest::newRow("not an object") << QByteArray(R"("pong")") << "" << QByteArray();
    }
    void messageDecode()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, type);
        QFETCH(QByteArray, payload);
        if (type.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(DecodeError, ControlMessage::fromJson(parseJson(json)));
            return;
        }
        const ControlMessage m = ControlMessage::fromJson(parseJson(json));
        QCOMPARE(commandName(m.type), type);
        // Comparing the printed payload also checks that numbers and members come through
        // unchanged.
        QCOMPARE(compactText(m.payload), QString::fromUtf8(payload));
    }

    // The messages are encoded here, while the table is being filled; the test itself only
    // compares the finished texts.
    void messageEncode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("switchLens") << ControlMessage(ControlCommandType::switchLens).toText()
                                    << R"({"type":"switchLens","payload":{}})";
        QTest::newRow("zoom 2") << ControlMessage(ControlCommandType::setZoom, Json{{"level", 2.0}}).toText()
                                << R"({"type":"setZoom","payload":{"level":2.0}})";
        // The sum is not exactly 1.2 in binary floating point, and the digits must be enough to
        // read back the same double. Nothing is rounded for display.
        QTest::newRow("zoom 1.1+0.1") << ControlMessage(ControlCommandType::setZoom, Json{{"level", 1.1 + 0.1}}).toText()
                                      << R"({"type":"setZoom","payload":{"level":1.2000000000000002}})";
        // Adding 0.1 ten times gathers rounding error, so the result is slightly above 2 and is
        // printed that way. Compare "zoom 2", where an exact double keeps its ".0".
        double zoom = 1.0;
        for (int i = 0; i < 10; ++i) zoom += 0.1;
        QTest::newRow("ten steps of 0.1") << ControlMessage(ControlCommandType::setZoom, Json{{"level", zoom}}).toText()
                                          << R"({"type":"setZoom","payload":{"level":2.000000000000001}})";
        // Members are written in the order they were added. Sorted by key, "ip" would come before
        // "port" and the text would differ.
        QTest::newRow("startStream member order")
            << ControlMessage(ControlCommandType::startStream,
                              Json{{"port", 54567}, {"transport", "usb"}, {"ip", "127.0.0.1"}})
                   .toText()
            << R"({"type":"startStream","payload":{"port":54567,"transport":"usb","ip":"127.0.0.1"}})";
        // The value does not fit in 32 bits, so the row also shows that a 64-bit integer is
        // written in full, without a fraction or exponent.
        QTest::newRow("ping ts integer")
            << ControlMessage(ControlCommandType::ping, Json{{"ts", qint64(1765800000123)}}).toText()
            << R"({"type":"ping","payload":{"ts":1765800000123}})";
        QTest::newRow("hello with unicode token")
            << ControlMessage(ControlCommandType::hello, Json{{"token", toStd(QStringLiteral("çã"))}}).toText()
            << QStringLiteral(R"({"type":"hello","payload":{"token":"çã"}})");
    }
    void messageEncode()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void parseRejectsBadText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain text") << QByteArray("QUENVAR");
        QTest::newRow("truncated") << QByteArray(R"({"type":)");
        // The byte 0xFF cannot occur in UTF-8. The hex escape ends at the backslash that follows
        // it; a hex digit there would be taken as part of the escape.
        QTest::newRow("invalid utf-8") << QByteArray("{\"a\":\"\xff\"}");
        QTest::newRow("empty") << QByteArray();
    }
    void parseRejectsBadText()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(DecodeError, parseJson(bytes));
    }

    void nestingLimit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        // The envelope and the payload use two levels, so kMaxJsonDepth - 2 arrays land exactly on
        // the limit and one more array passes it.
        QTest::newRow("64 levels in all") << nestedMessage(kMaxJsonDepth - 2) << true;
        QTest::newRow("65 levels") << nestedMessage(kMaxJsonDepth - 1) << false;
        QTest::newRow("100,000 levels (200 KB)") << nestedMessage(100'000) << false;
        // Each brace in the run is expanded to {"a": and closed again after the 1, giving
        // kMaxJsonDepth nested objects. The envelope adds one, so the total is one over the limit.
        QTest::newRow("objects count like arrays")
            << QByteArray(R"({"type":"pong","payload":)") + QByteArray(kMaxJsonDepth, '{').replace("{", R"({"a":)") + "1" +
                   QByteArray(kMaxJsonDepth, '}') + "}"
            << false;
        // Only two levels deep in spite of 100,000 brackets, so a limit that merely counted
        // bracket characters would wrongly refuse it.
        QTest::newRow("brackets inside a string are text")
            << QByteArray(R"({"type":"udpStatus","payload":{"message":")") + QByteArray(100'000, '[') + "\"}}" << true;
        QTest::newRow("deep but unclosed") << QByteArray(100'000, '[') << false;
    }
    void nestingLimit()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        if (!accepted) {
            QVERIFY_THROWS_EXCEPTION(DecodeError, parseJson(bytes));
            return;
        }
        // What is accepted is safe to decode, copy and print.
        const ControlMessage m = ControlMessage::fromJson(parseJson(bytes));
        // The accepted rows are compact, use a known type and put "type" before "payload". Without
        // that the printed text could differ from the input even though decoding was right.
        QCOMPARE(m.toText().toUtf8(), bytes);
    }

    void displayTextIsCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Built from the constant, so the rows follow the limit if it changes.
        const QString a128(kMaxDisplayTextLength, QLatin1Char('a'));
        QTest::newRow("short text as it is") << QStringLiteral("Pixel 8") << QStringLiteral("Pixel 8");
        QTest::newRow("exactly the limit") << a128 << a128;
        QTest::newRow("1 MB cut to the limit") << QString(1'000'000, QLatin1Char('a')) << a128;
        // U+1F4F7 is two UTF-16 units; the pair at the cut goes as a whole.
        const QString camera = QString::fromUtf8("\xF0\x9F\x93\xB7");
        // The pair starts on the last unit that fits. With a limit of 128, its halves would be
        // units 128 and 129, and a plain cut would keep the first half alone. The expected text is
        // therefore one unit shorter than the limit.
        QTest::newRow("no half surrogate pair")
            << QString(kMaxDisplayTextLength - 1, QLatin1Char('a')) + camera + QStringLiteral("tail")
            << QString(kMaxDisplayTextLength - 1, QLatin1Char('a'));
    }
    void displayTextIsCut()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(displayText(text), expected);
        // A device description is cut where it is read: name and platform, not the id.
        Json j = parseJson(device());
        // The values are set on the parsed object, so the text needs no JSON escaping and does not
        // pass through the edit notation of device().
        j["name"] = toStd(text);
        j["platform"] = toStd(text);
        j["deviceId"] = toStd(text);
        const DeviceInfo info = DeviceInfo::fromJson(j);
        QCOMPARE(info.name, expected);
        QCOMPARE(info.platform, expected);
        // The id must come through whole even at a million characters: a cut could make two
        // different ids equal.
        QCOMPARE(info.deviceId, text);
    }
};

// The tests need no window system, so a main function without a GUI application is enough. The moc
// output is included after it because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_GUILESS_MAIN(ProtocolTest)
#include "protocol_test.moc"
