// The device registry, the handling of what a phone sends, pairing tokens, camera-command state and
// the reading of discovery replies, without a network.
#include "controller/desktop_controller.h"
#include "devices/control_channel.h"
#include "discovery/broadcast_discovery.h"
#include "discovery/mdns_service.h"
#include "doubles/held_port.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "support/rooms.h"
#include "support/test_options.h"

#include <QCoro/QCoroTask>
#include <QTest>

Q_DECLARE_METATYPE(quenvar::DeviceStatus)
Q_DECLARE_METATYPE(quenvar::QualityPreset)

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono_literals;

namespace {

DeviceInfo device(const QString &id, DeviceStatus status = DeviceStatus::ready, const QString &ip = QStringLiteral("10.0.0.5"))
{
    DeviceInfo info;
    info.deviceId = id;
    info.name = QStringLiteral("Pixel");
    info.platform = QStringLiteral("android");
    info.ip = ip;
    info.controlPort = 8855;
    info.status = status;
    info.profile = StreamProfile{1280, 720, 30, 4000};
    return info;
}

// The neighbour table as a test sets it: address -> hardware address.
struct FakeNeighbours final : NeighbourTable {
    QHash<QString, QString> table;
    std::optional<QString> hardwareAddress(const QHostAddress &address) const override
    {
        const auto it = table.constFind(address.toString());
        return it == table.cend() ? std::nullopt : std::optional<QString>(*it);
    }
};

struct Rig {
    std::shared_ptr<FakeNeighbours> neighbours = std::make_shared<FakeNeighbours>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<DesktopController> controller;
    int notifications = 0;

    Rig() { create(); }
    void create()
    {
        controller = std::make_unique<DesktopController>(
            Platform{prefs, secrets, clock, std::make_shared<FixedNetworkInterfaces>(QStringList{QStringLiteral("192.168.1.10")}),
                     nullptr, neighbours},
            test::freePreviewPortOptions());
        QObject::connect(controller.get(), &DesktopController::changed, [this] { ++notifications; });
    }
    // Start-up opens the stores; from then on the controller writes its settings.
    void start()
    {
        QCoro::waitFor(controller->initialize());
        notifications = 0;
    }
    DesktopController *operator->() const { return controller.get(); }
    DeviceSet &deviceSet() const { return test::devicesOf(*controller); }
    DeviceEntryPtr entry(const QString &id) const
    {
        for (const auto &e : controller->devices())
            if (e->info.deviceId == id) return e;
        return nullptr;
    }
    QStringList ids() const
    {
        QStringList out;
        for (const auto &e : controller->devices()) out << e->info.deviceId;
        return out;
    }
};

} // namespace

class DevicesControllerTest : public QObject {
    Q_OBJECT
private slots:
    // ---- registry
    void announcementAddsEntry();
    void announcementRefreshesInPlace_data();
    void announcementRefreshesInPlace();
    void announcementKeepsDetailsItLeavesOut_data();
    void announcementKeepsDetailsItLeavesOut();
    void idleOrOfflineAnnouncementRemoves_data();
    void idleOrOfflineAnnouncementRemoves();
    void pruneCutOff_data();
    void pruneCutOff();
    void pruneOfLastEntryClearsActiveId();
    void activePhoneLeavingEndsItsStream_data();
    void activePhoneLeavingEndsItsStream();
    void registryIsBounded();
    void hostCannotCrowdPhonesOut_data();
    void hostCannotCrowdPhonesOut();
    void idWithHistoryAlwaysGetsAPlace_data();
    void idWithHistoryAlwaysGetsAPlace();
    void storedPresetRestored_data();
    void storedPresetRestored();
    void selectDeviceIsStored();
    void deviceSetStandsAlone();

    // ---- bringing the active phone back
    void resumeFollowsThePhone_data();
    void resumeFollowsThePhone();
    void resumeBacksOff();
    void resumeEndsOnUserChoice_data();
    void resumeEndsOnUserChoice();
    void lastActivePhoneRestoredAtStartUp_data();
    void lastActivePhoneRestoredAtStartUp();

    // ---- what the phone sends
    void controlMessages_data();
    void controlMessages();

    // ---- control channels without a phone
    void unknownDeviceIsAnError();
    void pairingTokensAreTrimmedAndStored();
    void pairingTokensStayInMemoryWithoutStore_data();
    void pairingTokensStayInMemoryWithoutStore();
    void pairingTokenIsNeverShown();

    // ---- camera commands
    void zoomDelta_data();
    void zoomDelta();
    void zoomLevelWithoutActiveDevice();
    void stabilisationGuard();
    void qualityForActive_data();
    void qualityForActive();

    // ---- discovery replies and local addresses
    void discoveryReply_data();
    void discoveryReply();
    void localAddressFilter_data();
    void localAddressFilter();
};

// ---- registry ------------------------------------------------------------------------------------

void DevicesControllerTest::announcementAddsEntry()
{
    Rig rig;
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    QCOMPARE(rig.notifications, 1);
    QCOMPARE(rig.ids(), QStringList{QStringLiteral("a")});
    const DeviceEntryPtr e = rig.entry(QStringLiteral("a"));
    QCOMPARE(e->info.ip, QStringLiteral("192.168.1.20"));
    QCOMPARE(e->lastSeen, rig.clock->now());
    QVERIFY(!e->connected);
    QVERIFY(!e->latencyMs);
    QVERIFY(!e->channel);
}

// Who may change an entry. A connected phone belongs to its channel: discovery from its own address
// refreshes only its last-seen time, and nothing from discovery removes it. One that is not
// connected keeps its address while that address announces (8 s): another address is a rival,
// ignored, logged once a minute and shown on the card, and "idle"/"offline" count only from the
// entry's own address. An mDNS answer names an address but may come from another host: it is the
// entry's own only when both are.
void DevicesControllerTest::announcementRefreshesInPlace_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("afterMs");      // since the entry's own address last announced
    QTest::addColumn<QString>("address");  // the address announced
    QTest::addColumn<QString>("announcer"); // the host that sent it (mDNS), or empty: the address
    QTest::addColumn<DeviceStatus>("status");
    QTest::addColumn<QString>("outcome");  // applied, refreshed, removed, rival, nothing
    const QString own = QStringLiteral("192.168.1.20"), other = QStringLiteral("192.168.1.99");
    QTest::newRow("not connected, its address: applied") << false << 2000 << own << "" << DeviceStatus::ready << "applied";
    QTest::newRow("not connected, another address while its own announces") << false << 8000 << other << "" << DeviceStatus::ready << "rival";
    QTest::newRow("not connected, another address once its own fell silent: moved") << false << 8001 << other << "" << DeviceStatus::ready << "applied";
    QTest::newRow("not connected, offline from its address") << false << 2000 << own << "" << DeviceStatus::offline << "removed";
    QTest::newRow("not connected, offline from another address") << false << 2000 << other << "" << DeviceStatus::offline << "rival";
    QTest::newRow("not connected, idle from another address, its own silent") << false << 9000 << other << "" << DeviceStatus::idle << "nothing";
    QTest::newRow("not connected, mDNS naming its address from another host") << false << 2000 << own << other << DeviceStatus::ready << "rival";
    QTest::newRow("not connected, mDNS offline naming its address from another host") << false << 2000 << own << other << DeviceStatus::offline << "rival";
    QTest::newRow("connected, its address: last-seen only") << true << 2000 << own << "" << DeviceStatus::streaming << "refreshed";
    QTest::newRow("connected, offline from its address") << true << 2000 << own << "" << DeviceStatus::offline << "nothing";
    QTest::newRow("connected, idle from its address") << true << 2000 << own << "" << DeviceStatus::idle << "nothing";
    QTest::newRow("connected, mDNS offline naming its address from another host") << true << 2000 << own << other << DeviceStatus::offline << "rival";
    QTest::newRow("connected, another address") << true << 2000 << other << "" << DeviceStatus::ready << "rival";
    QTest::newRow("connected, another address long after") << true << 60000 << other << "" << DeviceStatus::ready << "rival";
    QTest::newRow("connected, another address, offline") << true << 2000 << other << "" << DeviceStatus::offline << "rival";
}

