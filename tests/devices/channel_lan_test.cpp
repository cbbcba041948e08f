// The control channel against a WebSocket peer that plays the phone on the private test LAN: the
// channel's own guarantees, the controller's connect / disconnect / greeting / pings, what the phone
// sends, and the exact text of every camera command.
#include "devices/control_channel.h"
#include "controller/desktop_controller.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/held_port.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "lan_peer.h"
#include "platform/process_runner.h"
#include "support/rooms.h"
#include "support/test_options.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono_literals;

namespace {

// The name is left as lanPhoneInfo gives it, and the hostile rows later expect it to read "Pixel".
// Stabilisation is off unless a test asks for it; only cameraCommandsOnTheWire does, as it sends
// the stabilisation commands.
DeviceInfo phone(const QString &id, qint64 port, bool stabilization = false)
{
    DeviceInfo info = lanPhoneInfo(id, port);
    info.profile = StreamProfile{1280, 720, 30, 4000};
    info.stabilizationSupported = stabilization;
    return info;
}

// A controller that was never started: no timers, no settings writes, nothing else on the wire.
struct Rig {
    // Declared before the controller because members are built in declaration order and the
    // controller's initializer hands this clock to the Platform. A test moves time through it by
    // hand, so timeouts and latencies come out as exact figures.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DesktopController controller;
    // A running total that is not reset. Tests read it before an action and compare the
    // difference, so notifications from the setup steps do not matter.
    int notifications = 0;
    // The options let a test choose its own delays: tokenChangeGreetsConnectedPhone sets the
    // greeting delay this way. The others run on the defaults, which is why addByAddressErrors can
    // read the probe's time from a fresh ControllerOptions.
    explicit Rig(ControllerOptions options = {})
        : controller(Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(), clock,
                              std::make_shared<FixedNetworkInterfaces>(), nullptr},
                     options)
    {
        QObject::connect(&controller, &DesktopController::changed, [this] { ++notifications; });
    }
    // Looks the card up in the controller's current list and gives null for an id that was not
    // announced or was removed. Most callers dereference the result at once, so they announce the
    // phone first. The pointer keeps the entry alive after the list drops it, which
    // idleAnnouncementClosesThisChannel relies on.
    DeviceEntryPtr entry(const QString &id) const
    {
        for (const auto &e : controller.devices())
            if (e->info.deviceId == id) return e;
        return nullptr;
    }
};

// Takes the port from the peer's first line: "LISTENING 40123" gives 40123. When the line does not
// come, or holds no number, the result is 0, and the test then fails at its next wait for the
// peer.
int listeningPort(LanPeer &peer)
{
    const auto line = peer.waitForPrefix(QStringLiteral("LISTENING "));
    return line ? line->section(QLatin1Char(' '), 1).toInt() : 0;
}

QString text(const char *json) { return QString::fromUtf8(json); }

// Globals in one source file are initialised from top to bottom, so the quality text below has to
// stay above kCameraSettings, which copies it.
const QString kStopStream = text(R"({"type":"stopStream","payload":{}})");
const QString kMediumQuality = text(R"({"type":"setQuality","payload":{"preset":"medium"}})");
// What the active phone hears first on each channel that opens: the camera as the window shows it.
const QStringList kCameraSettings{text(R"({"type":"setZoom","payload":{"level":1.0}})"), kMediumQuality};

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot once per row when a
// slot of the same name with "_data" exists. Peers and controllers are locals of the slot that
// uses them, so no connection or device list carries over to the next one.
class ChannelLanTest : public QObject {
    Q_OBJECT
private slots:
    // ---- the channel itself
    void channelQueuesTextUntilOpen();
    void channelRefusedReportsErrorThenEnd();
    void channelDeliversTextAndBinary();
    void channelCloseEndsAndDropsLaterText();
    void channelOutlivesItsHandleUntilTheEnd();
    void channelHandshakeTimeoutReportsErrorThenEnd();

    // ---- phones added by address
    void addByAddressWhereDiscoveryIsBlocked();
    void addByAddressErrors();

    // ---- the controller's channels
    void connectGreetsWithStoredToken_data();
    void connectGreetsWithStoredToken();
    void connectWhileConnectedDoesNothing();
    void refusedConnectionBringsEntryBack();
    void disconnect_data();
    void disconnect();
    void lateEndOfReplacedChannelIsIgnored();
    void tokenChangeGreetsConnectedPhone();
    void pairingFollowsThePhonesAnswer();
    void pingsMeasureLatency();
    void phoneMessagesReachTheEntry();
    void idleAnnouncementClosesThisChannel();
    void cameraCommandsOnTheWire_data();
    void cameraCommandsOnTheWire();
    void disposeClosesEveryChannel();

    // ---- a hostile phone
    void hostileMessages_data();
    void hostileMessages();
};

// ---- the channel itself ------------------------------------------------------------------------

void ChannelLanTest::channelQueuesTextUntilOpen()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    const int port = listeningPort(peer);
    QVERIFY(port > 0);
    QObject owner;
    auto channel = ControlChannel::open(QUrl(QStringLiteral("ws://%1:%2").arg(lanPeerIp()).arg(port)), &owner);
    // The event loop has not run since open(), so the handshake cannot be complete and the three
    // texts have to wait inside the channel. Sending them only after the opening would leave the
    // queue untested.
    channel->sendText(QStringLiteral("one"));
    channel->sendText(QStringLiteral("two"));
    channel->sendText(QStringLiteral("{\"three\":3}"));
    QVERIFY(peer.waitForTexts(1, 3));
    // The whole list is compared, so a text lost, doubled or moved out of its place fails the
    // test.
    QCOMPARE(peer.texts(1), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("{\"three\":3}")}));
}

