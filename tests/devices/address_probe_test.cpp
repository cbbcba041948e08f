// The probe of an address against a WebSocket peer on loopback that plays the phone (or a host that
// is not one): what it answers, each way it fails, its give-up on the test clock, and what the peer
// sees of it.
#include "devices/address_probe.h"
#include "devices/control_channel.h"
#include "doubles/manual_clock.h"
#include "protocol/control_message.h"

#include <QMetaEnum>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono_literals;

namespace {

// The probe's time in these tests; only the test clock moves it.
constexpr auto kTimeout = 5000ms;

QString deviceInfoText(const QString &id, const QString &status, qint64 reportedPort = 9999)
{
    DeviceInfo info;
    info.deviceId = id;
    info.name = QStringLiteral("Far Phone");
    info.platform = QStringLiteral("android");
    info.ip = QStringLiteral("10.9.9.9");
    info.controlPort = reportedPort;
    info.status = statusByName(status).value_or(DeviceStatus::offline);
    Json device = info.toJson();
    device["status"] = toStd(status); // as the phone wrote it
    return ControlMessage(ControlCommandType::deviceInfo, Json{{"device", device}}).toText();
}

QString message(ControlCommandType type, Json payload = Json::object())
{
    return ControlMessage(type, std::move(payload)).toText();
}

// A one-connection WebSocket server that, once the probe's channel opens, sends what it was given:
// a text as a text message, "binary:<hex>" as a binary one, "close" closes with the handshake.
struct Peer {
    QWebSocketServer server{QStringLiteral("phone"), QWebSocketServer::NonSecureMode};
    std::unique_ptr<QWebSocket> socket;
    QStringList received; // what the probe sent
    bool disconnected = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;

    explicit Peer(QStringList script)
    {
        server.setMaxPendingConnections(1);
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this, script] {
            socket.reset(server.nextPendingConnection());
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this](const QString &t) { received.append(t); });
            QObject::connect(socket.get(), &QWebSocket::binaryMessageReceived,
                             [this](const QByteArray &b) { received.append(QString::fromLatin1(b.toHex())); });
            QObject::connect(socket.get(), &QWebSocket::disconnected, [this] {
                disconnected = true;
                closeCode = socket->closeCode();
            });
            for (const QString &step : script) {
                if (step == QStringLiteral("close")) socket->close();
                else if (step.startsWith(QStringLiteral("binary:")))
                    socket->sendBinaryMessage(QByteArray::fromHex(step.mid(7).toLatin1()));
                else socket->sendTextMessage(step);
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// The probe with what it reported, by name: "answered" or the failure's name ("noAnswer", ...).
struct Probing {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QObject owner; // the probe's parent, as the controller is
    AddressProbe *probe;
    QStringList reports;
    std::optional<DeviceInfo> answer;

    explicit Probing(quint16 port)
        : probe(new AddressProbe(clock, QStringLiteral("127.0.0.1"), port, kTimeout, &owner))
    {
        QObject::connect(probe, &AddressProbe::answered, [this](const DeviceInfo &info) {
            reports.append(QStringLiteral("answered"));
            answer = info;
        });
        QObject::connect(probe, &AddressProbe::failed, [this](AddressProbe::Failure failure) {
            reports.append(QString::fromLatin1(QMetaEnum::fromType<AddressProbe::Failure>().valueToKey(int(failure))));
        });
        probe->start();
    }
};

} // namespace

class AddressProbeTest : public QObject {
    Q_OBJECT
private slots:
    void reportsOnce_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("expected");
        // How the channel closed, as the peer saw it; 0: the peer closed it itself.
        QTest::addColumn<int>("closeCode");
        const int normal = QWebSocketProtocol::CloseCodeNormal;
        const QString ready = deviceInfoText(QStringLiteral("far"), QStringLiteral("ready"));
        const QString pong = message(ControlCommandType::pong, Json{{"ts", 1}});
        const QString status = message(ControlCommandType::udpStatus, Json{{"ok", true}, {"message", "x"}});

        QTest::newRow("deviceInfo first") << QStringList{ready} << QStringLiteral("answered") << normal;
        QTest::newRow("streaming is ready too")
            << QStringList{deviceInfoText(QStringLiteral("far"), QStringLiteral("streaming"))} << QStringLiteral("answered") << normal;
        QStringList others;
        for (int i = 0; i < AddressProbe::kMaxMessagesBeforeInfo; ++i)
            others.append(i % 2 ? pong : QStringLiteral("binary:00ff"));
        QTest::newRow("a few other messages before it") << others + QStringList{ready} << QStringLiteral("answered") << normal;
        QTest::newRow("one more than a phone sends before it")
            << others + QStringList{status, ready} << QStringLiteral("invalidAnswer") << normal;
        QTest::newRow("the answer, then the peer goes") << QStringList{ready, QStringLiteral("close")} << QStringLiteral("answered") << normal;