void DevicesControllerTest::announcementRefreshesInPlace()
{
    QFETCH(bool, connected);
    QFETCH(int, afterMs);
    QFETCH(QString, address);
    QFETCH(QString, announcer);
    QFETCH(DeviceStatus, status);
    QFETCH(QString, outcome);
    Rig rig;
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(device(QStringLiteral("b")), QStringLiteral("192.168.1.21"));
    rig->selectDevice(QStringLiteral("a"));
    const DeviceEntryPtr a = rig.entry(QStringLiteral("a"));
    const DeviceInfo before = a->info;
    const TimePoint seenBefore = a->lastSeen;
    test::DeviceSetPoser::entry(rig.deviceSet(), QStringLiteral("a")).connected = connected;
    test::DeviceSetPoser::entry(rig.deviceSet(), QStringLiteral("a")).latencyMs = 12;
    const int notificationsBefore = rig.notifications;

    rig.clock->advance(std::chrono::milliseconds(afterMs));
    DeviceInfo renamed = device(QStringLiteral("a"), status);
    renamed.name = QStringLiteral("Renamed");
    rig.deviceSet().announce(renamed, address, announcer);
    const QString from = announcer.isEmpty() ? address : announcer;
    const QString ignored = QStringLiteral("anuncio de outro endereco ignorado: a de ") + from;
    auto logged = [&] { return int(rig->logs().filter(ignored).size()); };
    if (outcome == QLatin1String("removed")) {
        QCOMPARE(rig.ids(), QStringList{QStringLiteral("b")});
        return;
    }
    QCOMPARE(rig.ids(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(rig.entry(QStringLiteral("a")), a);
    QCOMPARE(rig->activeDevice(), a);
    QCOMPARE(a->connected, connected);
    QCOMPARE(a->latencyMs, std::optional<qint64>(12));
    const auto shown = [&] { return a->rivalSeen.has_value(); }; // the card's "dois enderecos" line
    if (outcome == QLatin1String("applied")) {
        QCOMPARE(a->info, renamed.withIp(address));
        QCOMPARE(a->lastSeen, rig.clock->now());
        QCOMPARE(rig.notifications, notificationsBefore + 1);
        QCOMPARE(logged(), 0);
        return;
    }
    QCOMPARE(a->info, before);
    QCOMPARE(a->lastSeen, outcome == QLatin1String("refreshed") ? rig.clock->now() : seenBefore);
    if (outcome != QLatin1String("rival")) {
        QCOMPARE(rig.notifications, notificationsBefore);
        QCOMPARE(logged(), 0);
        QVERIFY(!shown());
        return;
    }
    // A rival: the card says so (one notification), the log once a minute.
    QCOMPARE(rig.notifications, notificationsBefore + 1);
    QVERIFY(shown());
    QCOMPARE(logged(), 1);
    rig.clock->advance(59s);
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20")); // its own address goes on
    rig.deviceSet().announce(renamed, address, announcer);
    QCOMPARE(logged(), 1);
    rig.clock->advance(1s);
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(renamed, address, announcer);
    QCOMPARE(logged(), 2);
    QCOMPARE(a->info.ip, QStringLiteral("192.168.1.20"));
    QCOMPARE(a->info.name, QStringLiteral("Pixel"));
    // The rival gone quiet for more than 8 s, the card no longer shows it.
    rig.clock->advance(8s);
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().prune();
    QVERIFY(shown());
    rig.clock->advance(1ms);
    rig.deviceSet().prune();
    QVERIFY(!shown());
}

// An announcement that leaves a detail out (a reply without "battery", an mDNS record, which has
// no battery, profile or stabilisation at all) keeps what the entry knew of it; a detail it carries,
// null included, wins.
void DevicesControllerTest::announcementKeepsDetailsItLeavesOut_data()
{
    QTest::addColumn<QString>("second"); // JSON reply, or "mdns" for the TXT record of the same phone
    QTest::addColumn<QString>("battery");
    QTest::addColumn<bool>("stabilization"); // supported and enabled
    QTest::addColumn<qint64>("width");
    QTest::newRow("reply without the optional members") << R"({"status":"ready"})" << "88" << true << qint64(1920);
    QTest::newRow("mDNS record") << "mdns" << "88" << true << qint64(1920);
    QTest::newRow("reply that says them") << R"({"status":"ready","battery":null,"stabilizationSupported":false,)"
                                             R"("stabilizationEnabled":false})"
                                          << "none" << false << qint64(1920);
}

void DevicesControllerTest::announcementKeepsDetailsItLeavesOut()
{
    QFETCH(QString, second);
    QFETCH(QString, battery);
    QFETCH(bool, stabilization);
    QFETCH(qint64, width);
    const auto reply = [](Json extra) {
        Json j = {{"deviceId", "p"}, {"name", "Pixel"}, {"platform", "android"}, {"ip", "10.0.0.5"},
                  {"controlPort", 8855}, {"profile", {{"width", 1920}, {"height", 1080}, {"fps", 60}, {"bitrateKbps", 8000}}}};
        j.update(extra);
        return DeviceInfo::fromJson(j);
    };
    Rig rig;
    const QString address = QStringLiteral("192.168.1.20");
    rig.deviceSet().announce(reply({{"status", "ready"}, {"battery", 88}, {"paired", true}, {"stabilizationSupported", true},
                              {"stabilizationEnabled", true}}),
                       address);
    const DeviceInfo next = second == QLatin1String("mdns")
                                ? serviceDeviceInfo(QStringLiteral("p"), 8855, address,
                                                    {{QStringLiteral("status"), QStringLiteral("ready")}})
                                : reply(parseJson(second.toUtf8()));
    rig.deviceSet().announce(next, address);
    const DeviceInfo &info = rig.entry(QStringLiteral("p"))->info;
    QCOMPARE(info.battery ? QString::number(*info.battery) : QStringLiteral("none"), battery);
    QCOMPARE(info.stabilizationSupported, stabilization);
    QCOMPARE(info.stabilizationEnabled, stabilization);
    QCOMPARE(info.profile.width, width);
    QVERIFY(info.paired);
    // The next partial one still finds the details kept.
    rig.deviceSet().announce(next, address);
    QCOMPARE(rig.entry(QStringLiteral("p"))->info, info);
}

void DevicesControllerTest::idleOrOfflineAnnouncementRemoves_data()
{
    QTest::addColumn<DeviceStatus>("status");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<int>("notifications");
    QTest::addColumn<bool>("activeCleared");
    QTest::newRow("idle, listed and active") << DeviceStatus::idle << "a" << QStringList{"b"} << 1 << true;
    QTest::newRow("offline, listed, not active") << DeviceStatus::offline << "b" << QStringList{"a"} << 1 << false;
    QTest::newRow("offline, not listed: nothing") << DeviceStatus::offline << "zzz" << QStringList{"a", "b"} << 0 << false;
}

void DevicesControllerTest::idleOrOfflineAnnouncementRemoves()
{
    QFETCH(DeviceStatus, status);
    QFETCH(QString, id);
    QFETCH(QStringList, remaining);
    QFETCH(int, notifications);
    QFETCH(bool, activeCleared);
    Rig rig;
    rig.start();
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(device(QStringLiteral("b")), QStringLiteral("192.168.1.21"));
    rig->selectDevice(QStringLiteral("a"));
    rig.notifications = 0;

    // From the entry's own address.
    const DeviceEntryPtr listed = rig.entry(id);
    rig.deviceSet().announce(device(id, status), listed ? listed->info.ip : QStringLiteral("192.168.1.30"));
    QCOMPARE(rig.ids(), remaining);
    QCOMPARE(rig.notifications, notifications);
    QCOMPARE(rig->state().activeDeviceId.has_value(), !activeCleared);
    // The stored choice stays, for when the phone comes back.
    QCOMPARE(rig.prefs->values.value(QStringLiteral("activeDeviceId")).toString(), QStringLiteral("a"));
}

void DevicesControllerTest::pruneCutOff_data()
{
    QTest::addColumn<int>("silentMs");
    QTest::addColumn<bool>("kept");
    QTest::newRow("7.5 s") << 7500 << true;
    QTest::newRow("exactly 8 s") << 8000 << true;
    QTest::newRow("8 s and 1 us") << -1 << false;
    QTest::newRow("8.5 s") << 8500 << false;
}

void DevicesControllerTest::pruneCutOff()
{
    QFETCH(int, silentMs);
    QFETCH(bool, kept);
    Rig rig;
    rig.deviceSet().announce(device(QStringLiteral("old")), QStringLiteral("192.168.1.20"));
    rig.clock->advance(silentMs < 0 ? std::chrono::microseconds(8'000'001) : std::chrono::milliseconds(silentMs));
    rig.deviceSet().announce(device(QStringLiteral("fresh")), QStringLiteral("192.168.1.21"));
    rig.notifications = 0;
    rig.deviceSet().prune();
    QCOMPARE(rig.ids(), (kept ? QStringList{"old", "fresh"} : QStringList{"fresh"}));
    QCOMPARE(rig.notifications, 1);
    // Every pass notifies, also when nothing changed.
    rig.deviceSet().prune();
    QCOMPARE(rig.notifications, 2);
}

void DevicesControllerTest::pruneOfLastEntryClearsActiveId()
{
    Rig rig;
    rig.prefs->values.insert(QStringLiteral("activeDeviceId"), QStringLiteral("restored"));
    rig.start();
    QCOMPARE(rig->state().activeDeviceId, std::optional<QString>(QStringLiteral("restored")));
    QVERIFY(!rig->activeDevice()); // not registered
    // The first pass with nothing announced clears the restored id.
    rig.deviceSet().prune();
    QVERIFY(!rig->state().activeDeviceId);

    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig->selectDevice(QStringLiteral("a"));
    QCOMPARE(rig->activeDevice(), rig.entry(QStringLiteral("a")));
    rig.clock->advance(9s);
    rig.deviceSet().prune();
    QVERIFY(rig->devices().isEmpty());
    QVERIFY(!rig->state().activeDeviceId);
    QCOMPARE(rig.prefs->values.value(QStringLiteral("activeDeviceId")).toString(), QStringLiteral("a"));
}

// However the active phone leaves the registry (it says it goes, or it fell silent and was pruned
// while another phone stays listed), the effect is the same: its stream stops and the active id is
// cleared; the stored choice stays for its return.
void DevicesControllerTest::activePhoneLeavingEndsItsStream_data()
{
    QTest::addColumn<bool>("pruned");
    QTest::newRow("idle announcement") << false;
    QTest::newRow("pruned beside a listed phone") << true;
}

void DevicesControllerTest::activePhoneLeavingEndsItsStream()
{
    QFETCH(bool, pruned);
    Rig rig;
    rig.start();
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(device(QStringLiteral("b")), QStringLiteral("192.168.1.21"));
    rig->selectDevice(QStringLiteral("a"));
    QCoro::waitFor(rig->startStreamNow());
    QVERIFY(rig->state().previewEnabled);

    if (pruned) {
        rig.clock->advance(9s);
        rig.deviceSet().announce(device(QStringLiteral("b")), QStringLiteral("192.168.1.21"));
        rig.deviceSet().prune();
    } else {
        rig.deviceSet().announce(device(QStringLiteral("a"), DeviceStatus::idle), QStringLiteral("192.168.1.20"));
    }
    QCOMPARE(rig.ids(), QStringList{QStringLiteral("b")});
    QVERIFY(!rig->state().activeDeviceId);
    QVERIFY(!rig->state().previewEnabled);
    QCOMPARE(rig->state().previewStatus, QStringLiteral("preview desligado"));
    QCOMPARE(rig.prefs->values.value(QStringLiteral("activeDeviceId")).toString(), QStringLiteral("a"));
}

// Strangers at many addresses, one id each (so no host's quota applies), fill the registry.
void DevicesControllerTest::registryIsBounded()
{
    Rig rig;
    const auto fullLines = [&] {
        return rig->logs()
            .filter(QStringLiteral("] lista de dispositivos cheia (%1): novos dispositivos ignorados").arg(DeviceSet::kMaxDevices))
            .size();
    };
    const auto fakeAddress = [](int i) { return QStringLiteral("10.66.%1.%2").arg(i / 250 % 250).arg(i % 250 + 1); };
    rig.deviceSet().announce(device(QStringLiteral("phone")), QStringLiteral("192.168.1.20"));
    rig->selectDevice(QStringLiteral("phone"));

    // Strangers flood 20,000 ids within ten seconds while the phone keeps answering.
    for (int i = 0; i < 20'000; ++i) {
        if (i % 4000 == 0) {
            rig.clock->advance(2s);
            rig.deviceSet().announce(device(QStringLiteral("phone")), QStringLiteral("192.168.1.20"));
        }
        rig.deviceSet().announce(device(QStringLiteral("fake-%1").arg(i)), fakeAddress(i));
    }
    QCOMPARE(rig->devices().size(), DeviceSet::kMaxDevices);
    QCOMPARE(rig.ids().first(), QStringLiteral("phone"));
    QCOMPARE(rig.ids().last(), QStringLiteral("fake-%1").arg(DeviceSet::kMaxDevices - 2));
    QCOMPARE(rig.entry(QStringLiteral("phone"))->lastSeen, rig.clock->now()); // still refreshed
    QCOMPARE(fullLines(), 1);

    // Listed ids still change and leave; a freed place takes a new id.
    DeviceInfo renamed = device(QStringLiteral("fake-3"));
    renamed.name = QStringLiteral("Renamed");
    rig.deviceSet().announce(renamed, fakeAddress(3));
    QCOMPARE(rig.entry(QStringLiteral("fake-3"))->info.name, QStringLiteral("Renamed"));
    rig.deviceSet().announce(device(QStringLiteral("fake-3"), DeviceStatus::offline), fakeAddress(3));
    rig.deviceSet().announce(device(QStringLiteral("late")), QStringLiteral("192.168.1.66"));
    QVERIFY(rig.entry(QStringLiteral("late")));

    // One line a minute while the flood goes on: the first came 8 s before the flood ended.
    rig.clock->advance(51s);
    rig.deviceSet().announce(device(QStringLiteral("fake-a")), QStringLiteral("192.168.1.67"));
    QCOMPARE(fullLines(), 1);
    rig.clock->advance(1s);
    rig.deviceSet().announce(device(QStringLiteral("fake-b")), QStringLiteral("192.168.1.68"));
    QCOMPARE(fullLines(), 2);

    // Once the flood stops the fakes are pruned; the phone that kept answering stays active.
    rig.deviceSet().announce(device(QStringLiteral("phone")), QStringLiteral("192.168.1.20"));
    rig.clock->advance(9s);
    rig.deviceSet().announce(device(QStringLiteral("phone")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().prune();
    QCOMPARE(rig.ids(), QStringList{QStringLiteral("phone")});
    QCOMPARE(rig->activeDevice(), rig.entry(QStringLiteral("phone")));
}

// A host keeps announcing 300 made-up ids, each about once a second, by broadcast (from its own
// address) or by mDNS (naming a different address for each, from the same sender): it gets a few
// cards, and a real phone that appears meanwhile is listed at its first announcement.
void DevicesControllerTest::hostCannotCrowdPhonesOut_data()
{
    QTest::addColumn<bool>("mdns");
    QTest::newRow("broadcast") << false;
    QTest::newRow("mDNS") << true;
}

void DevicesControllerTest::hostCannotCrowdPhonesOut()
{
    QFETCH(bool, mdns);
    Rig rig;
    const QString host = QStringLiteral("192.168.1.66");
    const QString quota = QStringLiteral("] ids demais anunciados por 192.168.1.66: novos ids dele ignorados");
    auto flood = [&] {
        for (int i = 0; i < 300; ++i) {
            const QString named = mdns ? QStringLiteral("10.66.%1.%2").arg(i / 250).arg(i % 250 + 1) : host;
            rig.deviceSet().announce(device(QStringLiteral("fake-%1").arg(i)), named, mdns ? host : QString());
        }
    };
    for (int second = 0; second < 10; ++second) {
        rig.clock->advance(1s);
        flood();
        if (second == 5) {
            rig.deviceSet().announce(device(QStringLiteral("phone")), QStringLiteral("192.168.1.20"));
            QVERIFY(rig.entry(QStringLiteral("phone")));
        }
        if (second > 5) rig.deviceSet().announce(device(QStringLiteral("phone")), QStringLiteral("192.168.1.20"));
        rig.deviceSet().prune();
    }
    QCOMPARE(rig.ids(), (QStringList{"fake-0", "fake-1", "fake-2", "fake-3", "phone"}));
    QCOMPARE(rig->logs().filter(quota).size(), 1);
}

// An id the user worked with (a stored token or preset, the saved active id) always gets a place
// in a full registry, in place of the newest entry without history that is not connected.
void DevicesControllerTest::idWithHistoryAlwaysGetsAPlace_data()
{
    QTest::addColumn<QString>("history");
    QTest::newRow("stored token") << "token";
    QTest::newRow("stored preset") << "preset";
    QTest::newRow("saved active id") << "active";
}

void DevicesControllerTest::idWithHistoryAlwaysGetsAPlace()
{
    QFETCH(QString, history);
    Rig rig;
    if (history == QLatin1String("active")) rig.prefs->values.insert(QStringLiteral("activeDeviceId"), QStringLiteral("mine"));
    if (history == QLatin1String("preset")) rig.prefs->values.insert(QStringLiteral("qualityByDevice"), QStringLiteral(R"({"mine":"high"})"));
    rig.start();
    if (history == QLatin1String("token")) rig->setPairingToken(QStringLiteral("mine"), QStringLiteral("123456"));
    constexpr qsizetype full = DeviceSet::kMaxDevices;
    const QString last = QStringLiteral("fake-%1").arg(full - 1);
    const QString beforeLast = QStringLiteral("fake-%1").arg(full - 2);
    for (int i = 0; i < full; ++i)
        rig.deviceSet().announce(device(QStringLiteral("fake-%1").arg(i)), QStringLiteral("10.66.%1.%2").arg(i / 250).arg(i % 250 + 1));
    test::DeviceSetPoser::entry(rig.deviceSet(), last).connected = true; // the user's connection is never evicted
    rig.deviceSet().announce(device(QStringLiteral("other")), QStringLiteral("192.168.1.21"));
    QVERIFY(!rig.entry(QStringLiteral("other")));

    rig.deviceSet().announce(device(QStringLiteral("mine")), QStringLiteral("192.168.1.20"));
    QCOMPARE(rig->devices().size(), full);
    QVERIFY(rig.entry(QStringLiteral("mine")));
    QVERIFY(rig.entry(last));
    QVERIFY(!rig.entry(beforeLast));
}

void DevicesControllerTest::storedPresetRestored_data()
{
    QTest::addColumn<QString>("stored");  // "qualityByDevice" as stored
    QTest::addColumn<QString>("action");  // "announce X" or "select X"
    QTest::addColumn<QualityPreset>("expected");
    const QString map = QStringLiteral(R"({"A":"high","B":"low","C":"ultra"})");
    QTest::newRow("announcement of a non-active device") << map << "announce A" << QualityPreset::high;
    QTest::newRow("announcement, unknown preset name") << map << "announce C" << QualityPreset::low;
    QTest::newRow("announcement, nothing stored") << map << "announce D" << QualityPreset::low;
    QTest::newRow("selection of an id that is not registered") << map << "select A" << QualityPreset::high;
    QTest::newRow("selection, unknown preset name") << map << "select C" << QualityPreset::low;
    QTest::newRow("selection, nothing stored") << map << "select D" << QualityPreset::low;
}

void DevicesControllerTest::storedPresetRestored()
{
    QFETCH(QString, stored);
    QFETCH(QString, action);
    QFETCH(QualityPreset, expected);
    Rig rig;
    rig.prefs->values.insert(QStringLiteral("qualityByDevice"), stored);
    rig.start();
    // B is active with its stored "low".
    rig.deviceSet().announce(device(QStringLiteral("B")), QStringLiteral("192.168.1.21"));
    rig->selectDevice(QStringLiteral("B"));
    QCOMPARE(presetName(rig->state().qualityPreset), presetName(QualityPreset::low));

    const QString id = action.section(QLatin1Char(' '), 1);
    if (action.startsWith(QLatin1String("announce")))
        rig.deviceSet().announce(device(id), QStringLiteral("192.168.1.22"));
    else
        rig->selectDevice(id);
    QCOMPARE(presetName(rig->state().qualityPreset), presetName(expected));
}

void DevicesControllerTest::selectDeviceIsStored()
{
    Rig rig;
    rig->selectDevice(QStringLiteral("early")); // stores not open yet: memory only
    QCOMPARE(rig->state().activeDeviceId, std::optional<QString>(QStringLiteral("early")));
    QCOMPARE(rig.notifications, 1);
    QVERIFY(rig.prefs->values.isEmpty());

    rig.start();
    rig->selectDevice(QStringLiteral("not-registered"));
    QCOMPARE(rig->state().activeDeviceId, std::optional<QString>(QStringLiteral("not-registered")));
    QCOMPARE(rig.prefs->values.value(QStringLiteral("activeDeviceId")).toString(), QStringLiteral("not-registered"));
    QCOMPARE(rig.notifications, 1);
}

// ---- bringing the active phone back ---------------------------------------------------------------
// The connects below go to addresses this test's network cannot reach; they are never waited for:
// a connect under way shows as `connected` with a channel.

// Where a resume goes. Once the active phone's channel has ended (resuming), or has left two pings
// unanswered for 3 s, an announcement from another address is the phone that moved (DHCP, roaming)
// and the connect goes there at once, unless its own address announced within 1.5 s; its own address
// is tried at once too. While the channel still answers, another address stays a rival, and nothing
// from discovery ends a resume. Announcements start at most one attempt a second.
// The set needs no controller: its owner's rules come through Owner, and every removal is reported.
void DevicesControllerTest::deviceSetStandsAlone()
{
    auto clock = std::make_shared<ManualClock>();
    QStringList lines;
    DeviceSet set(clock, DeviceSet::Owner{
                             [](const QString &id) { return id == QLatin1String("known"); },
                             [](const DeviceEntry &) { return false; },
                             [&](const QString &line) { lines.append(line); },
                         });
    QStringList removedIds;
    int removals = 0, prunes = 0;
    QObject::connect(&set, &DeviceSet::entryRemoved, [&](const DeviceEntryPtr &e) { removedIds.append(e->info.deviceId); });
    QObject::connect(&set, &DeviceSet::removed, [&] { ++removals; });
    QObject::connect(&set, &DeviceSet::pruned, [&] { ++prunes; });

    const QString host = QStringLiteral("10.0.0.9");
    for (int i = 0; i <= DeviceSet::kMaxNewIdsPerAnnouncer; ++i) set.announce(device(QStringLiteral("new-%1").arg(i)), host);
    set.announce(device(QStringLiteral("known")), host); // history: not counted in the host's quota
    QCOMPARE(set.entries().size(), DeviceSet::kMaxNewIdsPerAnnouncer + 1);
    QVERIFY(set.find(QStringLiteral("known")));
    QVERIFY(!set.find(QStringLiteral("new-%1").arg(DeviceSet::kMaxNewIdsPerAnnouncer)));
    QCOMPARE(lines, QStringList{QStringLiteral("ids demais anunciados por 10.0.0.9: novos ids dele ignorados")});

    set.announce(device(QStringLiteral("new-0"), DeviceStatus::idle), host);
    QCOMPARE(removedIds, QStringList{QStringLiteral("new-0")});
    QCOMPARE(removals, 1);

    clock->advance(DeviceSet::kSilenceLimit);
    set.prune(); // exactly the limit: all stay
    QCOMPARE(set.entries().size(), DeviceSet::kMaxNewIdsPerAnnouncer);
    clock->advance(1ms);
    set.prune();
    QVERIFY(set.entries().isEmpty());
    QCOMPARE(removedIds.size(), DeviceSet::kMaxNewIdsPerAnnouncer + 1);
    QCOMPARE(prunes, 2);
    QCOMPARE(removals, 1);
}

void DevicesControllerTest::resumeFollowsThePhone_data()
{
    QTest::addColumn<QString>("link");   // resuming: the channel ended; else the channel still connecting
    QTest::addColumn<int>("unansweredPings");
    QTest::addColumn<int>("afterMs"); // since its own address announced and the first unanswered ping
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("hardware"); // the neighbour table's entry for `address`, "" for none
    QTest::addColumn<DeviceStatus>("status");
    QTest::addColumn<QString>("outcome"); // tried: a connect to `address`; waits; rival
    const QString own = QStringLiteral("192.168.1.20"), other = QStringLiteral("192.168.1.99");
    const QString pinned = QStringLiteral("02:00:00:00:00:20"), stranger = QStringLiteral("02:00:00:00:00:99");
    QTest::newRow("resuming, another address, its hardware: moved") << "resuming" << 0 << 0 << other << pinned << DeviceStatus::ready << "tried";
    QTest::newRow("resuming, another address, another hardware") << "resuming" << 0 << 5000 << other << stranger << DeviceStatus::ready << "rival";
    QTest::newRow("resuming, another address, hardware unknown") << "resuming" << 0 << 5000 << other << "" << DeviceStatus::ready << "rival";
    QTest::newRow("resuming, its own address") << "resuming" << 0 << 0 << own << pinned << DeviceStatus::ready << "tried";
    QTest::newRow("resuming, offline from its own address") << "resuming" << 0 << 0 << own << pinned << DeviceStatus::offline << "waits";
    QTest::newRow("resuming, idle from another address") << "resuming" << 0 << 0 << other << pinned << DeviceStatus::idle << "waits";
    QTest::newRow("two pings unanswered for 3 s, its hardware: moved") << "open" << 2 << 3000 << other << pinned << DeviceStatus::ready << "tried";
    QTest::newRow("two pings unanswered for 3 s, another hardware") << "open" << 2 << 3000 << other << stranger << DeviceStatus::ready << "rival";
}

// The active phone, pinned where the user connected it, is brought back only there: an address that
// claims it moves the pin only with the pin's hardware address (a DHCP move); any other claim is a
// rival, however long the phone is away.
void DevicesControllerTest::resumeFollowsThePhone()
{
    QFETCH(QString, link);
    QFETCH(int, unansweredPings);
    QFETCH(int, afterMs);
    QFETCH(QString, address);
    QFETCH(QString, hardware);
    QFETCH(DeviceStatus, status);
    QFETCH(QString, outcome);
    Rig rig;
    rig.deviceSet().restorePins({{QStringLiteral("a"), DevicePin{QStringLiteral("192.168.1.20"), 8855, QStringLiteral("02:00:00:00:00:20")}}});
    if (!hardware.isEmpty()) rig.neighbours->table.insert(address, hardware);
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig->selectDevice(QStringLiteral("a"));
    const DeviceEntryPtr a = rig.entry(QStringLiteral("a"));
    rig->connectDevice(QStringLiteral("a"));
    const std::shared_ptr<ControlChannel> first = a->channel;
    if (link == QLatin1String("resuming")) {
        rig.deviceSet().loseChannel(a); // its end, as the channel reports it
        QVERIFY(a->resuming);
        QVERIFY(!a->connected);
        QCOMPARE(rig->state().streamStatus, QStringLiteral("reconectando..."));
    } else {
        DeviceEntry &posed = test::DeviceSetPoser::entry(rig.deviceSet(), QStringLiteral("a"));
        posed.unansweredPings = unansweredPings;
        posed.firstUnansweredPingAt = rig.clock->now();
    }
    rig.clock->advance(std::chrono::milliseconds(afterMs));

    rig.deviceSet().announce(device(QStringLiteral("a"), status), address);
    QCOMPARE(rig.ids(), QStringList{QStringLiteral("a")});
    QCOMPARE(rig->activeDevice(), a);
    if (outcome == QLatin1String("tried")) {
        QCOMPARE(a->info.ip, address);
        QCOMPARE(rig.deviceSet().pinOf(QStringLiteral("a"))->ip, address);
        QVERIFY(a->connected);
        QVERIFY(a->channel && a->channel != first);
        QVERIFY(a->resuming); // until the new channel opens
        rig.deviceSet().loseChannel(a); // refused
        rig.clock->advance(999ms);
        rig.deviceSet().announce(device(QStringLiteral("a")), address);
        QVERIFY(!a->connected);
        rig.clock->advance(1ms);
        rig.deviceSet().announce(device(QStringLiteral("a")), address);
        QVERIFY(a->connected);
    } else if (outcome == QLatin1String("waits")) {
        QCOMPARE(a->info.ip, QStringLiteral("192.168.1.20"));
        QVERIFY(!a->connected);
        QVERIFY(a->resuming);
    } else {
        QCOMPARE(a->info.ip, QStringLiteral("192.168.1.20"));
        QCOMPARE(rig.deviceSet().pinOf(QStringLiteral("a"))->ip, QStringLiteral("192.168.1.20"));
        if (link == QLatin1String("resuming")) // none, or the back-off's attempt: to the pin alone
            QVERIFY(!a->channel || a->channel->url().host() == QLatin1String("192.168.1.20"));
        else
            QCOMPARE(a->channel, first);
        QVERIFY(a->rivalSeen);
        QCOMPARE(a->claim->address, address);
        QCOMPARE(a->resuming, link == QLatin1String("resuming"));
        // Its own address still brings it back at once.
        if (link == QLatin1String("resuming")) {
            rig.clock->advance(1s);
            rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
            QVERIFY(a->connected);
            QCOMPARE(a->info.ip, QStringLiteral("192.168.1.20"));
        }
    }
}

// Without announcements the resume tries after 1, 2, 4 and 8 s, then every 10 s, on the monotonic
// clock. The channel opening ends the resume. Only the active phone is brought back. While the
// stream is on, the resuming phone stays listed (and active) however long it is silent; without a
// stream it is pruned as any other, which ends the resume.
void DevicesControllerTest::resumeBacksOff()
{
    Rig rig;
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(device(QStringLiteral("b")), QStringLiteral("192.168.1.21"));
    rig->selectDevice(QStringLiteral("a"));
    const DeviceEntryPtr a = rig.entry(QStringLiteral("a"));
    const DeviceEntryPtr b = rig.entry(QStringLiteral("b"));
    rig->connectDevice(QStringLiteral("b"));
    rig.deviceSet().loseChannel(b);
    QVERIFY(!b->resuming);
    QVERIFY(!b->connected);

    rig->connectDevice(QStringLiteral("a"));
    rig.deviceSet().loseChannel(a);
    QVERIFY(a->resuming);
    QVERIFY(rig->logs().last().endsWith(QStringLiteral("] reconectando: a")));
    for (const int seconds : {1, 2, 4, 8, 10, 10}) {
        rig.clock->advance(std::chrono::seconds(seconds) - 1ms);
        QVERIFY2(!a->connected, qPrintable(QStringLiteral("early, before %1 s").arg(seconds)));
        rig.clock->advance(1ms);
        QVERIFY2(a->connected, qPrintable(QStringLiteral("an attempt after %1 s").arg(seconds)));
        rig.deviceSet().loseChannel(a); // refused
    }

    rig.clock->advance(10s);
    QVERIFY(a->connected);
    emit rig.deviceSet().channelOpened(a);
    QVERIFY(!a->resuming);
    QCOMPARE(rig->state().streamStatus, QStringLiteral("idle"));
    QVERIFY(rig->logs().last().endsWith(QStringLiteral("] celular de volta: a")));
    // A later loss starts again from 1 s.
    rig.deviceSet().loseChannel(a);
    rig.clock->advance(1s);
    QVERIFY(a->connected);

    rig.deviceSet().loseChannel(a);
    QCoro::waitFor(rig->startStreamNow());
    QVERIFY(rig->state().previewEnabled);
    rig.clock->advance(60s);
    rig.deviceSet().prune();
    QCOMPARE(rig.ids(), QStringList{QStringLiteral("a")});
    QCOMPARE(rig->activeDevice(), a);
    QVERIFY(a->resuming);
    QCoro::waitFor(rig->stopStreamNow());
    rig.deviceSet().loseChannel(a);
    rig.deviceSet().prune();
    QVERIFY(rig.ids().isEmpty());
    QVERIFY(!rig->activeDevice());
    rig.clock->advance(1s);
    QVERIFY(!a->connected);
}

// What ends a resume: "Desconectar" (also the card's "Cancelar"), "Parar stream", another phone made
// active, and the setting turned off (then the loss starts none). Afterwards neither the back-off
// nor an announcement connects the phone.
void DevicesControllerTest::resumeEndsOnUserChoice_data()
{
    QTest::addColumn<QString>("choice");
    QTest::newRow("Desconectar") << "disconnect";
    QTest::newRow("Parar stream") << "stop";
    QTest::newRow("another phone made active") << "select";
    QTest::newRow("setting turned off") << "setting";
    QTest::newRow("setting off before the loss") << "settingBefore";
}

void DevicesControllerTest::resumeEndsOnUserChoice()
{
    QFETCH(QString, choice);
    Rig rig;
    rig.start();
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(device(QStringLiteral("b")), QStringLiteral("192.168.1.21"));
    rig->selectDevice(QStringLiteral("a"));
    const DeviceEntryPtr a = rig.entry(QStringLiteral("a"));
    QVERIFY(rig->state().autoReconnectEnabled);
    if (choice == QLatin1String("settingBefore")) rig->setAutoReconnectEnabled(false);
    rig->connectDevice(QStringLiteral("a"));
    rig.deviceSet().loseChannel(a);
    QCOMPARE(a->resuming, choice != QLatin1String("settingBefore"));

    const int before = rig.notifications;
    if (choice == QLatin1String("disconnect")) rig->disconnectDevice(QStringLiteral("a"));
    if (choice == QLatin1String("stop")) QCoro::waitFor(rig->stopStreamNow());
    if (choice == QLatin1String("select")) rig->selectDevice(QStringLiteral("b"));
    if (choice == QLatin1String("setting")) rig->setAutoReconnectEnabled(false);
    if (choice != QLatin1String("settingBefore")) QVERIFY(rig.notifications > before);
    QVERIFY(!a->resuming);
    QVERIFY(rig->state().streamStatus != QStringLiteral("reconectando..."));
    if (choice.startsWith(QLatin1String("setting")))
        QCOMPARE(rig.prefs->values.value(QStringLiteral("autoReconnect")), QVariant(QStringLiteral("false")));

    rig.clock->advance(30s);
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    QVERIFY(!a->connected);
}

// At start-up the phone that was active when the app closed is brought back as soon as it is
// announced: connected (with its token), made active, and its stream started again when it was
// streaming and the setting is on. A phone the user picks first wins.
void DevicesControllerTest::lastActivePhoneRestoredAtStartUp_data()
{
    QTest::addColumn<QString>("autoReconnect"); // stored value, "" for none
    QTest::addColumn<QString>("wasStreaming");
    QTest::addColumn<bool>("userPicksFirst");
    QTest::addColumn<bool>("resuming");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("pinned"); // the earlier run kept where the user confirmed it
    QTest::newRow("streaming, setting on by default") << "" << "true" << false << true << true << true;
    QTest::newRow("not streaming") << "true" << "false" << false << true << false << true;
    QTest::newRow("streaming, setting off") << "false" << "true" << false << false << false << true;
    QTest::newRow("the user picked another phone first") << "" << "true" << true << false << false << true;
    QTest::newRow("never pinned: active, not connected") << "" << "false" << false << true << false << false;
}

void DevicesControllerTest::lastActivePhoneRestoredAtStartUp()
{
    QFETCH(QString, autoReconnect);
    QFETCH(QString, wasStreaming);
    QFETCH(bool, userPicksFirst);
    QFETCH(bool, resuming);
    QFETCH(bool, streaming);
    QFETCH(bool, pinned);
    Rig rig;
    rig.prefs->values.insert(QStringLiteral("activeDeviceId"), QStringLiteral("a"));
    if (pinned)
        rig.prefs->values.insert(QStringLiteral("pinnedDevices"), QStringLiteral(R"({"a":{"ip":"192.168.1.20","port":8855}})"));
    rig.prefs->values.insert(QStringLiteral("wasStreaming"), wasStreaming);
    if (!autoReconnect.isEmpty()) rig.prefs->values.insert(QStringLiteral("autoReconnect"), autoReconnect);
    rig.start();
    QCOMPARE(rig->state().autoReconnectEnabled, autoReconnect != QLatin1String("false"));
    // The prune before the phone shows up clears the active id; the phone is still brought back.
    rig.deviceSet().prune();
    if (userPicksFirst) {
        rig.deviceSet().announce(device(QStringLiteral("b")), QStringLiteral("192.168.1.21"));
        rig->selectDevice(QStringLiteral("b"));
    }

    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    const DeviceEntryPtr a = rig.entry(QStringLiteral("a"));
    QCOMPARE(a->connected, !userPicksFirst && pinned);
    QCOMPARE(rig->state().activeDeviceId, std::optional<QString>(userPicksFirst ? QStringLiteral("b") : QStringLiteral("a")));
    QCOMPARE(a->resuming, resuming);
    QTRY_COMPARE(rig->state().previewEnabled, streaming);
    if (streaming) {
        QCOMPARE(rig.prefs->values.value(QStringLiteral("wasStreaming")), QVariant(QStringLiteral("true")));
        QCoro::waitFor(rig->stopStreamNow());
        QCOMPARE(rig.prefs->values.value(QStringLiteral("wasStreaming")), QVariant(QStringLiteral("false")));
    }
    // Only once per run: a later announcement after a disconnect connects nothing.
    rig->disconnectDevice(QStringLiteral("a"));
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    QVERIFY(!a->connected);
}

// ---- what the phone sends ------------------------------------------------------------------------

void DevicesControllerTest::controlMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<int>("notifications");
    QTest::addColumn<QString>("streamStatus");
    QTest::addColumn<QString>("logLine");         // the new log line after the time stamp, "" for none
    QTest::addColumn<qint64>("latency");          // -1: none
    QTest::addColumn<QStringList>("devices");     // ids after the message
    QTest::addColumn<QString>("name");            // the entry's name after the message

    const QString idle = QStringLiteral("idle");
    const QStringList both{"cam", "other"};
    const QString name = QStringLiteral("Pixel");
    // The pong tests run at the clock double's start: now - 1500 ms.
    const QByteArray ts = QByteArray::number(epochMillis(ManualClock().wallNow()) - 1500);
    auto deviceInfo = [](const QByteArray &device) {
        return QByteArray(R"({"type":"deviceInfo","payload":{"device":)") + device + "}}";
    };
    const QByteArray renamed =
        R"({"deviceId":"cam","name":"Renamed","platform":"android","ip":"10.9.9.9","controlPort":8855,"status":"streaming","profile":{"width":1920,"height":1080,"fps":30,"bitrateKbps":8000}})";
    const QByteArray udpOk = R"({"type":"udpStatus","payload":{"ok":true,"message":"stopped"}})";

    auto row = [&](const char *title, const QByteArray &message, int notifications, const QString &status,
                   const QString &log = {}, qint64 latency = -1, const QStringList &devices = {"cam", "other"},
                   const QString &entryName = QStringLiteral("Pixel")) {
        QTest::newRow(title) << message << false << notifications << status << log << latency << devices << entryName;
    };
    // Dropped without a trace.
    QTest::newRow("binary message") << udpOk << true << 0 << idle << QString() << qint64(-1) << both << name;
    row("not JSON", "hello phone", 0, idle);
    row("JSON, not an object", "[1,2]", 0, idle);
    row("type is a number", R"({"type":7,"payload":{}})", 0, idle);
    row("no type", R"({"payload":{"ok":true}})", 0, idle);
    row("payload is an array", R"({"type":"udpStatus","payload":[1,2]})", 0, idle);
    row("unknown type reads as hello", R"({"type":"bogus","payload":{"ok":true,"message":"x"}})", 0, idle);
    row("incoming hello", R"({"type":"hello","payload":{"token":"x"}})", 0, idle);
    row("incoming ping", R"({"type":"ping","payload":{"ts":1}})", 0, idle);
    row("incoming startStream", R"({"type":"startStream","payload":{"port":1}})", 0, idle);
    // udpStatus
    row("udpStatus ok", udpOk, 1, "mobile: stopped", "udpStatus ok=true msg=stopped");
    row("udpStatus not ok", R"({"type":"udpStatus","payload":{"ok":false,"message":"stopped"}})", 1,
        "mobile error: stopped", "udpStatus ok=false msg=stopped");
    row("udpStatus without members", R"({"type":"udpStatus"})", 1, "mobile error: ", "udpStatus ok=false msg=");
    row("udpStatus with nulls", R"({"type":"udpStatus","payload":{"ok":null,"message":null}})", 1, "mobile error: ",
        "udpStatus ok=false msg=");
    row("udpStatus ok as a string", R"({"type":"udpStatus","payload":{"ok":"true","message":"x"}})", 0, idle);
    row("udpStatus message not a string", R"({"type":"udpStatus","payload":{"ok":true,"message":42}})", 1,
        "mobile: 42", "udpStatus ok=true msg=42");
    row("udpStatus extra envelope members", R"({"type":"udpStatus","payload":{"ok":true,"message":"é"},"id":3})", 1,
        "mobile: é", "udpStatus ok=true msg=é");
    // pong
    row("pong", R"({"type":"pong","payload":{"ts":)" + ts + "}}", 1, idle, {}, 1500);
    row("pong with a fraction", R"({"type":"pong","payload":{"ts":)" + ts + ".9}}", 1, idle, {}, 1500);
    row("pong without ts", R"({"type":"pong","payload":{}})", 0, idle);
    row("pong ts as a string", R"({"type":"pong","payload":{"ts":")" + ts + "\"}}", 0, idle);
    row("pong ts beyond 64 bits", R"({"type":"pong","payload":{"ts":1e300}})", 0, idle);
    row("pong ts far in the past", R"({"type":"pong","payload":{"ts":-9223372036854775807}})", 0, idle);
    // deviceInfo
    row("deviceInfo updates the entry, keeps its address", deviceInfo(renamed), 1, idle, {}, -1, both, "Renamed");
    row("deviceInfo without device", R"({"type":"deviceInfo","payload":{}})", 0, idle);
    row("deviceInfo with device null", R"({"type":"deviceInfo","payload":{"device":null}})", 0, idle);
    row("deviceInfo device not an object", deviceInfo("[]"), 0, idle);
    row("deviceInfo device without status", deviceInfo(QByteArray(renamed).replace(R"("status":"streaming",)", "")), 0, idle);
    row("deviceInfo idle removes the device", deviceInfo(QByteArray(renamed).replace("streaming", "idle")), 1, idle, {},
        -1, {"other"});
    // Hostile sizes: too deep is malformed; long texts are cut for the window and the log.
    const QByteArray deep = QByteArray(100'000, '[') + QByteArray(100'000, ']');
    row("udpStatus message 100,000 deep", R"({"type":"udpStatus","payload":{"ok":true,"message":)" + deep + "}}", 0, idle);
    row("deviceInfo device 100,000 deep", deviceInfo(deep), 0, idle);
    const QString cut(kMaxDisplayTextLength, QLatin1Char('m'));
    row("udpStatus long message cut",
        R"({"type":"udpStatus","payload":{"ok":true,"message":")" + QByteArray(100'000, 'm') + "\"}}", 1,
        "mobile: " + cut, "udpStatus ok=true msg=" + cut);
    const QByteArray numbers = "[" + QByteArray("1,").repeated(1000) + "1]";
    row("udpStatus long non-string message cut", R"({"type":"udpStatus","payload":{"ok":false,"message":)" + numbers + "}}",
        1, "mobile error: " + QString::fromLatin1(numbers.left(kMaxDisplayTextLength)),
        "udpStatus ok=false msg=" + QString::fromLatin1(numbers.left(kMaxDisplayTextLength)));
    row("deviceInfo long name cut", deviceInfo(QByteArray(renamed).replace("Renamed", QByteArray(100'000, 'n'))), 1,
        idle, {}, -1, both, QString(kMaxDisplayTextLength, QLatin1Char('n')));
}

void DevicesControllerTest::controlMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, binary);
    QFETCH(int, notifications);
    QFETCH(QString, streamStatus);
    QFETCH(QString, logLine);
    QFETCH(qint64, latency);
    QFETCH(QStringList, devices);
    QFETCH(QString, name);

    Rig rig;
    rig.deviceSet().announce(device(QStringLiteral("cam")), QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(device(QStringLiteral("other")), QStringLiteral("192.168.1.21"));
    const DeviceEntryPtr entry = rig.entry(QStringLiteral("cam"));
    const DeviceInfo infoBefore = entry->info;
    const QStringList logsBefore = rig->logs();
    rig.notifications = 0;

    if (binary)
        rig.deviceSet().receive(entry, message);
    else
        rig.deviceSet().receive(entry, QString::fromUtf8(message));

    QCOMPARE(rig.notifications, notifications);
    QCOMPARE(rig->state().streamStatus, streamStatus);
    QCOMPARE(entry->latencyMs, latency < 0 ? std::nullopt : std::optional<qint64>(latency));
    QCOMPARE(rig.ids(), devices);
    QCOMPARE(entry->info.name, name);
    QCOMPARE(entry->info.ip, QStringLiteral("192.168.1.20"));
    if (name == QLatin1String("Pixel")) QCOMPARE(entry->info, infoBefore);
    const QStringList logs = rig->logs();
    if (logLine.isEmpty()) {
        QCOMPARE(logs, logsBefore);
    } else {
        QCOMPARE(logs.size(), logsBefore.size() + 1);
        QVERIFY2(logs.last().endsWith(QStringLiteral("] ") + logLine), qPrintable(logs.last()));
    }
}

// ---- control channels without a phone ---------------------------------------------------------

void DevicesControllerTest::unknownDeviceIsAnError()
{
    Rig rig;
    rig.deviceSet().announce(device(QStringLiteral("a")), QStringLiteral("192.168.1.20"));
    rig.notifications = 0;
    QVERIFY_THROWS_EXCEPTION(UnknownDevice, rig->connectDevice(QStringLiteral("gone")));
    QVERIFY_THROWS_EXCEPTION(UnknownDevice, rig->disconnectDevice(QStringLiteral("gone")));
    QVERIFY_THROWS_EXCEPTION(UnknownDevice, rig->useDevice(QStringLiteral("gone")));
    QCOMPARE(rig.notifications, 0);
    QVERIFY(!rig.entry(QStringLiteral("a"))->connected);
}

void DevicesControllerTest::pairingTokensAreTrimmedAndStored()
{
    Rig rig;
    rig.secrets->values.insert(QStringLiteral("pairingTokens"), QStringLiteral(R"({"x":"kept"})"));
    rig.start();
    QCOMPARE(rig->pairingToken(QStringLiteral("x")), QStringLiteral("kept"));
    QCOMPARE(rig->pairingToken(QStringLiteral("nobody")), QString());
    rig.secrets->writes.clear();

    rig->setPairingToken(QStringLiteral("cam"), QStringLiteral(" \t s3cr\"et \n"));
    QCOMPARE(rig->pairingToken(QStringLiteral("cam")), QStringLiteral("s3cr\"et"));
    rig->setPairingToken(QStringLiteral("x"), QStringLiteral("   "));
    QCOMPARE(rig->pairingToken(QStringLiteral("x")), QString());
    QCOMPARE(rig.notifications, 2);
    // The whole map, compact, keys in insertion order; a blank token is kept as "".
    using Write = std::pair<QString, QString>;
    QCOMPARE(rig.secrets->writes,
             (QList<Write>{{QStringLiteral("pairingTokens"), QStringLiteral("{\"x\":\"kept\",\"cam\":\"s3cr\\\"et\"}")},
                           {QStringLiteral("pairingTokens"), QStringLiteral("{\"x\":\"\",\"cam\":\"s3cr\\\"et\"}")}}));
    QVERIFY(!rig.prefs->values.contains(QStringLiteral("pairingTokens"))); // never in the clear
}

void DevicesControllerTest::pairingTokensStayInMemoryWithoutStore_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("secretServiceMissing");
    QTest::newRow("before start-up") << false << false;
    QTest::newRow("no secret service") << true << true;
}

void DevicesControllerTest::pairingTokensStayInMemoryWithoutStore()
{
    QFETCH(bool, started);
    QFETCH(bool, secretServiceMissing);
    Rig rig;
    rig.secrets->unavailable = secretServiceMissing;
    if (started) rig.start();
    rig->setPairingToken(QStringLiteral("cam"), QStringLiteral("tok"));
    QCOMPARE(rig->pairingToken(QStringLiteral("cam")), QStringLiteral("tok"));
    QVERIFY(rig.secrets->writes.isEmpty());
    QVERIFY(!rig.prefs->values.contains(QStringLiteral("pairingTokens")));
}

void DevicesControllerTest::pairingTokenIsNeverShown()
{
    const QString token = QStringLiteral("TOKEN-9f8e7d");
    QStringList messages;
    static QStringList *sink = nullptr;
    sink = &messages;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (sink) sink->append(text);
    });

    Rig rig;
    rig.secrets->values.insert(QStringLiteral("pairingTokens"), QStringLiteral(R"({"cam":"%1"})").arg(token));
    rig.start();
    // A phone on loopback where nothing listens: connect, greet (queued), fail, end.
    DeviceInfo nobodyListens = device(QStringLiteral("cam"), DeviceStatus::ready, QStringLiteral("127.0.0.1"));
    nobodyListens.controlPort = 1;
    rig.deviceSet().announce(nobodyListens, QStringLiteral("127.0.0.1"));
    rig->connectDevice(QStringLiteral("cam"));
    rig->setPairingToken(QStringLiteral("cam"), QLatin1Char(' ') + token + QLatin1Char(' '));
    QTRY_VERIFY(!rig.entry(QStringLiteral("cam"))->connected);
    rig.deviceSet().receive(rig.entry(QStringLiteral("cam")),
                            QStringLiteral(R"({"type":"udpStatus","payload":{"ok":false,"message":"bad"}})"));
    QString errorText;
    try {
        rig->disconnectDevice(QStringLiteral("gone"));
    } catch (const UnknownDevice &e) {
        errorText = QString::fromUtf8(e.what());
    }
    // Without a secret service the start-up says so, without the tokens.
    Rig noService;
    noService.secrets->unavailable = true;
    noService.prefs->values.insert(QStringLiteral("pairingTokens"), QStringLiteral(R"({"cam":"%1"})").arg(token));
    noService.start();

    qInstallMessageHandler(previous);
    sink = nullptr;

    QCOMPARE(rig->pairingToken(QStringLiteral("cam")), token);
    QCOMPARE(noService->pairingToken(QStringLiteral("cam")), token);
    QStringList shown = rig->logs() + noService->logs() + messages;
    for (const Rig *r : {&rig, &noService})
        shown << (*r)->state().streamStatus << (*r)->state().previewStatus << (*r)->state().usbStatus
              << (*r)->state().startupError;
    QVERIFY(!errorText.isEmpty());
    shown << errorText;
    for (const QString &text : std::as_const(shown)) QVERIFY2(!text.contains(token), qPrintable(text));
}

// ---- camera commands ---------------------------------------------------------------------------

void DevicesControllerTest::zoomDelta_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("delta");
    QTest::addColumn<double>("expected");
    QTest::newRow("plain sum") << 1.1 << 0.1 << 1.2000000000000002;
    QTest::newRow("clamped above") << 8.0 << 0.1 << 8.0;
    QTest::newRow("clamped below") << 1.0 << -0.1 << 1.0;
    QTest::newRow("from beyond the range back into it") << 9.5 << -0.1 << 8.0;
}