void ChannelLanTest::channelRefusedReportsErrorThenEnd()
{
    QObject owner;
    // Nothing listens on port 1 of the peer: its kernel refuses at once.
    auto channel = ControlChannel::open(QUrl(QStringLiteral("ws://%1:1").arg(lanPeerIp())), &owner);
    QStringList events;
    // Connecting after open() is early enough: a refusal is reported from the event loop, which
    // first runs again in the wait below.
    connect(channel.get(), &ControlChannel::errorOccurred, &owner, [&] { events << QStringLiteral("error"); });
    connect(channel.get(), &ControlChannel::ended, &owner, [&] { events << QStringLiteral("end"); });
    channel->sendText(QStringLiteral("queued, then dropped"));
    QTRY_VERIFY_WITH_TIMEOUT(channel->hasEnded(), 5000);
    // More than one error may come before the end, so the size is only a lower bound. What is
    // fixed is the frame: an error first, the end last, and the end exactly once.
    QCOMPARE(events.size() >= 2, true);
    QCOMPARE(events.first(), QStringLiteral("error"));
    QCOMPARE(events.last(), QStringLiteral("end"));
    QCOMPARE(events.count(QStringLiteral("end")), 1);
    // Handing text to an ended channel is silent.
    channel->sendText(QStringLiteral("late"));
    QTest::qWait(50);
    QCOMPARE(events.count(QStringLiteral("end")), 1);
}

void ChannelLanTest::channelDeliversTextAndBinary()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    const int port = listeningPort(peer);
    QObject owner;
    auto channel = ControlChannel::open(QUrl(QStringLiteral("ws://%1:%2").arg(lanPeerIp()).arg(port)), &owner);
    // Both spies are attached before the event loop runs again, so no message can slip past them.
    QSignalSpy texts(channel.get(), &ControlChannel::textReceived);
    QSignalSpy binaries(channel.get(), &ControlChannel::binaryReceived);
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    // The bytes are 00, ff, "{" and "}". A byte ff cannot occur in UTF-8 and 00 would end a C
    // string, so the payload arrives unchanged only if it is handled as bytes all the way.
    peer.command(QStringLiteral("sendbin 00ff7b7d"));
    peer.command(QStringLiteral("send {\"type\":\"pong\"}"));
    // The text was sent second and a WebSocket connection keeps its order. Once the text is here
    // the binary message must be too, so the checks on it need no wait of their own.
    QTRY_COMPARE(texts.size(), 1);
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("{\"type\":\"pong\"}"));
    QCOMPARE(binaries.size(), 1);
    QCOMPARE(binaries.at(0).at(0).toByteArray(), QByteArray::fromHex("00ff7b7d"));
}

void ChannelLanTest::channelCloseEndsAndDropsLaterText()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    const int port = listeningPort(peer);
    QObject owner;
    auto channel = ControlChannel::open(QUrl(QStringLiteral("ws://%1:%2").arg(lanPeerIp()).arg(port)), &owner);
    QSignalSpy ended(channel.get(), &ControlChannel::ended);
    channel->sendText(QStringLiteral("before"));
    // The peer must have the first text before close() is called. Otherwise the test could not
    // tell a text lost by the close from one that was dropped on purpose.
    QVERIFY(peer.waitForTexts(1, 1));
    channel->close();
    // Here the channel is closing but has not ended yet; the later "after end" covers the state
    // behind that. Both texts must vanish without reaching the peer and without a second end.
    channel->sendText(QStringLiteral("after close"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("CLOSED 1")));
    QTRY_COMPARE(ended.size(), 1);
    channel->sendText(QStringLiteral("after end"));
    QTest::qWait(50);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(peer.texts(1), QStringList{QStringLiteral("before")});
}

void ChannelLanTest::channelOutlivesItsHandleUntilTheEnd()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    const int port = listeningPort(peer);
    QObject owner;
    auto channel = ControlChannel::open(QUrl(QStringLiteral("ws://%1:%2").arg(lanPeerIp()).arg(port)), &owner);
    // A QPointer does not own its object and turns null when the object is destroyed, so it can
    // watch the channel's lifetime without extending it.
    QPointer<ControlChannel> alive = channel.get();
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    // Gives up the test's only handle while the connection is still open. The wait that follows
    // runs the event loop, so a deletion that was merely deferred would happen there and show.
    channel.reset();
    QTest::qWait(50);
    QVERIFY2(alive, "a channel that has not ended stays until its end");
    // The end now comes from the other side, with no handle left to release the channel. It has to
    // go away by itself, or each dropped connection would leak one.
    peer.command(QStringLiteral("close"));
    QTRY_VERIFY2(!alive, "the channel deletes itself after its end");
}

// A peer that accepts the connection and never answers the handshake: an error, then the end.
void ChannelLanTest::channelHandshakeTimeoutReportsErrorThenEnd()
{
    LanPeer sink(QStringLiteral("lan_stranger.py"), {QStringLiteral("sink"), lanPeerIp()});
    const auto listening = sink.waitForPrefix(QStringLiteral("LISTENING "));
    QVERIFY(listening);
    QObject owner;
    QElapsedTimer elapsed;
    // Started before open(), so the measured span contains the whole 300 ms limit and the lower
    // bound checked below holds.
    elapsed.start();
    auto channel = ControlChannel::open(
        QUrl(QStringLiteral("ws://%1:%2").arg(lanPeerIp(), listening->section(QLatin1Char(' '), 1))), &owner, 300ms);
    QStringList events;
    connect(channel.get(), &ControlChannel::opened, &owner, [&] { events << QStringLiteral("opened"); });
    connect(channel.get(), &ControlChannel::errorOccurred, &owner, [&] { events << QStringLiteral("error"); });
    connect(channel.get(), &ControlChannel::ended, &owner, [&] { events << QStringLiteral("end"); });
    channel->sendText(QStringLiteral("queued, then dropped"));
    // This line shows that the connection itself was accepted, so the failure that follows belongs
    // to the unanswered handshake and not to a refused connection.
    QVERIFY(sink.waitForPrefix(QStringLiteral("OPEN")));
    QTRY_VERIFY(channel->hasEnded());
    QVERIFY(elapsed.elapsed() >= 300);
    // Unlike the refused case, the list is exact: one error, one end and no "opened" at any point.
    QCOMPARE(events, (QStringList{QStringLiteral("error"), QStringLiteral("end")}));
    QVERIFY(!channel->isOpen());
}

// ---- the controller's channels ------------------------------------------------------------------

void ChannelLanTest::connectGreetsWithStoredToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("expected"); // texts on the wire, the ping last

    // The expected time comes from a separate, fresh ManualClock. That works because each such
    // clock starts at the same moment and the test does not move the one in its Rig; advancing
    // that one before the pings would break both rows.
    const QString ping = QStringLiteral(R"({"type":"ping","payload":{"ts":%1}})").arg(epochMillis(ManualClock().wallNow()));
    QTest::newRow("no token: nothing before the ping") << QString() << QStringList{ping};
    // The ping right behind the greeting: its answer tells whether the phone took the token.
    QTest::newRow("stored token: hello first, its ping behind it")
        << QStringLiteral("k3y-7") << QStringList{text(R"({"type":"hello","payload":{"token":"k3y-7"}})"), ping, ping};
}

