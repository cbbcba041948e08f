// The multicast DNS client and DNS-SD browsing on the private LAN: timing rules against a scripted
// responder in this process, a phone advertised by python-zeroconf in the peer namespace, and a
// stranger at a second address there.
#include "controller/desktop_controller.h"
#include "discovery/mdns_browser.h"
#include "discovery/mdns_client.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/held_port.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "platform/process_runner.h"
#include "devices/lan_peer.h"
#include "scripted_responder.h"
#include "support/rooms.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>
#include <cstdio>
#include <ctime>

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("_quenvar._tcp.local");

// The records one phone publishes, in zone-file form.
struct Phone {
    QString instance;
    QString host;
    QString ip;
    int port = 8855;
    QStringList txt = {QStringLiteral("\"deviceId=p1\""), QStringLiteral("\"status=ready\"")};

    QString n() const { return instance + QStringLiteral("._quenvar._tcp.local"); }
    QString zoneN() const { return QString(n()).replace(QLatin1Char(' '), QLatin1String("\\032")); }
    QString ptr(int ttl = 4500) const { return QStringLiteral("_quenvar._tcp.local. %1 IN PTR %2.").arg(ttl).arg(zoneN()); }
    QString srv(int p = 0, QString target = {}) const
    {
        return QStringLiteral("%1. 120 IN SRV 0 0 %2 %3.local.").arg(zoneN()).arg(p ? p : port).arg(target.isEmpty() ? host : target);
    }
    QString a(const QString &at = {}) const
    {
        return QStringLiteral("%1.local. 120 IN A %2").arg(host, at.isEmpty() ? ip : at);
    }
    QString txtRecord() const { return QStringLiteral("%1. 4500 IN TXT ").arg(zoneN()) + txt.join(QLatin1Char(' ')); }
    // What a usual responder sends for the PTR question.
    QByteArray full() const { return mdnsResponse({ptr()}, {srv(), txtRecord(), a()}); }
};

struct Drained {
    QList<MdnsRecord> records;
    QList<qint64> at;
    qint64 endedAt = -1;
    bool timedOut = false;
};

// Reads a lookup to its end, noting when each record and the end came.
Drained drain(MdnsLookup &lookup, const QElapsedTimer &t)
{
    return QCoro::waitFor([](MdnsLookup &l, const QElapsedTimer &timer) -> QCoro::Task<Drained> {
        Drained d;
        try {
            while (auto r = co_await l.next(10s)) {
                d.records.append(*r);
                d.at.append(timer.elapsed());
            }
        } catch (const MdnsTimeout &) {
            d.timedOut = true;
        }
        d.endedAt = timer.elapsed();
        co_return d;
    }(lookup, t));
}

QStringList targets(const Drained &d)
{
    QStringList out;
    for (const MdnsRecord &r : d.records) out.append(r.type == MdnsType::SRV ? QString::number(r.port) : r.target);
    return out;
}

struct Report {
    DeviceInfo info;
    QString address;
    qint64 at; // ms since the browse began
    QString announcer;
};
struct Run {
    QList<Report> reports;
    qint64 endedAt = -1;
};

QStringList ids(const Run &run)
{
    QStringList out;
    for (const Report &r : run.reports) out.append(r.info.deviceId);
    return out;
}

// The multicast DNS port of this test, in place of 5353: responders and queriers of tests running
// beside it are not heard.
quint16 mdnsPort()
{
    static const quint16 port = heldPort();
    return port;
}

// The controller's platform on this LAN, with settings and secrets in memory.
Platform lanPlatform(std::shared_ptr<Clock> clock)
{
    return Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(), std::move(clock),
                    std::make_shared<FixedNetworkInterfaces>(QStringList{qEnvironmentVariable("LAN_SELF_IP")}),
                    std::make_shared<QProcessRunner>()};
}

// The controller's options: this test's mDNS port, a free port for the MJPEG server.
ControllerOptions mdnsOptions(quint16 port = mdnsPort())
{
    ControllerOptions options;
    options.mdnsPort = port;
    options.previewHttpPort = freeTcpPort();
    return options;
}

// Starts the controller; true once its mDNS client runs.
bool startedWithMdns(DesktopController &c)
{
    c.initialize();
    return QTest::qWaitFor([&] { return c.findChild<MdnsClient *>() && c.findChild<MdnsClient *>()->running(); }, 2000);
}

// Lets datagrams in flight arrive.
void settle() { QTest::qWait(150); }

// A phone advertised by python-zeroconf in the peer namespace (tests/fixtures/mdns_phone.py).
class ZeroconfPhone {
public:
    explicit ZeroconfPhone(const QStringList &txt)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("ip"), QStringList{"netns", "exec", qEnvironmentVariable("LAN_PEER_NS"),
                                                         QUENVAR_FIXTURES_DIR "/mdns_phone.py", "--mdns-port",
                                                         QString::number(mdnsPort()), qEnvironmentVariable("LAN_PEER_IP"), "Pixel 7", "pixel7",
                                                         "8855"} +
                                                 txt);
    }
    ~ZeroconfPhone()
    {
        _process.write("quit\n");
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    // Waits (up to 15 s) for a line the fixture prints: "ready", "updated".
    bool waitFor(const QByteArray &line)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            if (_process.canReadLine()) {
                if (_process.readLine().trimmed() == line) return true;
                continue;
            }
            if (_process.state() == QProcess::NotRunning) return false;
            _process.waitForReadyRead(200);
        }
        return false;
    }
    // Registered, and past the start-up announcements: a responder multicasts a record at most
    // once a second (RFC 6762 6), so right after them it would hold its answer back.
    bool ready()
    {
        if (!waitFor("ready")) return false;
        QTest::qWait(1200);
        return true;
    }
    bool setTxt(const QString &pairs)
    {
        _process.write("txt " + pairs.toUtf8() + "\n");
        return waitFor("updated");
    }

private:
    QProcess _process;
};


// A host at a second address of the peer namespace that multicasts whatever datagrams it is given
// (tests/mdns/mdns_stranger.py).
class Stranger {
public:
    static constexpr auto kAddress = "192.168.77.30";

    Stranger()
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("ip"), QStringList{"netns", "exec", qEnvironmentVariable("LAN_PEER_NS"),
                                                         QUENVAR_MDNS_TEST_DIR "/mdns_stranger.py", kAddress,
                                                         QString::number(mdnsPort())});
    }
    ~Stranger()
    {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    bool ready() { return nextLine() == "ready"; }
    // Sends them all; returns once they have left.
    bool send(const QList<QByteArray> &datagrams)
    {
        post(datagrams);
        return nextLine() == "sent " + QByteArray::number(_sent);
    }
    // Hands them over and returns at once; sent() tells when they have left, while the event loop
    // runs.
    void post(const QList<QByteArray> &datagrams)
    {
        for (const QByteArray &d : datagrams) _process.write(d.toHex() + '\n');
        _process.write("\n");
        _sent += datagrams.size();
    }
    bool sent()
    {
        return QTest::qWaitFor([this] { return _process.canReadLine(); }, 30000) &&
               _process.readLine().trimmed() == "sent " + QByteArray::number(_sent);
    }

private:
    QByteArray nextLine()
    {
        QElapsedTimer t;
        t.start();
        while (!_process.canReadLine() && _process.state() != QProcess::NotRunning && t.elapsed() < 30000)
            _process.waitForReadyRead(200);
        return _process.readLine().trimmed();
    }
    QProcess _process;
    qsizetype _sent = 0;
};