void DevicesControllerTest::zoomDelta()
{
    QFETCH(double, start);
    QFETCH(double, delta);
    QFETCH(double, expected);
    Rig rig;
    rig.start();
    rig->setZoomLevel(start);
    // Without an active device nothing happens.
    rig.notifications = 0;
    rig->sendZoomDelta(delta);
    QCOMPARE(rig->state().zoomLevel, start);
    QCOMPARE(rig.notifications, 0);

    rig.deviceSet().announce(device(QStringLiteral("cam")), QStringLiteral("192.168.1.20"));
    rig->selectDevice(QStringLiteral("cam"));
    rig.notifications = 0;
    rig->sendZoomDelta(delta);
    QVERIFY(rig->state().zoomLevel == expected); // exact, not fuzzy
    QVERIFY(rig.prefs->values.value(QStringLiteral("zoomLevel")).toDouble() == expected);
    QCOMPARE(rig.notifications, 1);
}

void DevicesControllerTest::zoomLevelWithoutActiveDevice()
{
    Rig rig;
    rig.start();
    rig->setZoomLevel(9.5);
    QCOMPARE(rig->state().zoomLevel, 9.5);
    QCOMPARE(rig.prefs->values.value(QStringLiteral("zoomLevel")).toDouble(), 9.5);
    QCOMPARE(rig.notifications, 1);
    // The window may switch lens with no phone at all: nothing happens, nothing is shown.
    rig->switchLens();
    QCOMPARE(rig.notifications, 1);
}