void ChannelLanTest::connectGreetsWithStoredToken()
{
    QFETCH(QString, token);
    QFETCH(QStringList, expected);
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), listeningPort(peer)), lanPeerIp());
    if (!token.isEmpty()) rig.controller.setPairingToken(QStringLiteral("cam"), token);

    // Read after the announcement and the token, so only the notification of connectDevice is
    // counted.
    const int before = rig.notifications;
    rig.controller.connectDevice(QStringLiteral("cam"));
    QCOMPARE(rig.notifications, before + 1);
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    QVERIFY(entry->connected); // before the connection is open
    QVERIFY(entry->channel);
    // Nothing goes out before the channel is open: the greeting is the first text the phone gets.
    test::devicesOf(rig.controller).sendPings();
    // The pings asked for just above must leave no trace. Had one been queued, it would reach the
    // phone in front of the hello, or as one text too many in the row without a token.
    QTRY_VERIFY(entry->channel->isOpen());
    test::devicesOf(rig.controller).sendPings();
    QVERIFY(peer.waitForTexts(1, expected.size()));
    // waitForTexts returns as soon as the expected number is there. The short extra wait gives a
    // surplus text time to arrive, so that the exact comparison can catch it; other tests here end
    // the same way.
    QTest::qWait(50);
    QCOMPARE(peer.texts(1), expected);
}

void ChannelLanTest::connectWhileConnectedDoesNothing()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), listeningPort(peer)), lanPeerIp());
    rig.controller.setPairingToken(QStringLiteral("cam"), QStringLiteral("t"));
    rig.controller.connectDevice(QStringLiteral("cam"));
    // Holding the channel pins its address, so the comparison further down proves that the entry
    // still has the same object and not a new one in the same place.
    const auto channel = rig.entry(QStringLiteral("cam"))->channel;
    // Taken after the first connectDevice, whose own notification is therefore not part of the
    // count. The two repeated calls must add nothing to the two notifications the opening causes.
    const int before = rig.notifications;
    rig.controller.connectDevice(QStringLiteral("cam")); // still connecting
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    rig.controller.connectDevice(QStringLiteral("cam")); // open
    QTRY_COMPARE(rig.notifications, before + 2);          // the opening (the card's mark) and the greeting (its pairing)
    QCOMPARE(rig.entry(QStringLiteral("cam"))->channel, channel);
    test::devicesOf(rig.controller).sendPings();
    // The three texts are the hello, the ping behind it and the ping of this tick. A second
    // greeting would add two more.
    QVERIFY(peer.waitForTexts(1, 3));
    QTest::qWait(50);
    QCOMPARE(peer.texts(1).size(), 3); // one hello with its ping, one ping: no second greeting
    QVERIFY(!peer.lines().contains(QStringLiteral("OPEN 2")));
}

void ChannelLanTest::refusedConnectionBringsEntryBack()
{
    Rig rig;
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), 1), lanPeerIp());
    const int before = rig.notifications;
    rig.controller.connectDevice(QStringLiteral("cam"));
    // Copied after connectDevice returns but before the event loop runs, so the refusal cannot
    // have been handled yet. The later comparison shows that a refused connection adds no log
    // line.
    const QStringList logsBefore = rig.controller.logs(); // the pin's line, nothing of the refusal
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    QVERIFY(entry->connected);
    QTRY_VERIFY_WITH_TIMEOUT(!entry->connected, 5000);
    QVERIFY(!entry->channel);
    // A lower bound, because the refusal may notify more than once on its way from the error to
    // the end.
    QVERIFY(rig.notifications >= before + 2); // the connect, then the loss
    QCOMPARE(rig.controller.logs(), logsBefore);
    // No retry of its own: the entry stays down.
    QTest::qWait(200);
    QVERIFY(!entry->connected);
}

void ChannelLanTest::disconnect_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QStringList>("expected");
    // The phone has no token here, so no hello is expected. The active phone gets the camera
    // settings at the opening and stopStream as its last text.
    QTest::newRow("active device: stopStream before the close") << true << kCameraSettings + QStringList{kStopStream};
    QTest::newRow("other device: nothing") << false << QStringList{};
}

void ChannelLanTest::disconnect()
{
    QFETCH(bool, active);
    QFETCH(QStringList, expected);
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), listeningPort(peer)), lanPeerIp());
    // Selected before the connection, so that the channel opens as that of the active phone and
    // begins with the camera settings. Selecting it afterwards would test a different path.
    if (active) rig.controller.selectDevice(QStringLiteral("cam"));
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    // A pong 42 ms old gives the channel a latency figure.
    const qint64 sentAt = epochMillis(rig.clock->wallNow()) - 42;
    test::devicesOf(rig.controller).receive(entry, ControlMessage(ControlCommandType::pong, Json{{"ts", sentAt}}).toText());
    QCOMPARE(entry->latencyMs, 42);

    const int before = rig.notifications;
    rig.controller.disconnectDevice(QStringLiteral("cam"));
    // The disconnect takes effect within the call: the entry is down, its channel pointer empty
    // and the change notified before the network has closed anything.
    QCOMPARE(rig.notifications, before + 1);
    QVERIFY(!entry->connected);
    QVERIFY(!entry->channel);
    QCOMPARE(entry->latencyMs, std::nullopt); // a figure of a channel that is gone would mislead
    QVERIFY(peer.waitForPrefix(QStringLiteral("CLOSED 1")));
    // Read after the peer reported the close, so the list is final. It also shows that stopStream
    // was sent ahead of the close and not lost with it.
    QCOMPARE(peer.texts(1), expected);
    // The channel's end comes later and changes nothing more.
    QTest::qWait(100);
    QCOMPARE(rig.notifications, before + 1);
}

