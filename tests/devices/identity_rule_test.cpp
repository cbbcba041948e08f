// Who may change a listed phone, as one table; and the small readers it rests on: the kept pins, the
// neighbour table, and which addresses can be a phone on this LAN at all.
#include "devices/control_channel.h"
#include "devices/device_pin.h"
#include "devices/identity_rule.h"
#include "platform/local_addresses.h"
#include "platform/neighbour_table.h"

#include <QTest>

// Checks, without a real phone, how an announcement about a known device id is judged and how the
// data behind that judgement is read. Each row of the rule table is turned into a fresh entry, pin
// and set of facts, which judgeAnnouncement maps to a Verdict; the other tests feed fixed text or
// addresses to the pin, ARP and subnet readers. Rows and tests share nothing but the two address
// constants. The metatype declarations let Verdict and DeviceStatus be stored as table columns and
// fetched again.
Q_DECLARE_METATYPE(quenvar::Verdict)
Q_DECLARE_METATYPE(quenvar::DeviceStatus)

using namespace quenvar;
using namespace std::chrono_literals;

namespace {

// The listed entry and the pin both hold this address, so a row using it speaks from the phone's
// known place and one using kOther from somewhere else.
const QString kPin = QStringLiteral("192.168.1.20");
const QString kOther = QStringLiteral("192.168.1.99");

} // namespace