        QTest::newRow("not JSON") << QStringList{QStringLiteral("hello?"), ready} << QStringLiteral("invalidAnswer") << normal;
        QTest::newRow("a type it does not know is passed over")
            << QStringList{QStringLiteral(R"({"type":"nope","payload":{}})"), ready} << QStringLiteral("answered") << normal;
        QTest::newRow("JSON that is no message") << QStringList{QStringLiteral(R"({"payload":{}})"), ready}
                                                 << QStringLiteral("invalidAnswer") << normal;
        QTest::newRow("deviceInfo without its fields")
            << QStringList{QStringLiteral(R"({"type":"deviceInfo","payload":{"device":{"deviceId":"far"}}})")}
            << QStringLiteral("invalidAnswer") << normal;
        QTest::newRow("deviceInfo without a device") << QStringList{message(ControlCommandType::deviceInfo)}
                                                     << QStringLiteral("invalidAnswer") << normal;
        QTest::newRow("an empty id") << QStringList{deviceInfoText(QString(), QStringLiteral("ready"))}
                                     << QStringLiteral("invalidAnswer") << normal;
        QTest::newRow("an id longer than a phone's")
            << QStringList{deviceInfoText(QString(AddressProbe::kMaxDeviceIdLength + 1, QLatin1Char('i')), QStringLiteral("ready"))}
            << QStringLiteral("invalidAnswer") << normal;
        QTest::newRow("larger than a message may be")
            << QStringList{QString(qsizetype(ControlChannel::kMaxIncomingMessageBytes) + 1, QLatin1Char('x')), ready}
            << QStringLiteral("invalidAnswer") << int(QWebSocketProtocol::CloseCodeTooMuchData);
        QTest::newRow("idle") << QStringList{deviceInfoText(QStringLiteral("far"), QStringLiteral("idle"))}
                              << QStringLiteral("notReady") << normal;
        QTest::newRow("offline") << QStringList{deviceInfoText(QStringLiteral("far"), QStringLiteral("offline"))}
                                 << QStringLiteral("notReady") << normal;
        QTest::newRow("an unknown status reads as offline")
            << QStringList{deviceInfoText(QStringLiteral("far"), QStringLiteral("busy"))} << QStringLiteral("notReady") << normal;
        QTest::newRow("closed before it answered") << QStringList{pong, QStringLiteral("close"), ready}
                                                   << QStringLiteral("ended") << 0;
    }
    // Whatever the peer sends, the probe reports exactly once, sends nothing and closes its channel
    // with the closing handshake; the time-out does not fire after it.
    void reportsOnce()
    {
        QFETCH(QStringList, script);
        QFETCH(QString, expected);
        QFETCH(int, closeCode);
        Peer peer(script);
        QVERIFY(peer.server.isListening());
        Probing p(peer.port());
        QTRY_COMPARE(p.reports.size(), 1);
        QCOMPARE(p.reports.first(), expected);
        QVERIFY(p.probe->isDone());
        if (expected == QStringLiteral("answered")) {
            QCOMPARE(p.answer->deviceId, QStringLiteral("far"));
            QCOMPARE(p.answer->name, QStringLiteral("Far Phone"));
            QCOMPARE(p.answer->ip, QStringLiteral("10.9.9.9")); // what it reports; the caller knows where it is
            QCOMPARE(p.answer->controlPort, qint64(peer.port())); // where it was reached, not the 9999 it reports
        }
        QTRY_VERIFY(peer.disconnected);
        if (closeCode) QCOMPARE(int(peer.closeCode), closeCode);
        QCOMPARE(peer.received, QStringList{});
        QCOMPARE(p.clock->activeTimers(), 0);
        p.clock->advance(kTimeout * 2);
        QCOMPARE(p.reports.size(), 1);
    }

    // A peer that opens the channel and says nothing: given up at the probe's time on the clock,
    // never before, and the peer sees the channel closed.
    void silentPeer_givenUpAtTheProbesTime()
    {
        Peer peer({});
        Probing p(peer.port());
        QTRY_VERIFY(peer.socket);
        QCOMPARE(p.clock->activeTimers(), 1);
        p.clock->advance(kTimeout - 1ms);
        QCoreApplication::processEvents();
        QCOMPARE(p.reports, QStringList{});
        QVERIFY(!peer.disconnected);
        p.clock->advance(1ms);
        QCOMPARE(p.reports, QStringList{QStringLiteral("noAnswer")});
        QTRY_VERIFY(peer.disconnected);
        QCOMPARE(peer.closeCode, QWebSocketProtocol::CloseCodeNormal);
        QCOMPARE(peer.received, QStringList{});
    }

    // Nothing listens there: refused, once, without waiting for the time.
    void nothingListens_refused()
    {
        QTcpServer held;
        QVERIFY(held.listen(QHostAddress::LocalHost, 0));
        const quint16 port = held.serverPort();
        held.close();
        Probing p(port);
        QTRY_COMPARE(p.reports, QStringList{QStringLiteral("refused")});
        QCoreApplication::processEvents(); // the channel's end comes after its error
        QCOMPARE(p.reports.size(), 1);
    }

    // The probe going away before it reported (the controller's end) reports nothing and closes
    // the channel, which finishes its handshake on its own.
    void deletedBeforeItReported_closesTheChannel()
    {
        Peer peer({});
        Probing p(peer.port());
        QTRY_VERIFY(peer.socket);
        delete p.probe;
        QCOMPARE(p.reports, QStringList{});
        QTRY_VERIFY(peer.disconnected);
        QCOMPARE(peer.closeCode, QWebSocketProtocol::CloseCodeNormal);
    }
};

QTEST_MAIN(AddressProbeTest)
#include "address_probe_test.moc"