void ChannelLanTest::lateEndOfReplacedChannelIsIgnored()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), listeningPort(peer)), lanPeerIp());
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    // Watched without being owned. A shared pointer here would keep the old channel alive and the
    // check that it went away could not pass.
    QPointer<ControlChannel> old = entry->channel.get();

    // "Reconectar": the window disconnects and connects at once.
    rig.controller.disconnectDevice(QStringLiteral("cam"));
    rig.controller.connectDevice(QStringLiteral("cam"));
    // Kept only to compare identity. Both calls above ran without the event loop, so the old
    // channel's end is still to come when the new one is already in the entry.
    const ControlChannel *replacement = entry->channel.get();
    QVERIFY(replacement && replacement != old.data());
    QVERIFY(peer.waitForPrefix(QStringLiteral("CLOSED 1")));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 2")));
    QTRY_VERIFY2(!old, "the old channel ended and went away");
    // The old channel's end has been delivered by now. If it were applied to the entry without
    // asking which channel it came from, it would clear the replacement and show a live phone as
    // disconnected.
    QVERIFY(entry->connected);
    QCOMPARE(entry->channel.get(), replacement);
    test::devicesOf(rig.controller).sendPings();
    // The ping has to arrive on connection 2, which proves that the entry drives the new channel
    // and does not merely point to it.
    QVERIFY(peer.waitForTexts(2, 1));
}

// A LAN that drops broadcast and multicast (the phone answers neither): the user gives the address,
// the phone's own "deviceInfo" makes its card, it is connected, and the address is kept and tried
// again at the next start; a mistyped address is not kept. "Esquecer" takes everything kept of the
// phone away, the address with it.
void ChannelLanTest::addByAddressWhereDiscoveryIsBlocked()
{
    // Both controller runs below need the phone on the same port, since the second one finds it
    // only through the address the first one kept.
    const quint16 farPort = heldPort();
    LanPeer phone(QStringLiteral("phone_simulator.py"),
                  {QStringLiteral("--no-broadcast"), QStringLiteral("--id"), QStringLiteral("far"),
                   QStringLiteral("--name"), QStringLiteral("Far Phone"), QStringLiteral("--control-port"),
                   QString::number(farPort)});
    QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT ready")));
    // Lives outside make(), so both controllers share it and it plays the settings that survive a
    // restart. The secret store is created anew on each call, so the second run starts without
    // secrets from the first.
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    auto clock = std::make_shared<ManualClock>();
    const auto make = [&] {
        auto c = std::make_unique<DesktopController>(Platform{prefs, std::make_shared<MemorySecretStore>(), clock,
                                                              std::make_shared<FixedNetworkInterfaces>(),
                                                              std::make_shared<QProcessRunner>()},
                                                     freePreviewPortOptions());
        return c;
    };
    {
        auto c = make();
        c->initialize();
        QTRY_VERIFY(c->state().startupDone);
        QVERIFY(c->devices().isEmpty());
        // True only says that the address is well formed and the attempt has begun. Whether a
        // phone answers shows later in manualAddStatus, hence the wait on the next line.
        QVERIFY(c->addDeviceByAddress(lanPeerIp(), 1)); // nothing listens there
        QTRY_VERIFY(c->state().manualAddStatus.startsWith(QStringLiteral("Nao foi possivel falar com o celular")));
        QVERIFY(c->state().manualDevices.isEmpty());
        // The blanks around the address are there on purpose. They must be trimmed, as the entry's
        // address and the kept "address:port" text below are compared without them.
        QVERIFY(c->addDeviceByAddress(QStringLiteral(" %1 ").arg(lanPeerIp()), farPort));
        QVERIFY(c->state().manualAddStatus.startsWith(QStringLiteral("Procurando o celular em ")));
        QTRY_COMPARE(c->devices().size(), 1);
        const DeviceEntryPtr entry = c->devices().first();
        QCOMPARE(entry->info.deviceId, QStringLiteral("far"));
        QCOMPARE(entry->info.ip, lanPeerIp());
        QCOMPARE(entry->info.controlPort, qint64(farPort));
        QTRY_VERIFY(entry->connected && entry->channel && entry->channel->isOpen());
        QCOMPARE(c->state().manualAddStatus, QStringLiteral("Adicionado: Far Phone"));
        QCOMPARE(c->state().manualDevices, QStringList{lanPeerIp() + QStringLiteral(":%1").arg(farPort)});
        // Kept while connected, though no announcement comes: it answers the pings.
        for (int second = 3; second <= 30; second += 3) {
            clock->advance(std::chrono::seconds(3));
            QTRY_COMPARE(entry->unansweredPings, 0);
        }
        // Called directly, with 30 s passed and no announcement heard. The card has to survive
        // because its connection is alive.
        test::devicesOf(*c).prune();
        QCOMPARE(c->devices().size(), 1);
        c->dispose();
    }
    // The first controller's connection must be gone before the second one starts, so that the
    // closings counted later belong to the second run.
    QVERIFY(phone.waitForPrefix(QStringLiteral("EVENT control-closed")));
    auto again = make();
    again->initialize();
    QTRY_COMPARE(again->devices().size(), 1);
    QTRY_VERIFY(again->devices().first()->connected);
    QVERIFY(again->state().manualAddStatus.isEmpty()); // tried at start-up, not by the user: no status

    const QString far = QStringLiteral("far");
    // The first run already left closings in the simulator's output, so the check after forgetting
    // is made against this count and not against a fixed number.
    const int closedBefore = phone.countStartingWith(QStringLiteral("EVENT control-closed"));
    // The next calls give forgetDevice something of each kind to remove: a token, the active
    // selection and a quality preset, next to the pin and the address kept from before. The checks
    // after it go through them one by one.
    again->setPairingToken(far, QStringLiteral("t0k"));
    again->selectDevice(far);
    again->setQualityForActive(QualityPreset::high);
    QVERIFY(prefs->values.value(QStringLiteral("pinnedDevices")).toString().contains(far));
    again->forgetDevice(far);
    QVERIFY(again->pairingToken(far).isEmpty());
    QCOMPARE(again->state().activeDeviceId, std::nullopt);
    QVERIFY(!again->state().qualityByDevice.contains("far"));
    QVERIFY(again->state().manualDevices.isEmpty());
    QVERIFY(!prefs->values.value(QStringLiteral("pinnedDevices")).toString().contains(far));
    QVERIFY(!prefs->values.contains(QStringLiteral("activeDeviceId")));
    // Forgetting does not take the card off the list. The entry stays, disconnected and unpinned,
    // so first() is still valid here.
    const DeviceEntryPtr forgotten = again->devices().first();
    QVERIFY(!forgotten->connected);
    QVERIFY(!forgotten->pinned);
    QTRY_COMPARE(phone.countStartingWith(QStringLiteral("EVENT control-closed")), closedBefore + 1);
    again->dispose();
}