class IdentityRuleTest : public QObject {
    Q_OBJECT
private slots:
    // Values in a row must follow the column order below, while rule() fetches them by column name
    // and type, so a renamed column must change in both places.
    void rule_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("pinned");
        // rule() compares these exact spellings; a string it does not know leaves the entry as it
        // is for idle.
        QTest::addColumn<QString>("state"); // idle, connecting, resuming, silent (two pings unanswered 3 s)
        QTest::addColumn<QString>("address");
        // Differs from address only in the two mDNS rows, where the record names one address and
        // is sent from another.
        QTest::addColumn<QString>("announcer");
        QTest::addColumn<bool>("sameHardware");
        QTest::addColumn<int>("sinceOwnMs"); // since the entry's own address last announced it
        QTest::addColumn<DeviceStatus>("status");
        QTest::addColumn<Verdict>("verdict");
        const auto ready = DeviceStatus::ready, offline = DeviceStatus::offline;
        // A pinned phone: its pin's announcements, and nothing else, change it.
        QTest::newRow("pinned, not listed, from the pin") << false << true << "idle" << kPin << kPin << false << 0 << ready << Verdict::apply;
        QTest::newRow("pinned, not listed, from elsewhere") << false << true << "idle" << kOther << kOther << false << 0 << ready << Verdict::rival;
        QTest::newRow("pinned, from the pin") << true << true << "idle" << kPin << kPin << false << 0 << ready << Verdict::apply;
        QTest::newRow("pinned, offline from the pin") << true << true << "idle" << kPin << kPin << false << 0 << offline << Verdict::remove;
        // Same announcement as the row above, but a phone being resumed is not removed by it.
        QTest::newRow("pinned, resuming, offline from the pin") << true << true << "resuming" << kPin << kPin << false << 0 << offline << Verdict::ignore;
        // 60 s is far beyond the 8 s limit, yet silence does not free a pinned phone for another
        // address; compare the unpinned row with 8001 ms.
        QTest::newRow("pinned, elsewhere, its own silent for long") << true << true << "idle" << kOther << kOther << false << 60000 << ready << Verdict::rival;
        QTest::newRow("pinned, resuming, elsewhere") << true << true << "resuming" << kOther << kOther << false << 60000 << ready << Verdict::rival;
        QTest::newRow("pinned, silent channel, elsewhere") << true << true << "silent" << kOther << kOther << false << 60000 << ready << Verdict::rival;
        QTest::newRow("pinned, offline from elsewhere") << true << true << "idle" << kOther << kOther << false << 0 << offline << Verdict::rival;
        // Address and announcer both have to be the pin for apply. A wrong announcer alone gives
        // ignore, while a wrong address, as in the next row, gives rival.
        QTest::newRow("pinned, mDNS naming the pin from elsewhere") << true << true << "idle" << kPin << kOther << false << 0 << ready << Verdict::ignore;
        QTest::newRow("pinned, mDNS naming elsewhere from the pin") << true << true << "idle" << kOther << kPin << false << 0 << ready << Verdict::rival;
        // The same hardware address: the phone moved, unless its channel is open and answering.
        QTest::newRow("pinned, resuming, same hardware elsewhere") << true << true << "resuming" << kOther << kOther << true << 0 << ready << Verdict::move;
        QTest::newRow("pinned, connecting, same hardware elsewhere") << true << true << "connecting" << kOther << kOther << true << 0 << ready << Verdict::move;
        QTest::newRow("pinned, silent channel, same hardware elsewhere") << true << true << "silent" << kOther << kOther << true << 0 << ready << Verdict::move;
        // With no entry to look at, the move follows from the pin and the hardware match alone.
        QTest::newRow("pinned, not listed, same hardware elsewhere") << false << true << "idle" << kOther << kOther << true << 0 << ready << Verdict::move;
        // Never pinned (never connected): the address a phone announces from is all there is.
        QTest::newRow("unpinned, new") << false << false << "idle" << kOther << kOther << false << 0 << ready << Verdict::apply;
        QTest::newRow("unpinned, offline, not listed") << false << false << "idle" << kOther << kOther << false << 0 << offline << Verdict::ignore;
        QTest::newRow("unpinned, its address") << true << false << "idle" << kPin << kPin << false << 0 << ready << Verdict::apply;
        // 8000 ms is exactly the limit and still protects the entry; 8001 ms in the next row is
        // the first value past it.
        QTest::newRow("unpinned, elsewhere while its own announces") << true << false << "idle" << kOther << kOther << false << 8000 << ready << Verdict::rival;
        QTest::newRow("unpinned, elsewhere once its own fell silent") << true << false << "idle" << kOther << kOther << false << 8001 << ready << Verdict::apply;
        // Past the limit another address may take the entry over, but it still cannot remove it.
        QTest::newRow("unpinned, offline from elsewhere") << true << false << "idle" << kOther << kOther << false << 9000 << offline << Verdict::ignore;
    }
    // Judges each row twice: first as an announcement with the row's facts, then as a message on
    // the phone's own channel, where the entry is passed even if the row says it is not listed.
    void rule()
    {
        QFETCH(bool, listed);
        QFETCH(bool, pinned);
        QFETCH(QString, state);
        QFETCH(QString, address);
        QFETCH(QString, announcer);
        QFETCH(bool, sameHardware);
        QFETCH(int, sinceOwnMs);
        QFETCH(DeviceStatus, status);
        QFETCH(Verdict, verdict);
        // An hour past the epoch leaves room to subtract the largest age in the table, 60 s.
        const TimePoint now = TimePoint{} + 1h;
        // Declared before entry and so destroyed after it, which keeps the entry's channel alive
        // as long as the entry.
        QObject channels; // deletes the channel below, which never opens, when the row ends
        DeviceEntry entry;
        entry.info.deviceId = QStringLiteral("a");
        entry.info.ip = kPin;
        entry.announcer = kPin;
        // A row with 8001 puts this 8.001 s before now, just over the 8 s passed to
        // judgeAnnouncement.
        entry.lastSeen = now - std::chrono::milliseconds(sinceOwnMs);
        entry.pinned = pinned;
        if (state == QLatin1String("resuming")) entry.resuming = true;
        if (state == QLatin1String("connecting") || state == QLatin1String("silent")) {
            entry.connected = true;
            entry.channel = ControlChannel::open(QUrl(QStringLiteral("ws://192.0.2.1:9")), &channels); // never opens here
        }
        // Connecting and silent share the unopened channel above; only these ping fields tell them
        // apart.
        if (state == QLatin1String("silent")) {
            entry.unansweredPings = 2;
            entry.firstUnansweredPingAt = now - 3s;
        }
        // The hardware address is the same in each row; whether the announcer matches it is told
        // by sameHardware in the facts.
        const DevicePin pin{kPin, 8855, QStringLiteral("02:00:00:00:00:20")};
        // Keeps the entry's ip, kPin, even in rows announcing kOther: the announced address
        // reaches the rule through the facts.
        DeviceInfo info = entry.info;
        info.status = status;
        const AnnouncementFacts facts{address, announcer, false, sameHardware};
        QCOMPARE(judgeAnnouncement(listed ? &entry : nullptr, pinned ? &pin : nullptr, info, facts, now, 8s), verdict);
        // The phone's own messages on its channel always count.
        QCOMPARE(judgeAnnouncement(&entry, pinned ? &pin : nullptr, info, {kOther, kOther, true, false}, now, 8s),
                 status == DeviceStatus::ready ? Verdict::apply : Verdict::remove);
    }

    // The setting keeps what is well formed and drops the rest, whatever the file holds.
    void pinsSetting()
    {
        // The second pin has no hardware address, so the round trip also covers that optional
        // part.
        const DevicePins pins{{QStringLiteral("a"), DevicePin{kPin, 8855, QStringLiteral("02:00:00:00:00:20")}},
                              {QStringLiteral("b"), DevicePin{kOther, 9000, {}}}};
        QCOMPARE(pinsFromText(pinsToText(pins)), pins);
        // Of seven entries two survive. A host name, ports 0, 70000 and -1, and a value that is no
        // object each drop their entry; a malformed hardware address only empties that field.
        const DevicePins read = pinsFromText(QStringLiteral(
            R"({"ok":{"ip":"10.0.0.5","port":8855},"name":{"ip":"phone.local","port":8855},"port0":{"ip":"10.0.0.6","port":0},)"
            R"("port-big":{"ip":"10.0.0.7","port":70000},"neg":{"ip":"10.0.0.8","port":-1},"text":"x","mac":{"ip":"10.0.0.9","port":1,"mac":"bad"}})"));
        QCOMPARE(read.keys().size(), 2);
        QCOMPARE(read.value(QStringLiteral("ok")), (DevicePin{QStringLiteral("10.0.0.5"), 8855, {}}));
        QCOMPARE(read.value(QStringLiteral("mac")), (DevicePin{QStringLiteral("10.0.0.9"), 1, {}}));
        QVERIFY(pinsFromText(QStringLiteral("not json")).isEmpty());
        QVERIFY(pinsFromText(QStringLiteral("[1,2]")).isEmpty());
    }

    void arpTable()
    {
        const QByteArray table = "IP address       HW type     Flags       HW address            Mask     Device\n"
                                 "192.168.1.20     0x1         0x2         AA:BB:CC:DD:EE:FF     *        wlan0\n"
                                 "192.168.1.21     0x1         0x0         00:00:00:00:00:00     *        wlan0\n"
                                 "192.168.1.22     0x1         0x2         00:00:00:00:00:00     *        wlan0\n";
        // Upper case in the table comes back in lower case.
        QCOMPARE(hardwareAddressInArpTable(table, QHostAddress(kPin)), std::optional<QString>(QStringLiteral("aa:bb:cc:dd:ee:ff")));
        QCOMPARE(hardwareAddressInArpTable(table, QHostAddress(QStringLiteral("192.168.1.21"))), std::nullopt); // incomplete
        // Flagged complete, unlike the row before, but an all-zero hardware address still counts
        // as none.
        QCOMPARE(hardwareAddressInArpTable(table, QHostAddress(QStringLiteral("192.168.1.22"))), std::nullopt);
        // A textual prefix of all three listed addresses, so this fails if the lookup stops
        // comparing whole addresses.
        QCOMPARE(hardwareAddressInArpTable(table, QHostAddress(QStringLiteral("192.168.1.2"))), std::nullopt);
        // 40 bytes end inside the header line, leaving no row to read.
        QCOMPARE(hardwareAddressInArpTable(table.left(40), QHostAddress(kPin)), std::nullopt);
    }

    void directSubnet_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("phone");
        QTest::newRow("a host of the LAN") << "192.168.1.20" << true;
        QTest::newRow("a host of the second LAN") << "10.1.2.3" << true;
        QTest::newRow("another network") << "192.168.2.20" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("this network") << "0.0.0.5" << false;
        // This and the next row lie within the /24 by mask, but host parts 0 and 255 belong to no
        // single machine.
        QTest::newRow("the network's own address") << "192.168.1.0" << false;
        QTest::newRow("its broadcast") << "192.168.1.255" << false;
        QTest::newRow("limited broadcast") << "255.255.255.255" << false;
        QTest::newRow("multicast") << "224.0.0.251" << false;
        QTest::newRow("link-local, no such interface") << "169.254.3.4" << false;
        // QHostAddress does not resolve names, so this arrives as a null address.
        QTest::newRow("not an address") << "phone.local" << false;
        QTest::newRow("IPv6") << "fe80::1" << false;
    }
    void directSubnet()
    {
        QFETCH(QString, address);
        QFETCH(bool, phone);
        const QList<QPair<QHostAddress, int>> subnets{{QHostAddress(QStringLiteral("192.168.1.10")), 24},
                                                      {QHostAddress(QStringLiteral("10.1.0.1")), 16}};
        QCOMPARE(isOnDirectSubnet(QHostAddress(address), subnets), phone);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(IdentityRuleTest)
#include "identity_rule_test.moc"