void DevicesControllerTest::stabilisationGuard()
{
    Rig rig;
    QVERIFY(!rig->state().stabilizationSupported);
    rig->setStabilizationEnabled(true); // no active device
    QCOMPARE(rig.notifications, 0);

    DeviceInfo plain = device(QStringLiteral("plain"));
    DeviceInfo stable = device(QStringLiteral("stable"));
    stable.stabilizationSupported = true;
    plain.stabilizationEnabled = true; // a phone that says "on" but cannot stabilise
    rig.deviceSet().announce(plain, QStringLiteral("192.168.1.20"));
    rig.deviceSet().announce(stable, QStringLiteral("192.168.1.21"));

    rig->selectDevice(QStringLiteral("plain"));
    rig.notifications = 0;
    rig->setStabilizationEnabled(false);
    QCOMPARE(rig.notifications, 0);
    QVERIFY(rig.entry(QStringLiteral("plain"))->info.stabilizationEnabled);
    QVERIFY(!rig->state().stabilizationEnabled); // not supported: shown as off

    rig->selectDevice(QStringLiteral("stable"));
    rig.notifications = 0;
    rig->setStabilizationEnabled(true); // not connected: the local flag still changes
    QCOMPARE(rig.notifications, 1);
    QVERIFY(rig->state().stabilizationSupported);
    QVERIFY(rig->state().stabilizationEnabled);
    QCOMPARE(rig.entry(QStringLiteral("stable"))->info, stable.withIp(QStringLiteral("192.168.1.21")).withStabilizationEnabled(true));
    // The phone's next announcement has the last word.
    rig.deviceSet().announce(stable, QStringLiteral("192.168.1.21"));
    QVERIFY(!rig->state().stabilizationEnabled);
}