// What the user reads when the address is wrong or the phone does not answer there (each way a
// probe fails is tested with the probe, devices/address_probe_test.cpp).
void ChannelLanTest::addByAddressErrors()
{
    Rig rig;
    // The rows are a host name, an octet above 255, an IPv6 address, and the ports 0 and 70000,
    // just outside and well beyond the range 1 to 65535. Each is rejected within the call, so the
    // status can be read without waiting.
    for (const auto &[address, port] : {std::pair{QStringLiteral("phone.local"), 8855},
                                        std::pair{QStringLiteral("192.168.77.300"), 8855},
                                        std::pair{QStringLiteral("fe80::1"), 8855},
                                        std::pair{lanPeerIp(), 0}, std::pair{lanPeerIp(), 70000}}) {
        QVERIFY2(!rig.controller.addDeviceByAddress(address, port), qPrintable(address));
        QVERIFY(rig.controller.state().manualAddStatus.startsWith(QStringLiteral("Endereco invalido")));
    }
    const QString wayOut = QStringLiteral(". Confira o endereco e se o app Quenvar esta aberto no celular.");
    // Nothing listens there: refused, said with the address and the way out.
    QVERIFY(rig.controller.addDeviceByAddress(lanPeerIp(), 1));
    // The refusal comes from the network, so this status has to be waited for. The timeout further
    // down depends only on the manual clock and is compared at once.
    QTRY_COMPARE(rig.controller.state().manualAddStatus, QStringLiteral("Nao foi possivel falar com o celular em ") +
                                                             lanPeerIp() + QStringLiteral(":1: conexao recusada ou interrompida") + wayOut);
    // A listener that never speaks: given up after the probe's time, on the controller's clock.
    LanPeer silent(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    const int port = listeningPort(silent);
    QVERIFY(rig.controller.addDeviceByAddress(lanPeerIp(), port));
    // The connection has to be up before the clock is moved; only then is the failure one of
    // silence and not of a connection that was still being made.
    QVERIFY(silent.waitForPrefix(QStringLiteral("OPEN 1")));
    const QString where = lanPeerIp() + QStringLiteral(":%1").arg(port);
    QCOMPARE(rig.controller.state().manualAddStatus, QStringLiteral("Procurando o celular em ") + where + QStringLiteral("..."));
    // Advancing the manual clock by the default probe time fires the timeout inside this call,
    // without any real waiting.
    rig.clock->advance(ControllerOptions{}.manualProbeTimeout);
    QCOMPARE(rig.controller.state().manualAddStatus,
             QStringLiteral("Nao foi possivel falar com o celular em ") + where + QStringLiteral(": sem resposta") + wayOut);
    QVERIFY(rig.controller.logs().last().endsWith(QStringLiteral("adicionar por IP: ") + where + QStringLiteral(": sem resposta")));
    // The second number is the WebSocket close code; 1000 is a normal closure, so the probe ends
    // its connection properly when it gives up.
    QVERIFY(silent.waitForPrefix(QStringLiteral("CLOSED 1 1000")));
    QVERIFY(rig.controller.devices().isEmpty());
}

void ChannelLanTest::tokenChangeGreetsConnectedPhone()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    ControllerOptions options;
    options.greetingDelay = 150ms;
    Rig rig(options);
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), listeningPort(peer)), lanPeerIp());
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));

    // Six keys typed: one greeting, with the whole token, once typing paused. Keys for another
    // device and a blank token greet nobody.
    for (const char *typed : {"1", "12", "123", "1234", "12345", " 123456\t"}) {
        rig.controller.setPairingToken(QStringLiteral("cam"), QString::fromLatin1(typed));
        rig.clock->advance(100ms); // a pause shorter than the greeting's
    }
    // A token for another device must neither restart nor trigger the greeting that is pending for
    // this one.
    rig.controller.setPairingToken(QStringLiteral("other"), QStringLiteral("not for cam"));
    rig.clock->advance(150ms);
    QVERIFY(peer.waitForTexts(1, 1));
    // Enter greets at once and cancels the pending greeting; a blank token greets nobody.
    rig.controller.setPairingToken(QStringLiteral("cam"), QStringLiteral("  ab c"));
    rig.controller.greetNow(QStringLiteral("cam"));
    rig.controller.setPairingToken(QStringLiteral("cam"), QStringLiteral("   "));
    // Twice the greeting delay. A greeting still pending from the two changes above would go out
    // here and push the count past five.
    rig.clock->advance(300ms);
    test::devicesOf(rig.controller).sendPings();
    QVERIFY(peer.waitForTexts(1, 5));
    QTest::qWait(50);
    const QStringList got = peer.texts(1);
    QCOMPARE(got.size(), 5); // each greeting has its ping behind it; the tick's ping last
    QCOMPARE(got.at(0), text(R"({"type":"hello","payload":{"token":"123456"}})"));
    QCOMPARE(got.at(2), text(R"({"type":"hello","payload":{"token":"ab c"}})"));
    // The order is hello, ping, hello, ping, ping. Only the beginning of each ping is checked, as
    // their time stamps differ with the moves of the clock.
    for (int i : {1, 3, 4}) QVERIFY(got.at(i).startsWith(QStringLiteral(R"({"type":"ping")")));

    // Nothing of the token shows anywhere the user or a log reader could see it.
    for (const QString &line : rig.controller.logs()) QVERIFY(!line.contains(QStringLiteral("ab c")));
    QVERIFY(!rig.controller.state().streamStatus.contains(QStringLiteral("ab c")));
}