// Datagrams this network namespace dropped because a socket's receive buffer was full (Linux).
qint64 udpReceiveBufferErrors()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly)) return -1;
    QList<QByteArray> names;
    for (const QByteArray &line : snmp.readAll().split('\n')) {
        if (!line.startsWith("Udp:")) continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const qsizetype at = names.indexOf("RcvbufErrors");
        return at > 0 && at < fields.size() ? fields[at].toLongLong() : -1;
    }
    return -1;
}

QStringList targetsOf(const QList<MdnsRecord> &records)
{
    QStringList out;
    for (const MdnsRecord &r : records)
        out.append(r.type == MdnsType::A ? r.address.toString()
                                         : r.type == MdnsType::SRV ? QString::number(r.port) : r.target);
    return out;
}

} // namespace

class MdnsLanTest : public QObject {
    Q_OBJECT
    std::shared_ptr<ManualClock> clock;
    QNetworkInterface lan;
    QList<Report> reports; // of every browser made by browserOn, in order
    QElapsedTimer sinceBrowse;

    std::unique_ptr<MdnsClient> startedClient()
    {
        auto client = std::make_unique<MdnsClient>(clock);
        client->setPort(mdnsPort());
        QCoro::waitFor(client->start());
        return client;
    }

    std::unique_ptr<MdnsBrowser> browserOn(MdnsClient &client)
    {
        return std::make_unique<MdnsBrowser>(&client, [this](const DeviceInfo &info, const QString &address,
                                                             const QString &announcer) {
            reports.append({info, address, sinceBrowse.elapsed(), announcer});
        });
    }