void DevicesControllerTest::qualityForActive_data()
{
    QTest::addColumn<QString>("active"); // "" for none
    QTest::addColumn<QString>("stored"); // "qualityByDevice" afterwards; "" when not written
    QTest::newRow("no active id") << QString() << QString();
    QTest::newRow("active id, not registered") << "gone" << R"({"old":"high","gone":"low"})";
    QTest::newRow("registered active device") << "cam" << R"({"old":"high","cam":"low"})";
}

void DevicesControllerTest::qualityForActive()
{
    QFETCH(QString, active);
    QFETCH(QString, stored);
    Rig rig;
    rig.prefs->values.insert(QStringLiteral("qualityByDevice"), QStringLiteral(R"({"old":"high"})"));
    rig.start();
    rig.prefs->values.remove(QStringLiteral("qualityByDevice"));
    rig.deviceSet().announce(device(QStringLiteral("cam")), QStringLiteral("192.168.1.20"));
    if (!active.isEmpty()) rig->selectDevice(active);
    rig.notifications = 0;

    rig->setQualityForActive(QualityPreset::low);
    QCOMPARE(presetName(rig->state().qualityPreset), presetName(QualityPreset::low));
    QCOMPARE(rig.notifications, 1);
    QCOMPARE(rig.prefs->values.value(QStringLiteral("qualityByDevice")).toString(), stored);
}