// What the phone did with the token: a pong to a ping sent before the greeting says nothing of it;
// the answer to the ping behind the greeting says it was taken. The user's own disconnect while the
// answer is awaited refuses nothing; the phone hanging up first refused it.
void ChannelLanTest::pairingFollowsThePhonesAnswer()
{
    using Pairing = DeviceEntry::Pairing;
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), listeningPort(peer)), lanPeerIp());
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    QTRY_VERIFY(entry->channel->isOpen());
    QCOMPARE(entry->pairing, Pairing::none); // no token, nothing to check
    // Answers with a time stamp of the test's choosing. That stamp is what ties a pong to the ping
    // before the greeting or to the one behind it.
    const auto pong = [&](qint64 ts) {
        peer.command(QStringLiteral(R"(send {"type":"pong","payload":{"ts":%1}})").arg(ts));
    };

    const qint64 beforeGreeting = epochMillis(rig.clock->wallNow());
    // Puts one second between the two stamps. Without it the old pong and the greeting's own would
    // carry the same time and could not be told apart.
    rig.clock->stepWall(1s);
    rig.controller.setPairingToken(QStringLiteral("cam"), QStringLiteral("k"));
    rig.controller.greetNow(QStringLiteral("cam"));
    QCOMPARE(entry->pairing, Pairing::checking);
    pong(beforeGreeting);
    // The old pong gives 1000 ms, the step made above. Waiting for that figure proves the pong was
    // handled, so the check that pairing is still undecided does not merely come too early.
    QTRY_COMPARE(entry->latencyMs, std::optional<qint64>(1000));
    QCOMPARE(entry->pairing, Pairing::checking);
    // The clock has not moved since the greeting, so this is the stamp of the ping sent right
    // behind it, and its answer settles the pairing.
    pong(epochMillis(rig.clock->wallNow()));
    QTRY_COMPARE(entry->pairing, Pairing::accepted);

    rig.controller.disconnectDevice(QStringLiteral("cam"));
    // A result once reached outlives the user's disconnect. Only the next greeting puts it back to
    // checking.
    QCOMPARE(entry->pairing, Pairing::accepted);
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 2")));
    QTRY_COMPARE(entry->pairing, Pairing::checking); // greeted again on the new channel
    rig.controller.disconnectDevice(QStringLiteral("cam"));
    // Ending the connection while the answer is outstanding returns to none, because nobody has
    // refused anything.
    QCOMPARE(entry->pairing, Pairing::none);

    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 3")));
    QTRY_COMPARE(entry->pairing, Pairing::checking);
    // The same moment as in the case before, with the answer still outstanding, but now the phone
    // ends the connection, and that counts as a refusal of the token.
    peer.command(QStringLiteral("close"));
    QTRY_COMPARE(entry->pairing, Pairing::refused);
    QVERIFY(!entry->connected);
    QCOMPARE(rig.controller.logs().filter(QStringLiteral("token recusado: cam")).size(), 1);
}

void ChannelLanTest::pingsMeasureLatency()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"),
                 {QStringLiteral("--host"), lanPeerIp(), QStringLiteral("--auto-pong")});
    Rig rig;
    const int port = listeningPort(peer);
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), port), lanPeerIp());
    // Announced with the same port as the first card. If the tick opened a connection for a card
    // that is not connected, the peer would report "OPEN 2", which is checked below.
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("idle-card"), port), lanPeerIp()); // never connected
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));

    const qint64 sentAt = epochMillis(rig.clock->wallNow());
    const int before = rig.notifications;
    test::devicesOf(rig.controller).sendPings();
    QCOMPARE(rig.notifications, before); // pings do not notify
    rig.clock->advance(1500ms);          // the pong is read only after this
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    QTRY_COMPARE(entry->latencyMs, std::optional<qint64>(1500));
    // Exactly one ping, although 1.5 s have passed on the clock: the controller was not started,
    // so no timer of its own sends more.
    QCOMPARE(peer.texts(1), QStringList{QStringLiteral(R"({"type":"ping","payload":{"ts":%1}})").arg(sentAt)});
    QVERIFY(!peer.lines().contains(QStringLiteral("OPEN 2")));
    QVERIFY(!rig.entry(QStringLiteral("idle-card"))->latencyMs);
}

void ChannelLanTest::phoneMessagesReachTheEntry()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    const int port = listeningPort(peer);
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), port), lanPeerIp());
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));

    // A binary message is ignored, even when its bytes are a valid message.
    peer.command(QStringLiteral("sendbin ") +
                 QByteArray(R"({"type":"udpStatus","payload":{"ok":true,"message":"binary"}})").toHex());
    // The announcement carries a new name and a different address. The name is to be taken over,
    // while the address must stay the one the channel is connected to.
    DeviceInfo renamed = phone(QStringLiteral("cam"), port);
    renamed.name = QStringLiteral("Renamed");
    renamed.ip = QStringLiteral("10.0.0.5");
    peer.command(QStringLiteral("send ") +
                 compactText(Json{{"type", "deviceInfo"}, {"payload", Json{{"device", renamed.toJson()}}}}));
    // Sent last, so once its text shows in the stream status the messages before it have been
    // handled, and the checks on the entry need no further wait.
    peer.command(QStringLiteral(R"(send {"type":"udpStatus","payload":{"ok":true,"message":"streaming"}})"));
    QTRY_COMPARE(rig.controller.state().streamStatus, QStringLiteral("mobile: streaming"));
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    QCOMPARE(entry->info.name, QStringLiteral("Renamed"));
    QCOMPARE(entry->info.ip, lanPeerIp()); // the address connected to stays
    QVERIFY(entry->connected);
}

void ChannelLanTest::idleAnnouncementClosesThisChannel()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    const int port = listeningPort(peer);
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), port), lanPeerIp());
    rig.controller.selectDevice(QStringLiteral("cam"));
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    // Holds the entry past its removal from the list, so that the late end of its channel can
    // still be observed on it.
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));

    DeviceInfo idle = phone(QStringLiteral("cam"), port);
    idle.status = DeviceStatus::idle;
    peer.command(QStringLiteral("send ") +
                 compactText(Json{{"type", "deviceInfo"}, {"payload", Json{{"device", idle.toJson()}}}}));
    QTRY_VERIFY(rig.controller.devices().isEmpty());
    // Removing the active phone clears the selection too; otherwise it would name a device that is
    // no longer in the list.
    QVERIFY(!rig.controller.state().activeDeviceId);
    QVERIFY(peer.waitForPrefix(QStringLiteral("CLOSED 1")));
    QCOMPARE(peer.texts(1), kCameraSettings); // what the opening sent; no "stopStream" on removal
    // The end still reaches the removed entry.
    QTRY_VERIFY(!entry->connected);
    QVERIFY(!entry->channel);
}