    // One browse and the resolutions it started, to their end.
    Run runOnce(MdnsBrowser &browser)
    {
        sinceBrowse.restart();
        const qsizetype before = reports.size();
        QCoro::waitFor(browser.browse());
        if (!QTest::qWaitFor([&] { return browser.resolvingCount() == 0; }, 15000))
            QTest::qFail("resolutions still running 15 s after the browse", __FILE__, __LINE__);
        Run run;
        run.endedAt = sinceBrowse.elapsed();
        run.reports = reports.mid(before);
        return run;
    }

private slots:
    void initTestCase()
    {
        const QHostAddress self(qEnvironmentVariable("LAN_SELF_IP"));
        for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces())
            for (const QNetworkAddressEntry &e : iface.addressEntries())
                if (e.ip() == self) lan = iface;
        QVERIFY2(lan.isValid(), "no interface holds LAN_SELF_IP");
    }

    void init()
    {
        clock = std::make_shared<ManualClock>();
        reports.clear();
    }

    // ---- client -------------------------------------------------------------------------------

    void lookupAsksOnceAndCollectsForFiveSeconds()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan, mdnsPort());
        QVERIFY(responder.listening());
        const Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        const Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        responder.answer(MdnsType::PTR, kService, {a.full()}, 100);

        QElapsedTimer t;
        t.start();
        auto lookup = client->lookup(MdnsType::PTR, kService);
        QTimer::singleShot(1500, &responder, [&] { responder.send(mdnsResponse({b.ptr()})); });
        const Drained live = drain(*lookup, t);
        QCOMPARE(targets(live), (QStringList{a.n(), b.n()}));
        QVERIFY2(live.at[0] >= 80 && live.at[0] < 1000, qPrintable(QString::number(live.at[0])));
        QVERIFY2(live.at[1] >= 1400 && live.at[1] < 2500, qPrintable(QString::number(live.at[1])));
        QVERIFY(!live.timedOut);
        QVERIFY2(live.endedAt >= 4900 && live.endedAt < 5800, qPrintable(QString::number(live.endedAt)));
        // One standard question: id 0, no flags, class IN asking for a multicast reply.
        QCOMPARE(responder.asked(), QStringList{"PTR _quenvar._tcp.local"});
        QCOMPARE(responder.questions[0].id, 0);
        QCOMPARE(responder.questions[0].flags, 0);
        QCOMPARE(responder.questions[0].qclass, 0x0001);
        QVERIFY(responder.questions[0].known.isEmpty());

        // Kept records answer at once, newest first, additional ones included, with nothing sent.
        t.restart();
        const Drained cached = drain(*client->lookup(MdnsType::PTR, kService), t);
        QCOMPARE(targets(cached), (QStringList{b.n(), a.n()}));
        QVERIFY(cached.endedAt < 100);
        QCOMPARE(targets(drain(*client->lookup(MdnsType::SRV, a.n()), t)), QStringList{"8855"});
        settle();
        QCOMPARE(responder.questions.size(), 1);

        // Asked always, the question goes out even so, naming what is kept: each record with the
        // TTL it has left.
        clock->current += 10s;
        auto always = client->lookup(MdnsType::PTR, kService, MdnsClient::Ask::always);
        settle();
        QCOMPARE(responder.asked(), (QStringList{"PTR _quenvar._tcp.local", "PTR _quenvar._tcp.local"}));
        QCOMPARE(responder.questions[1].known, (QStringList{"PTR " + b.n() + " 4490", "PTR " + a.n() + " 4490"}));

        // The answer to it sent A's records again: A's PTR record is now the newest.
        QCOMPARE(targets(drain(*client->lookup(MdnsType::PTR, kService), t)), (QStringList{a.n(), b.n()}));

        // Once the SRV record's 120 s have passed, it is asked for again; the PTR records stay.
        clock->current += 121s;
        auto expired = client->lookup(MdnsType::SRV, a.n());
        settle();
        QCOMPARE(responder.asked().last(), "SRV " + a.n());
        QCOMPARE(targets(drain(*client->lookup(MdnsType::PTR, kService), t)), (QStringList{a.n(), b.n()}));

        // Past half its TTL a record is no longer named as known, so its owner answers again.
        clock->current += 2300s;
        auto late = client->lookup(MdnsType::PTR, kService, MdnsClient::Ask::always);
        settle();
        QCOMPARE(responder.questions.last().text, QStringLiteral("PTR _quenvar._tcp.local"));
        QVERIFY(responder.questions.last().known.isEmpty());
    }

    // What a response does to the kept records of each name and type.
    void keptRecords()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan, mdnsPort());
        const Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        const Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        const Phone ghost{"Ghost", "ghost", "192.168.77.99"};
        auto kept = [&](MdnsType type, const QString &name) { return targetsOf(client->kept(type, name)); };

        // The SRV records of an instance belong to its phone: a newer one with the cache-flush
        // bit replaces the kept one.
        responder.send(mdnsResponse({a.srv(1111)}));
        settle();
        responder.send(mdnsResponse({a.srv(2222)}));
        settle();
        QCOMPARE(kept(MdnsType::SRV, a.n()), QStringList{"2222"});
        // The one record of its name sent again only takes its new TTL.
        const quint64 srvGeneration = client->generation(MdnsType::SRV, a.n());
        responder.send(mdnsResponse({a.srv(2222)}));
        settle();
        QCOMPARE(client->generation(MdnsType::SRV, a.n()), srvGeneration);

        // PTR records of the service type are shared: each phone's answer adds its own, and a
        // cache-flush bit on one (which no phone should set) wipes no other.
        responder.send(a.full());
        settle();
        responder.send(b.full());
        settle();
        responder.send(mdnsResponse({ghost.ptr()}, {}, Flush::all));
        settle();
        QCOMPARE(kept(MdnsType::PTR, kService), (QStringList{ghost.n(), b.n(), a.n()}));

        // Without the cache-flush bit, addresses are kept side by side, the newest answer first;
        // an old one sent again becomes the newest.
        const quint64 before = client->generation(MdnsType::A, "pixel-a.local");
        responder.send(mdnsResponse({a.a("192.168.77.40")}, {}, Flush::none));
        settle();
        QCOMPARE(kept(MdnsType::A, "pixel-a.local"), (QStringList{"192.168.77.40", "192.168.77.20"}));
        const quint64 moved = client->generation(MdnsType::A, "pixel-a.local");
        QVERIFY(moved != before);
        responder.send(mdnsResponse({a.a()}, {}, Flush::none));
        settle();
        QCOMPARE(kept(MdnsType::A, "pixel-a.local"), (QStringList{"192.168.77.20", "192.168.77.40"}));
        QVERIFY(client->generation(MdnsType::A, "pixel-a.local") != moved);

        // Sent with TTL 0, a record is withdrawn.
        responder.send(mdnsResponse({b.ptr(0)}));
        settle();
        QCOMPARE(kept(MdnsType::PTR, kService), (QStringList{ghost.n(), a.n()}));

        // Nothing above was asked for: every record is kept 20 s at most, whatever its TTL said.
        clock->current += 21s;
        QVERIFY(kept(MdnsType::PTR, kService).isEmpty());
        QCOMPARE(client->keptCount(), 0);

        // An answer to our question keeps its own TTL, up to two hours; the records that came
        // beside it were not asked for, and keep 20 s at most.
        responder.answer(MdnsType::PTR, kService, {mdnsResponse({a.ptr(1000000)}, {a.srv()})});
        auto asking = client->lookup(MdnsType::PTR, kService);
        settle();
        clock->current += 19s;
        QCOMPARE(kept(MdnsType::SRV, a.n()), QStringList{"8855"});
        clock->current += 1s;
        QVERIFY(kept(MdnsType::SRV, a.n()).isEmpty());
        clock->current += 99s;
        clock->current += 7000s;
        QCOMPARE(kept(MdnsType::PTR, kService), QStringList{a.n()});
        clock->current += 81s;
        QVERIFY(kept(MdnsType::PTR, kService).isEmpty());
    }

    // A flood of records nobody asked for fills the cache: each new record takes the place of the
    // oldest unasked one, records that answered a question of ours stay, a new answer still gets
    // in, and a full cache is logged once a minute.
    void fullCacheEvictsUnaskedOldestFirst()
    {
        auto client = startedClient();
        QStringList notes;
        connect(client.get(), &MdnsClient::note, this, [&](const QString &text) { notes.append(text); });
        ScriptedResponder responder(lan, mdnsPort());
        const Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        const Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        auto flood = [&](const QString &prefix, int packets) {
            for (int packet = 0; packet < packets; ++packet) {
                QStringList records;
                for (int i = 0; i < 10; ++i)
                    records.append(QStringLiteral("%1%2.local. 4500 IN A 10.0.%3.%4").arg(prefix).arg(packet * 10 + i).arg(packet).arg(i));
                responder.send(mdnsResponse(records));
                if (packet % 20 == 19) settle();
            }
            settle();
        };
        auto kept = [&](MdnsType type, const QString &name) { return targetsOf(client->kept(type, name)); };
        responder.answer(MdnsType::SRV, a.n(), {mdnsResponse({a.srv()})});
        auto askedA = client->lookup(MdnsType::SRV, a.n());
        settle();
        QCOMPARE(kept(MdnsType::SRV, a.n()), QStringList{"8855"});

        flood(QStringLiteral("junk"), 110);
        QCOMPARE(client->keptCount(), MdnsClient::kMaxRecords);
        const QString line = QStringLiteral("mdns: cache cheio (limite de 1024 registros ou 2 MiB); os mais antigos dao lugar aos novos");
        QCOMPARE(notes, QStringList{line});
        QCOMPARE(kept(MdnsType::SRV, a.n()), QStringList{"8855"});
        QVERIFY(kept(MdnsType::A, "junk0.local").isEmpty());
        QVERIFY(kept(MdnsType::A, "junk76.local").isEmpty());
        QCOMPARE(kept(MdnsType::A, "junk77.local"), QStringList{"10.0.7.7"});
        QCOMPARE(kept(MdnsType::A, "junk1099.local"), QStringList{"10.0.109.9"});

        // A phone answering our question gets in; within the minute no further line.
        clock->current += 10s;
        responder.answer(MdnsType::SRV, b.n(), {mdnsResponse({b.srv()})});
        auto askedB = client->lookup(MdnsType::SRV, b.n());
        settle();
        QCOMPARE(kept(MdnsType::SRV, b.n()), QStringList{"8855"});
        QCOMPARE(client->keptCount(), MdnsClient::kMaxRecords);
        QCOMPARE(notes.size(), 1);

        // The flood was unasked and is gone 20 s later; a new flood a minute after the first line
        // gives one more.
        clock->current += 51s;
        QVERIFY(client->kept(MdnsType::A, "junk1099.local").isEmpty());
        flood(QStringLiteral("again"), 110);
        QCOMPARE(client->keptCount(), MdnsClient::kMaxRecords);
        QCOMPARE(notes, (QStringList{line, line}));
        QCOMPARE(kept(MdnsType::SRV, a.n()), QStringList{"8855"});
        QCOMPARE(kept(MdnsType::SRV, b.n()), QStringList{"8855"});
    }

    // A burst of datagrams larger than one read's budget, all waiting at once: afterwards the
    // socket still hears every datagram, so a new phone is found and a phone heard only by mDNS
    // stays kept through its renewals, past the lifetime of each.
    void burstLeavesTheSocketListening_data()
    {
        QTest::addColumn<int>("datagrams");
        QTest::newRow("100") << 100;
        QTest::newRow("256") << 256;
    }
    void burstLeavesTheSocketListening()
    {
        QFETCH(int, datagrams);
        auto client = startedClient();
        ScriptedResponder responder(lan, mdnsPort());
        for (int i = 0; i < datagrams; ++i)
            responder.send(mdnsResponse({QStringLiteral("burst%1.local. 120 IN A 10.3.%2.%3").arg(i).arg(i / 200).arg(i % 200 + 1)}));
        QVERIFY(QTest::qWaitFor([&] { return client->keptCount() == datagrams; }, 3000));
        const Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        for (int renewal = 0; renewal < 3; ++renewal) {
            responder.send(mdnsResponse({a.a()}));
            QVERIFY2(QTest::qWaitFor([&] { return !client->kept(MdnsType::A, "pixel-a.local").isEmpty(); }, 1000),
                     qPrintable(QStringLiteral("renewal %1 not heard").arg(renewal)));
            clock->current += 21s; // past the 20 s an unasked record is kept
            QVERIFY(client->kept(MdnsType::A, "pixel-a.local").isEmpty());
        }
    }

    // Only the records a question of ours asked for count as answered: a host that answers our
    // browse once with 80 instances keeps only their PTR records; the SRV, TXT and A records beside
    // them run out after 20 s, the instances then no longer resolve, and a new phone is reported
    // within the next browse while no made-up instance is.
    void answerVouchesOnlyForTheRecordsAsked()
    {
        auto client = startedClient();
        auto browser = browserOn(*client);
        ScriptedResponder responder(lan, mdnsPort());
        QList<QByteArray> fakes;
        for (int i = 0; i < 80; ++i) {
            Phone fake{QStringLiteral("Fake %1").arg(i), QStringLiteral("fake%1").arg(i), QStringLiteral("192.168.77.%1").arg(100 + i)};
            fake.txt = {QStringLiteral("\"deviceId=fake-%1\"").arg(i), QStringLiteral("\"status=ready\"")};
            fakes.append(fake.full());
        }
        responder.answer(MdnsType::PTR, kService, fakes);
        QCOMPARE(runOnce(*browser).reports.size(), 80);
        responder.clearScript();

        clock->current += 21s;
        const Phone fake0{"Fake 0", "fake0", "192.168.77.100"};
        QCOMPARE(client->kept(MdnsType::PTR, kService).size(), 80);
        QVERIFY(client->kept(MdnsType::SRV, fake0.n()).isEmpty());
        QVERIFY(client->kept(MdnsType::A, "fake0.local").isEmpty());

        Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        b.txt = {"\"deviceId=b\"", "\"status=ready\""};
        responder.answer(MdnsType::PTR, kService, {b.full()});
        const qsizetype before = reports.size();
        sinceBrowse.restart();
        QCoro::Task<> browse = browser->browse();
        // Eight made-up instances, queued first, hold the resolvers for their 2 s time-out; the
        // phone, the newest, goes next: well within one browse (5 s).
        QVERIFY(QTest::qWaitFor([&] { return reports.size() > before; }, 4500));
        qInfo("the new phone was reported %lld ms after the browse began", reports.value(before).at);
        qInfo("the new phone was reported %lld ms after the browse began", reports.value(before).at);
        QTest::qWait(500);
        QStringList reported;
        for (const Report &r : reports.mid(before)) reported.append(r.info.deviceId);
        QCOMPARE(reported, QStringList{"b"});
    }

    // A burst of a few hundred responses, sent while the client cannot read (this thread is busy
    // sending), waits in the socket's receive buffer: none is lost.
    void burstFitsTheReceiveBuffer()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan, mdnsPort());
        constexpr int kPackets = 400;
        for (int packet = 0; packet < kPackets; ++packet)
            responder.send(mdnsResponse({QStringLiteral("burst%1.local. 120 IN A 10.2.%2.%3").arg(packet).arg(packet / 200).arg(packet % 200 + 1),
                                         QStringLiteral("burst%1.local. 120 IN TXT \"x=%1\"").arg(packet)}));
        QVERIFY(QTest::qWaitFor([&] { return client->keptCount() == 2 * kPackets; }, 3000));
    }

    // A record a lookup read is asked for again at 80 % of its TTL, so it never runs out while its
    // owner answers. One heard unasked is kept 20 s: read, it is asked for at 16 s and 18 s, and
    // unanswered (a host that made it up) it runs out.
    void readRecordsAreRefreshed()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan, mdnsPort());
        const Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        const Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        responder.answer(MdnsType::SRV, a.n(), {mdnsResponse({a.srv()})});
        QElapsedTimer t;
        t.start();
        auto first = client->lookup(MdnsType::SRV, a.n());
        settle();
        responder.send(mdnsResponse({b.srv()}));
        settle();
        QCOMPARE(targets(drain(*client->lookup(MdnsType::SRV, b.n()), t)), QStringList{"8855"});
        clock->current += 16s;
        QCOMPARE(client->kept(MdnsType::SRV, b.n()).size(), 1);
        settle();
        clock->current += 2s;
        QCOMPARE(client->kept(MdnsType::SRV, b.n()).size(), 1);
        settle();
        QCOMPARE(responder.asked(), (QStringList{"SRV " + a.n(), "SRV " + b.n(), "SRV " + b.n()}));
        clock->current += 2s;
        QVERIFY(client->kept(MdnsType::SRV, b.n()).isEmpty());

        clock->current += 75s;
        QCOMPARE(client->kept(MdnsType::SRV, a.n()).size(), 1);
        settle();
        QCOMPARE(responder.asked().size(), 3);
        clock->current += 2s; // past 80 %: asked again, and the answer renews it
        QCOMPARE(client->kept(MdnsType::SRV, a.n()).size(), 1);
        settle();
        QCOMPARE(responder.asked().size(), 4);
        QCOMPARE(responder.asked().last(), "SRV " + a.n());
        clock->current += 90s; // 187 s after the first answer, 90 s after the second
        QCOMPARE(targetsOf(client->kept(MdnsType::SRV, a.n())), QStringList{"8855"});
        settle();
        QCOMPARE(responder.asked().size(), 4);
    }

    // Records leave when their time comes, from a timer: no packet, no lookup needed.
    void expiryRunsFromATimer()
    {
        MdnsClient client(std::make_shared<SystemClock>());
        client.setPort(mdnsPort());
        QCoro::waitFor(client.start());
        ScriptedResponder responder(lan, mdnsPort());
        responder.send(mdnsResponse({QStringLiteral("short.local. 1 IN A 10.0.0.1"),
                                     QStringLiteral("long.local. 120 IN A 10.0.0.2")}));
        QVERIFY(QTest::qWaitFor([&] { return client.keptCount() == 2; }, 1000));
        QVERIFY(QTest::qWaitFor([&] { return client.keptCount() == 1; }, 2500));
    }

    void stopEndsWaitingLookups()
    {
        auto client = startedClient();
        QElapsedTimer t;
        t.start();
        auto lookup = client->lookup(MdnsType::PTR, kService);
        QTimer::singleShot(300, client.get(), [&] { client->stop(); });
        const Drained d = drain(*lookup, t);
        QVERIFY(d.records.isEmpty());
        QVERIFY(!d.timedOut);
        QVERIFY2(d.endedAt >= 250 && d.endedAt < 1000, qPrintable(QString::number(d.endedAt)));
        QVERIFY_THROWS_EXCEPTION(MdnsError, client->lookup(MdnsType::PTR, kService));
    }

    void startFailsWhenThePortIsHeldExclusively()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
        MdnsClient client(clock);
        client.setPort(holder.localPort());
        const bool threw = QCoro::waitFor([](MdnsClient &c) -> QCoro::Task<bool> {
            try {
                co_await c.start();
            } catch (const MdnsError &) {
                co_return true;
            }
            co_return false;
        }(client));
        QVERIFY(threw);
        QVERIFY(!client.running());
        QVERIFY_THROWS_EXCEPTION(MdnsError, client.lookup(MdnsType::PTR, kService));
    }

    // ---- browsing -----------------------------------------------------------------------------

    void usualResponderThenReportsFromMemory()
    {
        auto client = startedClient();
        auto browser = browserOn(*client);
        ScriptedResponder responder(lan, mdnsPort());
        Phone p{"Pixel 7", "pixel7", "192.168.77.20"};
        p.txt = {"\"deviceId=p1\"", "\"name=Pixel de Ana\"", "\"status=ready\"", "\"platform=ios\""};
        responder.answer(MdnsType::PTR, kService, {p.full()});

        // The nested lookups come from the records the PTR answer carried; the browse then waits
        // for more PTR records and ends 2 s after the last one.
        const Run first = runOnce(*browser);
        QCOMPARE(first.reports.size(), 1);
        const Report &r = first.reports[0];
        QCOMPARE(r.info.deviceId, QStringLiteral("p1"));
        QCOMPARE(r.info.name, QStringLiteral("Pixel de Ana"));
        QCOMPARE(statusName(r.info.status), QStringLiteral("ready"));
        QCOMPARE(r.info.platform, QStringLiteral("ios"));
        QCOMPARE(r.info.ip, QStringLiteral("192.168.77.20"));
        QCOMPARE(r.info.controlPort, 8855);
        QCOMPARE(r.address, QStringLiteral("192.168.77.20"));
        QCOMPARE(r.announcer, qEnvironmentVariable("LAN_SELF_IP")); // the responder's own address
        QVERIFY2(r.at < 500, qPrintable(QString::number(r.at)));
        QVERIFY2(first.endedAt >= 1900 && first.endedAt < 2800, qPrintable(QString::number(first.endedAt)));
        QCOMPARE(responder.asked(), QStringList{"PTR _quenvar._tcp.local"});

        // The next browse reports it again at once from what it remembers, and asks again,
        // naming the phone's PTR record as known.
        const Run again = runOnce(*browser);
        QCOMPARE(again.reports.size(), 1);
        QVERIFY(again.reports[0].info == r.info);
        QVERIFY2(again.reports[0].at < 50, qPrintable(QString::number(again.reports[0].at)));
        QCOMPARE(responder.asked(), (QStringList{"PTR _quenvar._tcp.local", "PTR _quenvar._tcp.local"}));
        QCOMPARE(responder.questions[1].known, QStringList{"PTR " + p.n() + " 4500"});

        // The phone has left; once its SRV and A records (120 s) expire, it is no longer reported.
        responder.clearScript();
        clock->current += 121s;
        const Run gone = runOnce(*browser);
        QVERIFY(gone.reports.isEmpty());
        QCOMPARE(responder.asked().mid(2), (QStringList{"SRV " + p.n(), "PTR _quenvar._tcp.local"}));
    }

    void nestedLookupsThatGoToTheNetwork()
    {
        auto client = startedClient();
        auto browser = browserOn(*client);
        ScriptedResponder responder(lan, mdnsPort());
        const Phone p{"Pixel 7", "pixel7", "192.168.77.20"};
        responder.answer(MdnsType::PTR, kService, {mdnsResponse({p.ptr()})});
        responder.answer(MdnsType::SRV, p.n(), {mdnsResponse({p.srv()})});
        responder.answer(MdnsType::A, "pixel7.local", {mdnsResponse({p.a()})});
        responder.answer(MdnsType::TXT, p.n(), {mdnsResponse({p.txtRecord()})});

        // The TXT lookup stays open for the client's 5 s, so the 2 s limit after its record ends
        // the instance's resolution before the phone is reported.
        const Run first = runOnce(*browser);
        QVERIFY(first.reports.isEmpty());
        QCOMPARE(responder.asked(), (QStringList{"PTR _quenvar._tcp.local", "SRV " + p.n(), "A pixel7.local",
                                                 "TXT " + p.n()}));

        // Its records changed since: the next browse resolves it again, from the kept records.
        const Run second = runOnce(*browser);
        QCOMPARE(ids(second), QStringList{"p1"});
        QVERIFY2(second.reports[0].at < 100, qPrintable(QString::number(second.reports[0].at)));
        QCOMPARE(responder.questions.size(), 5); // the one more is the browse's PTR question
    }

    // An instance that does not resolve (here: no address for its target) holds up no other.
    void unresolvableInstanceDoesNotStopTheOthers()
    {
        auto client = startedClient();
        auto browser = browserOn(*client);
        ScriptedResponder responder(lan, mdnsPort());
        const Phone lost{"Lost", "nohost", "0.0.0.0"};
        const Phone fine{"Fine", "fine", "192.168.77.22"};
        responder.answer(MdnsType::PTR, kService,
                         {mdnsResponse({fine.ptr(), lost.ptr()}, {lost.srv(), fine.srv(), fine.txtRecord(), fine.a()})});

        const Run run = runOnce(*browser);
        QCOMPARE(ids(run), QStringList{"p1"});
        QVERIFY2(run.reports[0].at < 500, qPrintable(QString::number(run.reports[0].at)));
        QVERIFY(responder.asked().contains("A nohost.local"));
        QCOMPARE(browser->instanceCount(), 2);
    }

    // A stranger at another address sends PTR records for instances it never resolves, one with
    // the cache-flush bit: for 30 s of browses (the clock double stands in for the time), the
    // phone is reported at every browse, within moments of it.
    void strangerCannotHideThePhone()
    {
        Stranger stranger;
        QVERIFY2(stranger.ready(), "the stranger did not start");
        auto client = startedClient();
        auto browser = browserOn(*client);
        ScriptedResponder responder(lan, mdnsPort());
        const Phone p{"Pixel 7", "pixel7", "192.168.77.20"};
        responder.answer(MdnsType::PTR, kService, {p.full()});
        QCOMPARE(ids(runOnce(*browser)), QStringList{"p1"});

        const Phone ghost{"Ghost", "ghost", ""};
        const Phone wiper{"Wiper", "wiper", ""};
        QVERIFY(stranger.send({mdnsResponse({ghost.ptr()}), mdnsResponse({wiper.ptr()}, {}, Flush::all)}));
        settle();
        QCOMPARE(targetsOf(client->kept(MdnsType::PTR, kService)), (QStringList{wiper.n(), ghost.n(), p.n()}));

        std::vector<QCoro::Task<>> browses;
        for (int second = 5; second <= 30; second += 5) {
            clock->current += 5s;
            const qsizetype before = reports.size();
            sinceBrowse.restart();
            browses.push_back(browser->browse());
            QVERIFY2(QTest::qWaitFor([&] { return reports.size() > before; }, 1000),
                     qPrintable(QStringLiteral("not reported at %1 s").arg(second)));
            QCOMPARE(reports.last().info.deviceId, QStringLiteral("p1"));
            QVERIFY2(reports.last().at < 100, qPrintable(QString::number(reports.last().at)));
        }
        // The stranger's instances were tried on their own.
        settle();
        QVERIFY2(responder.asked().contains("SRV " + ghost.n()), qPrintable(responder.asked().join(", ")));
        QVERIFY(responder.asked().contains("SRV " + wiper.n()));
    }

    // A phone that starts after the first browse, and answers only when asked (it sends no
    // announcement), is found by the next browse's question.
    void phoneStartedLaterIsFoundAtTheNextBrowse()
    {
        auto client = startedClient();
        auto browser = browserOn(*client);
        ScriptedResponder responder(lan, mdnsPort());
        Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        a.txt = {"\"deviceId=a\"", "\"status=ready\""};
        b.txt = {"\"deviceId=b\"", "\"status=ready\""};
        responder.answer(MdnsType::PTR, kService, {a.full()});
        QCOMPARE(ids(runOnce(*browser)), QStringList{"a"});

        responder.answer(MdnsType::PTR, kService, {a.full(), b.full()});
        const Run next = runOnce(*browser);
        QCOMPARE(ids(next), (QStringList{"a", "b"}));
        QVERIFY2(next.reports[1].at < 1000, qPrintable(QString::number(next.reports[1].at)));
        QCOMPARE(responder.questions.size(), 2);
        QCOMPARE(responder.questions[1].known, QStringList{"PTR " + a.n() + " 4500"});
    }

    // A phone that moved to another address is reported at the new one, whether its new A record
    // replaces the old (cache-flush bit) or comes beside it.
    void newestAddressWins()
    {
        auto client = startedClient();
        auto browser = browserOn(*client);
        ScriptedResponder responder(lan, mdnsPort());
        const Phone p{"Pixel 7", "pixel7", "192.168.77.20"};
        responder.answer(MdnsType::PTR, kService, {p.full()});
        QCOMPARE(runOnce(*browser).reports.value(0).address, QStringLiteral("192.168.77.20"));

        responder.send(mdnsResponse({p.a("192.168.77.21")}, {}, Flush::none));
        settle();
        Run moved = runOnce(*browser);
        QCOMPARE(moved.reports.size(), 1);
        QCOMPARE(moved.reports[0].address, QStringLiteral("192.168.77.21"));
        QCOMPARE(moved.reports[0].info.ip, QStringLiteral("192.168.77.21"));

        responder.send(mdnsResponse({p.a("192.168.77.22")}));
        settle();
        moved = runOnce(*browser);
        QCOMPARE(moved.reports.size(), 1);
        QCOMPARE(moved.reports[0].address, QStringLiteral("192.168.77.22"));
    }

    void twoSrvRecordsReportTwice()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan, mdnsPort());
        const Phone p{"Dual", "dual-a", "192.168.77.20"};
        responder.answer(MdnsType::PTR, kService,
                         {mdnsResponse({p.ptr()}, {p.srv(8855, "dual-a"), p.srv(9955, "dual-b"), p.txtRecord(),
                                                   "dual-a.local. 120 IN A 192.168.77.20",
                                                   "dual-b.local. 120 IN A 192.168.77.21"})});
        auto browser = browserOn(*client);
        const Run run = runOnce(*browser);
        QCOMPARE(run.reports.size(), 2);
        QCOMPARE(run.reports[0].info.controlPort, 8855);
        QCOMPARE(run.reports[0].address, QStringLiteral("192.168.77.20"));
        QCOMPARE(run.reports[0].info.ip, QStringLiteral("192.168.77.20"));
        QCOMPARE(run.reports[1].info.controlPort, 9955);
        QCOMPARE(run.reports[1].address, QStringLiteral("192.168.77.21"));
        QCOMPARE(run.reports[1].info.ip, QStringLiteral("192.168.77.21"));
        QCOMPARE(run.reports[1].info.deviceId, QStringLiteral("p1"));
    }

    // ---- a phone advertised by python-zeroconf in the peer namespace -------------------------

    void zeroconfPhone()
    {
        ZeroconfPhone phone({"deviceId=p1", "name=Pixel de Ana", "status=ready", "platform=android"});
        QVERIFY2(phone.ready(), "the zeroconf phone did not register");

        auto client = startedClient();
        auto browser = browserOn(*client);
        const Run first = runOnce(*browser);
        QCOMPARE(first.reports.size(), 1);
        const Report &r = first.reports[0];
        qInfo("zeroconf phone reported %lld ms after the run began", r.at);
        QVERIFY2(r.at < 1000, qPrintable(QString::number(r.at)));
        QCOMPARE(r.info.deviceId, QStringLiteral("p1"));
        QCOMPARE(r.info.name, QStringLiteral("Pixel de Ana"));
        QCOMPARE(statusName(r.info.status), QStringLiteral("ready"));
        QCOMPARE(r.info.platform, QStringLiteral("android"));
        QCOMPARE(r.info.ip, qEnvironmentVariable("LAN_PEER_IP"));
        QCOMPARE(r.info.controlPort, 8855);
        QCOMPARE(r.address, qEnvironmentVariable("LAN_PEER_IP"));

        // The phone announces its new TXT record; the next run reads the status from it.
        QVERIFY2(phone.setTxt("deviceId=p1 'name=Pixel de Ana' status=idle platform=android"),
                 "the zeroconf phone did not update");
        settle();
        const Run second = runOnce(*browser);
        QCOMPARE(second.reports.size(), 1);
        QCOMPARE(statusName(second.reports[0].info.status), QStringLiteral("idle"));
    }

    // ---- the controller ----------------------------------------------------------------------

    void controllerListsAndKeepsAnMdnsPhone()
    {
        ZeroconfPhone phone({"deviceId=p1", "name=Pixel de Ana", "status=ready", "platform=android"});
        QVERIFY2(phone.ready(), "the zeroconf phone did not register");

        DesktopController c(Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(),
                                     std::make_shared<SystemClock>(),
                                     std::make_shared<FixedNetworkInterfaces>(QStringList{qEnvironmentVariable("LAN_SELF_IP")}),
                                     std::make_shared<QProcessRunner>()},
                            mdnsOptions());
        auto listed = [&c]() -> DeviceEntryPtr {
            for (const DeviceEntryPtr &e : c.devices())
                if (e->info.deviceId == QLatin1String("p1")) return e;
            return nullptr;
        };
        QElapsedTimer t;
        t.start();
        c.initialize();
        QVERIFY(QTest::qWaitFor([&] { return listed() != nullptr; }, 1000));
        qInfo("listed %lld ms after start-up began", t.elapsed());
        QVERIFY(c.state().startupError.isEmpty());
        const DeviceEntryPtr entry = listed();
        QCOMPARE(entry->info.name, QStringLiteral("Pixel de Ana"));
        QCOMPARE(entry->info.ip, qEnvironmentVariable("LAN_PEER_IP"));
        QCOMPARE(entry->info.controlPort, 8855);

        // Two 5 s ticks: each refreshes the last-seen time, and the phone is never dropped.
        QList<TimePoint> seen{entry->lastSeen};
        bool alwaysListed = true;
        while (t.elapsed() < 12500) {
            QTest::qWait(50);
            const DeviceEntryPtr e = listed();
            if (!e) alwaysListed = false;
            else if (e->lastSeen != seen.last()) seen.append(e->lastSeen);
        }
        QVERIFY(alwaysListed);
        QCOMPARE(seen.size(), 3);
        for (int i = 1; i < seen.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[i] - seen[i - 1]).count();
            qInfo("refreshed after %lld ms", qint64(gap));
            QVERIFY2(gap >= 4500 && gap <= 5500, qPrintable(QString::number(gap)));
        }

        // Its announcement of status idle reaches the cache; the next run removes it.
        QVERIFY2(phone.setTxt("deviceId=p1 'name=Pixel de Ana' status=idle platform=android"),
                 "the zeroconf phone did not update");
        QVERIFY(QTest::qWaitFor([&] { return listed() == nullptr; }, 6000));
        c.dispose();
    }

    // mDNS held by another program: the rest of start-up runs (the four timers too), the window says
    // which part could not start.
    void controllerGoesOnWhenMdnsCannotStart()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
        DesktopController c(Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(),
                                     clock, std::make_shared<FixedNetworkInterfaces>(),
                                     std::make_shared<QProcessRunner>()},
                            mdnsOptions(holder.localPort()));
        c.initialize();
        QVERIFY(QTest::qWaitFor([&] { return !c.state().servicesError.isEmpty(); }, 2000));
        QVERIFY2(c.state().servicesError.contains(QLatin1String("iniciar a descoberta mDNS")), qPrintable(c.state().servicesError));
        QVERIFY(c.state().startupError.isEmpty());
        QCOMPARE(clock->activeTimers(), 4); // the periodic work runs, mDNS's runs with it
        clock->advance(std::chrono::seconds(5)); // an mDNS run: the client that did not start takes no part
        c.dispose();
    }
    // A stranger at another address answers for the listed phone's id by mDNS: an instance that
    // names its own address, or the phone's, with status "ready" (to move or rewrite the card) or
    // "offline" (to remove it), sent once and then reported again from memory at every browse.
    // Whether the phone is connected or not, its entry keeps its address, port and name.
    void strangerByMdnsChangesNoListedPhone_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("named"); // the address of the forged A record
        QTest::addColumn<QString>("status");
        QTest::newRow("not connected, its own address, ready") << false << Stranger::kAddress << "ready";
        QTest::newRow("not connected, the phone's address, offline") << false << "192.168.77.20" << "offline";
        QTest::newRow("connected, the phone's address, ready") << true << "192.168.77.20" << "ready";
        QTest::newRow("connected, the phone's address, offline") << true << "192.168.77.20" << "offline";
    }
    void strangerByMdnsChangesNoListedPhone()
    {
        QFETCH(bool, connected);
        QFETCH(QString, named);
        QFETCH(QString, status);
        Stranger stranger;
        QVERIFY2(stranger.ready(), "the stranger did not start");
        DesktopController c(lanPlatform(clock), mdnsOptions());
        QVERIFY(startedWithMdns(c));
        DeviceInfo phone;
        phone.deviceId = QStringLiteral("p1");
        phone.name = QStringLiteral("Pixel de Ana");
        phone.platform = QStringLiteral("android");
        phone.ip = lanPeerIp();
        phone.controlPort = 8855;
        phone.status = DeviceStatus::ready;
        // Connected: the phone's control channel is open, to a peer playing the phone.
        std::optional<LanPeer> channelPeer;
        if (connected) {
            channelPeer.emplace(QStringLiteral("phone_control_peer.py"), QStringList{QStringLiteral("--host"), lanPeerIp()});
            const auto listening = channelPeer->waitForPrefix(QStringLiteral("LISTENING "));
            QVERIFY(listening);
            phone.controlPort = listening->section(QLatin1Char(' '), 1).toInt();
        }
        test::devicesOf(c).announce(phone, phone.ip); // its own announcement
        const DeviceEntryPtr entry = c.devices().value(0);
        QVERIFY(entry);
        if (connected) {
            c.connectDevice(phone.deviceId);
            QVERIFY(channelPeer->waitForPrefix(QStringLiteral("OPEN 1")));
            QVERIFY(entry->connected);
        }

        Phone forged{"Not a phone", "forged", named, 9999};
        forged.txt = {"\"deviceId=p1\"", "\"name=Forged\"", QStringLiteral("\"status=%1\"").arg(status)};
        QVERIFY(stranger.send({forged.full()}));
        settle();
        const QString ignored = QStringLiteral("anuncio de outro endereco ignorado: p1 de ") + Stranger::kAddress;
        for (int browse = 0; browse < 2; ++browse) {
            QCoro::waitFor(c.findChild<MdnsBrowser *>()->browse());
            QTest::qWait(200);
            QCOMPARE(c.devices().size(), 1);
            QCOMPARE(c.devices().value(0), entry);
            QCOMPARE(entry->info.ip, lanPeerIp());
            QCOMPARE(entry->info.controlPort, phone.controlPort);
            QCOMPARE(entry->info.name, QStringLiteral("Pixel de Ana"));
            QCOMPARE(entry->connected, connected);
            // Not connected: the card marks the claim. Connected, the phone is pinned where the user
            // connected it, and another host naming that very address says nothing new: no mark.
            QCOMPARE(bool(entry->rivalSeen), !connected);
        }
        QCOMPARE(c.logs().filter(ignored).size(), connected ? 0 : 1);
        c.dispose();
    }

    // An instance whose A record names an address no phone on this LAN can have (this machine by
    // loopback, "this network", multicast, another network): nothing is listed, and nothing
    // connects there, even for the id of a phone the user connected.
    void addressOutsideTheLanIsNotFollowed_data()
    {
        QTest::addColumn<QString>("named");
        QTest::newRow("loopback") << "127.0.0.1";
        QTest::newRow("this network") << "0.0.0.0";
        QTest::newRow("multicast") << "224.0.0.251";
        QTest::newRow("another network") << "10.9.8.7";
    }
    void addressOutsideTheLanIsNotFollowed()
    {
        QFETCH(QString, named);
        Stranger stranger;
        QVERIFY2(stranger.ready(), "the stranger did not start");
        QTcpServer local; // a program of this machine that must never hear from the app
        QVERIFY(local.listen(QHostAddress::LocalHost));
        DesktopController c(lanPlatform(clock), mdnsOptions());
        QVERIFY(startedWithMdns(c));

        Phone forged{"Forged", "forged", named, local.serverPort()};
        forged.txt = {"\"deviceId=p1\"", "\"status=ready\""};
        Phone other{"Other", "other", named, local.serverPort()};
        other.txt = {"\"deviceId=p2\"", "\"status=ready\""};
        QVERIFY(stranger.send({forged.full(), other.full()}));
        settle();
        for (int browse = 0; browse < 2; ++browse) {
            QCoro::waitFor(c.findChild<MdnsBrowser *>()->browse());
            QTest::qWait(200);
        }
        QVERIFY(c.devices().isEmpty());
        QVERIFY(!local.hasPendingConnections());
        QCOMPARE(c.logs().filter(QStringLiteral("mdns: endereco fora das redes locais ignorado: ") + named).size(), 1);
        c.dispose();
    }

    // A stranger sends 3,000 records of 64 KB (TXT records no phone sends), paced so that each
    // arrives: the cache drops them as they come and holds within its byte budget, and this
    // process grows by less than 32 MB.
    void largeRecordsStayWithinTheBudget()
    {
        Stranger stranger;
        QVERIFY2(stranger.ready(), "the stranger did not start");
        MdnsClient client(clock);
        client.setPort(mdnsPort());
        QCoro::waitFor(client.start());
        QVERIFY(client.running());
        auto rssKb = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly)) return qint64(-1);
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            return qint64(-1);
        };
        // 250 strings of 255 bytes: 64,000 bytes of TXT.
        QStringList strings;
        for (int i = 0; i < 250; ++i) strings.append(QLatin1Char('"') + QString(255, QLatin1Char('a' + i % 26)) + QLatin1Char('"'));
        const QString big = strings.join(QLatin1Char(' '));
        const qint64 before = rssKb();
        QVERIFY(before > 0);
        int largest = 0;
        for (int batch = 0; batch < 300; ++batch) {
            QList<QByteArray> datagrams;
            for (int i = 0; i < 10; ++i)
                datagrams.append(mdnsResponse({QStringLiteral("big%1._quenvar._tcp.local. 4500 IN TXT ").arg(batch * 10 + i) + big}));
            QVERIFY(stranger.send(datagrams));
            QTest::qWait(5); // the client reads them
            largest = std::max<int>(largest, int(client.keptBytes()));
        }
        settle();
        const qint64 grown = rssKb() - before;
        qInfo("3,000 TXT records of 64 KB: kept %d records, at most %d bytes; the process grew by %lld KB",
              client.keptCount(), largest, grown);
        QVERIFY(largest <= MdnsClient::kMaxCacheBytes);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer holds freed memory back (its quarantine): the process's size says nothing here.