// ---- discovery replies and local addresses -------------------------------------------------------

void DevicesControllerTest::discoveryReply_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("ip"); // "" when dropped

    const QByteArray good =
        R"({"deviceId":"p7","name":"Pixel 7","platform":"android","ip":"10.0.0.5","controlPort":8855,"status":"ready","profile":{"width":1280,"height":720,"fps":30,"bitrateKbps":4000}})";
    QTest::newRow("source address replaces ip") << good << "192.168.1.20" << "192.168.1.20";
    QTest::newRow("IPv4-mapped IPv6 source") << good << "::ffff:192.168.1.20" << "192.168.1.20";
    QTest::newRow("IPv6 source") << good << "fe80::1" << "";
    QTest::newRow("no ip key") << QByteArray(good).replace(R"("ip":"10.0.0.5",)", "") << "192.168.1.20" << "";
    QTest::newRow("plain text") << QByteArray("QUENVAR_DISCOVER") << "192.168.1.20" << "";
    QTest::newRow("empty") << QByteArray() << "192.168.1.20" << "";
    QTest::newRow("JSON array") << QByteArray("[1,2]") << "192.168.1.20" << "";
    QTest::newRow("profile not an object") << QByteArray(good).replace(R"({"width":1280,"height":720,"fps":30,"bitrateKbps":4000})", "7")
                                           << "192.168.1.20" << "";
    QTest::newRow("invalid UTF-8 in a string") << QByteArray(good).replace("Pixel 7", "Pixel \xC3\x28") << "192.168.1.20" << "";
    QTest::newRow("overlong UTF-8") << QByteArray(good).replace("Pixel 7", "Pixel \xC0\xAF") << "192.168.1.20" << "";
    QTest::newRow("UTF-8 cut off after the object") << good + "\xC3" << "192.168.1.20" << "";
    QTest::newRow("non-ASCII name") << QByteArray(good).replace("Pixel 7", "Camera \xC3\xA9") << "192.168.1.20" << "192.168.1.20";
}

void DevicesControllerTest::discoveryReply()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, source);
    QFETCH(QString, ip);
    const auto info = BroadcastDiscovery::parseReply(payload, QHostAddress(source));
    QCOMPARE(info.has_value(), !ip.isEmpty());
    if (info) {
        QCOMPARE(info->ip, ip);
        QCOMPARE(info->deviceId, QStringLiteral("p7"));
    }
}

void DevicesControllerTest::localAddressFilter_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("skipped");
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("loopback range") << "127.8.9.10" << true;
    QTest::newRow("link-local") << "169.254.10.20" << true;
    QTest::newRow("link-local edge") << "169.254.255.255" << true;
    QTest::newRow("next to link-local") << "169.255.0.1" << false;
    QTest::newRow("private LAN") << "192.168.1.10" << false;
    QTest::newRow("ten net") << "10.0.0.7" << false;
}

void DevicesControllerTest::localAddressFilter()
{
    QFETCH(QString, address);
    QFETCH(bool, skipped);
    QCOMPARE(isLoopbackOrLinkLocal(QHostAddress(address)), skipped);
}

QTEST_GUILESS_MAIN(DevicesControllerTest)
#include "devices_controller_test.moc"