void ChannelLanTest::cameraCommandsOnTheWire_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // The level is given as text and not as a number, because the test is about the exact digits
    // on the wire: "2.0" and not "2".
    auto zoom = [](const char *level) { return QStringLiteral(R"({"type":"setZoom","payload":{"level":%1}})").arg(QLatin1String(level)); };
    QTest::newRow("setZoomLevel 2") << QStringList{"zoom 2"} << QStringList{zoom("2.0")};
    // An absolute level goes out as given, even above the 8.0 at which the steps by delta stop.
    // The range is applied to the delta path alone.
    QTest::newRow("setZoomLevel is not clamped") << QStringList{"zoom 9.5"} << QStringList{zoom("9.5")};
    // In binary floating point 1.1 + 0.1 is 1.2000000000000002. The value is expected unrounded,
    // so rounding it to look tidier would change what the phone receives.
    QTest::newRow("plain floating-point sum")
        << QStringList{"zoom 1.1", "delta 0.1"} << QStringList{zoom("1.1"), zoom("1.2000000000000002")};
    // Each step adds to the level sent before it, so the small errors build up: after ten steps
    // the level is 2.000000000000001 and not 2.0.
    QTest::newRow("ten steps of +0.1 from 1.0")
        << QStringList(10, QStringLiteral("delta 0.1"))
        << QStringList{zoom("1.1"), zoom("1.2000000000000002"), zoom("1.3000000000000003"), zoom("1.4000000000000004"),
                       zoom("1.5000000000000004"), zoom("1.6000000000000005"), zoom("1.7000000000000006"),
                       zoom("1.8000000000000007"), zoom("1.9000000000000008"), zoom("2.000000000000001")};
    // 8.0 + 0.1 would be 8.1 and is held at 8.0. The command is still sent although the level did
    // not change, hence the two equal texts; the next row shows the same at the lower bound of
    // 1.0.
    QTest::newRow("+0.1 at 8.0 stays 8.0") << QStringList{"zoom 8", "delta 0.1"} << QStringList{zoom("8.0"), zoom("8.0")};
    QTest::newRow("-0.1 at 1.0 stays 1.0") << QStringList{"delta -0.1"} << QStringList{zoom("1.0")};
    QTest::newRow("switchLens") << QStringList{"lens"} << QStringList{text(R"({"type":"switchLens","payload":{}})")};
    QTest::newRow("stabilisation on, off")
        << QStringList{"stab 1", "stab 0"}
        << QStringList{text(R"({"type":"setStabilization","payload":{"enabled":true}})"),
                       text(R"({"type":"setStabilization","payload":{"enabled":false}})")};
    QTest::newRow("quality preset") << QStringList{"quality high"}
                                    << QStringList{text(R"({"type":"setQuality","payload":{"preset":"high"}})")};
    // Only the phone left behind hears something. The new one is announced but not connected, so
    // nothing can be sent to it.
    QTest::newRow("selecting another device stops the previous one")
        << QStringList{"select other"} << QStringList{kStopStream};
    QTest::newRow("selecting the same device again sends nothing") << QStringList{"select cam"} << QStringList{};
    // The zoom belongs to the window and not to one channel. It is sent again with the quality
    // when the phone comes back, even though its connection never closed in between.
    QTest::newRow("made active again, the phone gets the window's camera")
        << QStringList{"zoom 3", "select other", "select cam"}
        << QStringList{zoom("3.0"), kStopStream, zoom("3.0"), kMediumQuality};
}

void ChannelLanTest::cameraCommandsOnTheWire()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    const int port = listeningPort(peer);
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), port, true), lanPeerIp());
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("other"), port, true), lanPeerIp());
    rig.controller.selectDevice(QStringLiteral("cam")); // the first selection sends nothing
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    // The steps must not start before the opening texts are out. Those carry the window's current
    // camera, so an early "zoom 2" could change them and shift the expected sequence.
    QVERIFY(peer.waitForTexts(1, kCameraSettings.size())); // what every channel of the active phone opens with

    // A step is a verb and an optional argument: "delta -0.1" splits into "delta" and "-0.1",
    // while "lens" leaves the argument empty. A quality step must name a known preset, as the
    // result of presetByName is dereferenced unchecked.
    for (const QString &step : std::as_const(steps)) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString arg = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("zoom"))
            rig.controller.setZoomLevel(arg.toDouble());
        else if (verb == QLatin1String("delta"))
            rig.controller.sendZoomDelta(arg.toDouble());
        else if (verb == QLatin1String("lens"))
            rig.controller.switchLens();
        else if (verb == QLatin1String("stab"))
            rig.controller.setStabilizationEnabled(arg == QLatin1String("1"));
        else if (verb == QLatin1String("quality"))
            rig.controller.setQualityForActive(*presetByName(arg));
        else if (verb == QLatin1String("select"))
            rig.controller.selectDevice(arg);
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
    // The ping closes the sequence: everything before it arrived in order.
    test::devicesOf(rig.controller).sendPings();
    // The one added at the end is the closing ping. For a row that expects nothing, this is what
    // makes the wait meaningful: when the ping is there, an earlier command would be too.
    QVERIFY(peer.waitForTexts(1, kCameraSettings.size() + expected.size() + 1));
    QTest::qWait(50);
    QStringList got = peer.texts(1);
    // Takes the ping off the list while checking it, so that what remains can be compared whole
    // with the opening texts and the commands of the row.
    QVERIFY(got.takeLast().startsWith(QStringLiteral(R"({"type":"ping")")));
    QCOMPARE(got, kCameraSettings + expected);
}

void ChannelLanTest::disposeClosesEveryChannel()
{
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    const int port = listeningPort(peer);
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("a"), port), lanPeerIp());
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("b"), port), lanPeerIp());
    rig.controller.connectDevice(QStringLiteral("a"));
    rig.controller.connectDevice(QStringLiteral("b"));
    // The peer numbers connections as they come, so "OPEN 2" means that both are up. Which phone
    // got which number does not matter to the checks below.
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 2")));

    rig.controller.dispose();
    // The entries are left as they are; the channels close in the background.
    for (const auto &e : rig.controller.devices()) {
        QVERIFY(e->connected);
        QVERIFY(e->channel);
    }
    QVERIFY(peer.waitForPrefix(QStringLiteral("CLOSED 1")));
    QVERIFY(peer.waitForPrefix(QStringLiteral("CLOSED 2")));
    // Neither phone is active and neither has a token, so nothing was due at the opening, and
    // dispose() must not add a text before it closes.
    QVERIFY(peer.texts(1).isEmpty() && peer.texts(2).isEmpty());
}

// ---- a hostile phone --------------------------------------------------------------------------