#else
        QVERIFY2(grown < 32 * 1024, qPrintable(QString::number(grown)));
#endif
        client.stop();
    }

    // A stranger floods the LAN with 3,000 instances (12,000 records, status ready) while a phone
    // is listed: the cache stays bounded, the log says so once, and the phone stays listed.
    void controllerSurvivesAFlood()
    {
        ZeroconfPhone phone({"deviceId=p1", "name=Pixel de Ana", "status=ready", "platform=android"});
        QVERIFY2(phone.ready(), "the zeroconf phone did not register");
        Stranger stranger;
        QVERIFY2(stranger.ready(), "the stranger did not start");

        DesktopController c(Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(),
                                     std::make_shared<SystemClock>(),
                                     std::make_shared<FixedNetworkInterfaces>(QStringList{qEnvironmentVariable("LAN_SELF_IP")}),
                                     std::make_shared<QProcessRunner>()},
                            mdnsOptions());
        auto listed = [&c] {
            const auto devices = c.devices();
            return std::any_of(devices.begin(), devices.end(),
                               [](const DeviceEntryPtr &e) { return e->info.deviceId == QLatin1String("p1"); });
        };
        c.initialize();
        QVERIFY(QTest::qWaitFor(listed, 2000));
        auto *client = c.findChild<MdnsClient *>();
        QVERIFY(client);

        QList<QByteArray> flood;
        for (int i = 0; i < 3000; ++i) {
            Phone junk{QStringLiteral("Junk %1").arg(i), QStringLiteral("junk%1").arg(i),
                       QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250 + 1)};
            junk.txt = {QStringLiteral("\"deviceId=junk%1\"").arg(i), QStringLiteral("\"status=ready\"")};
            flood.append(mdnsResponse({junk.ptr()}, {junk.srv(), junk.txtRecord(), junk.a()}));
        }
        // Figures, not checks: this process's CPU time (the controller's, the stranger is another
        // process) while the flood arrives and in each 2 s after, and datagrams the kernel dropped.
        auto cpuMs = [] { return qint64(std::clock()) * 1000 / CLOCKS_PER_SEC; };
        const qint64 droppedBefore = udpReceiveBufferErrors();
        QElapsedTimer t;
        t.start();
        const qint64 cpuStart = cpuMs();
        stranger.post(flood);
        int maxKept = 0;
        bool alwaysListed = true;
        auto watch = [&](qint64 untilMs) {
            while (t.elapsed() < untilMs) {
                QTest::qWait(50);
                maxKept = std::max(maxKept, client->keptCount());
                alwaysListed = alwaysListed && listed();
            }
        };
        QVERIFY(stranger.sent());
        const qint64 floodMs = t.elapsed();
        watch(floodMs + 500);
        const qint64 cpuFlood = cpuMs() - cpuStart;
        QStringList after;
        for (int window = 0; window < 5; ++window) {
            const qint64 cpu = cpuMs();
            const qint64 from = t.elapsed();
            watch(from + 2000);
            after.append(QStringLiteral("%1%").arg(100.0 * double(cpuMs() - cpu) / double(t.elapsed() - from), 0, 'f', 1));
        }
        qInfo("flood of %lld datagrams sent in %lld ms; CPU while it arrived (+0.5 s): %lld ms (%.0f%% of a core)",
              qint64(flood.size()), floodMs, cpuFlood, 100.0 * double(cpuFlood) / double(floodMs + 500));
        qInfo("CPU in each 2 s after it: %s", qPrintable(after.join(QStringLiteral(", "))));
        qInfo("datagrams dropped by a full receive buffer: %lld; most records kept: %d; devices listed: %lld",
              udpReceiveBufferErrors() - droppedBefore, maxKept, qint64(c.devices().size()));
        QVERIFY(maxKept <= MdnsClient::kMaxRecords);
        QVERIFY(maxKept > 0);
        QVERIFY(alwaysListed);
        const QStringList full = c.logs().filter(QStringLiteral("mdns: cache cheio"));
        QCOMPARE(full.size(), 1);
        c.dispose();
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("LAN_PEER_NS")) {
        std::puts("needs the private LAN: run under scripts/isolated --lan");
        return 77;
    }
    MdnsLanTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mdns_lan_test.moc"