void ChannelLanTest::hostileMessages_data()
{
    QTest::addColumn<QString>("command");    // what the peer sends
    QTest::addColumn<bool>("closes");        // the channel is closed for it
    QTest::addColumn<QString>("status");     // the stream status afterwards
    QTest::addColumn<QString>("name");       // the entry's name afterwards

    // 200,000 characters in all, well under the 1 MiB message limit. The size check therefore lets
    // it through and the nesting depth alone has to be dealt with, where a parser that recurses
    // per level could run out of stack.
    const QString deep = QString(100'000, QLatin1Char('[')) + QString(100'000, QLatin1Char(']'));
    const QString cut(kMaxDisplayTextLength, QLatin1Char('x'));
    // 1,000,000 characters plus the JSON around them stay below 1,048,576, so the message is
    // accepted and its text is shortened instead of the channel being closed.
    const QString megabyte(1'000'000, QLatin1Char('x'));
    const auto udpStatus = [](const QString &message) {
        return QStringLiteral(R"({"type":"udpStatus","payload":{"ok":true,"message":"%1"}})").arg(message);
    };
    DeviceInfo renamed = phone(QStringLiteral("cam"), 1);
    renamed.name = megabyte;
    const QString bigName = compactText(Json{{"type", "deviceInfo"}, {"payload", Json{{"device", renamed.toJson()}}}});

    QTest::newRow("100,000-deep message is ignored")
        << QStringLiteral(R"(send {"type":"udpStatus","payload":{"ok":true,"message":%1}})").arg(deep) << false
        << QStringLiteral("idle") << QStringLiteral("Pixel");
    QTest::newRow("100,000-deep device is ignored")
        << QStringLiteral(R"(send {"type":"deviceInfo","payload":{"device":%1}})").arg(deep) << false
        << QStringLiteral("idle") << QStringLiteral("Pixel");
    // The prefix "mobile: " comes on top of the limit: only the phone's own text is cut to
    // kMaxDisplayTextLength.
    QTest::newRow("1 MB status message is cut") << QStringLiteral("send ") + udpStatus(megabyte) << false
                                                << QStringLiteral("mobile: ") + cut << QStringLiteral("Pixel");
    QTest::newRow("1 MB name is cut") << QStringLiteral("send ") + bigName << false << QStringLiteral("idle")
                                      << QString(kMaxDisplayTextLength, QLatin1Char('x'));
    // 2 << 20 is 2,097,152 characters, twice the limit in a single frame. The status and the name
    // must stay as they were before it.
    QTest::newRow("2 MiB message in one frame closes the channel")
        << QStringLiteral("send ") + udpStatus(QString(2 << 20, QLatin1Char('x'))) << true << QStringLiteral("idle")
        << QStringLiteral("Pixel");
    // 1536 * 1024 is 1,572,864 characters, which in 24 parts makes about 65,536 each. No frame
    // comes near the limit, so it can only be noticed by adding up the frames of one message.
    QTest::newRow("1.5 MiB message in 64 KiB frames closes the channel")
        << QStringLiteral("sendparts 24 ") + udpStatus(QString(1536 * 1024, QLatin1Char('x'))) << true
        << QStringLiteral("idle") << QStringLiteral("Pixel");
}

void ChannelLanTest::hostileMessages()
{
    QFETCH(QString, command);
    QFETCH(bool, closes);
    QFETCH(QString, status);
    QFETCH(QString, name);
    LanPeer peer(QStringLiteral("phone_control_peer.py"), {QStringLiteral("--host"), lanPeerIp()});
    Rig rig;
    test::devicesOf(rig.controller).announce(phone(QStringLiteral("cam"), listeningPort(peer)), lanPeerIp());
    rig.controller.selectDevice(QStringLiteral("cam"));
    rig.controller.connectDevice(QStringLiteral("cam"));
    QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 1")));
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    const QString refusal =
        QStringLiteral("canal de controle com %1 fechado: mensagem maior que 1 MiB").arg(lanPeerIp());

    peer.command(command);
    int connection = 1;
    if (closes) {
        QVERIFY(peer.waitForPrefix(QStringLiteral("CLOSED 1"), 10000));
        // 1009 is the WebSocket close code for a message that is too big, so the phone is told why
        // it was cut off.
        QCOMPARE(*peer.waitForPrefix(QStringLiteral("CLOSED 1")), QStringLiteral("CLOSED 1 1009"));
        QTRY_VERIFY(!entry->connected);
        // One log line per refusal, with the address in it. More than one would mean that a single
        // message was reported repeatedly.
        QCOMPARE(rig.controller.logs().filter(refusal).size(), 1);
        // The user connects again and the phone is driven as before.
        rig.controller.connectDevice(QStringLiteral("cam"));
        QVERIFY(peer.waitForPrefix(QStringLiteral("OPEN 2")));
        // The peer counts the new connection as its second, and the camera command at the end has
        // to be looked for there.
        connection = 2;
    } else {
        // A pong sent after it arrives after it: once the latency is set, the message was handled.
        peer.command(QStringLiteral(R"(send {"type":"pong","payload":{"ts":%1}})").arg(epochMillis(rig.clock->wallNow())));
        // Only the presence of a figure is checked. The clock stands still, so the latency itself
        // is 0 ms and would say nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(entry->latencyMs.has_value(), 10000);
        QVERIFY(entry->connected);
        QVERIFY(!peer.lines().contains(QStringLiteral("CLOSED 1 1009")));
        QVERIFY(rig.controller.logs().filter(refusal).isEmpty());
    }
    QCOMPARE(rig.controller.state().streamStatus, status);
    QCOMPARE(rig.entry(QStringLiteral("cam"))->info.name, name);
    // Nothing the phone sent makes a log line longer than the cut text allows.
    for (const QString &line : rig.controller.logs()) QVERIFY(line.size() < 256);

    // A camera command still reaches the phone.
    rig.controller.switchLens();
    // Searched for in the list and not compared with all of it, because the camera settings sent
    // at the opening stand in front of it.
    QTRY_VERIFY(peer.texts(connection).contains(text(R"({"type":"switchLens","payload":{}})")));
}

// A class with Q_OBJECT that is defined in a .cpp file needs its moc output included at the end of
// that same file, after the class. Without it the slots would have no meta-object and the program
// would not link.
QUENVAR_LAN_TEST_MAIN(ChannelLanTest)
#include "channel_lan_test.moc"
