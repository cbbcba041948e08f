// The multicast DNS client and DNS-SD browsing on the private LAN: timing rules against a scripted
// responder in this process, and a phone advertised by python-zeroconf in the peer namespace.
#include "controller/desktop_controller.h"
#include "discovery/mdns_browser.h"
#include "discovery/mdns_client.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "media/process_runner.h"
#include "scripted_responder.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <cstdio>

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
    QString a() const { return QStringLiteral("%1.local. 120 IN A %2").arg(host, ip); }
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
    qint64 at;
};
struct Run {
    QList<Report> reports;
    qint64 endedAt = -1;
};

Run runOnce(MdnsClient &client)
{
    QElapsedTimer t;
    t.start();
    Run run;
    QCoro::waitFor(MdnsBrowser::run(&client, [&](const DeviceInfo &info, const QString &address) {
        run.reports.append({info, address, t.elapsed()});
    }));
    run.endedAt = t.elapsed();
    return run;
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
                                                         QUENVAR_FIXTURES_DIR "/mdns_phone.py",
                                                         qEnvironmentVariable("LAN_PEER_IP"), "Pixel 7", "pixel7",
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

} // namespace

class MdnsLanTest : public QObject {
    Q_OBJECT
    std::shared_ptr<ManualClock> clock;
    QNetworkInterface lan;

    std::unique_ptr<MdnsClient> startedClient()
    {
        auto client = std::make_unique<MdnsClient>(clock);
        QCoro::waitFor(client->start());
        return client;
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

    void init() { clock = std::make_shared<ManualClock>(); }

    // ---- client -------------------------------------------------------------------------------

    void lookupAsksOnceAndCollectsForFiveSeconds()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan);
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

        // Kept records answer at once, additional ones included, with nothing sent.
        t.restart();
        const Drained cached = drain(*client->lookup(MdnsType::PTR, kService), t);
        QCOMPARE(targets(cached), (QStringList{a.n(), b.n()}));
        QVERIFY(cached.endedAt < 100);
        QCOMPARE(targets(drain(*client->lookup(MdnsType::SRV, a.n()), t)), QStringList{"8855"});
        settle();
        QCOMPARE(responder.questions.size(), 1);

        // Once the SRV record's 120 s have passed, it is asked for again; the PTR records stay.
        clock->current += 121s;
        auto expired = client->lookup(MdnsType::SRV, a.n());
        settle();
        QCOMPARE(responder.asked(), (QStringList{"PTR _quenvar._tcp.local", "SRV " + a.n()}));
        QCOMPARE(targets(drain(*client->lookup(MdnsType::PTR, kService), t)), (QStringList{a.n(), b.n()}));
    }

    void newerResponsesReplaceOrAdd()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan);
        const Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        const Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        QElapsedTimer t;
        t.start();

        // The SRV records of an instance belong to its phone: a newer one replaces the kept one.
        responder.send(mdnsResponse({a.srv(1111)}));
        settle();
        responder.send(mdnsResponse({a.srv(2222)}));
        settle();
        QCOMPARE(targets(drain(*client->lookup(MdnsType::SRV, a.n()), t)), QStringList{"2222"});

        // PTR records of the service type are shared: each phone's answer adds its own.
        responder.send(a.full());
        settle();
        responder.send(b.full());
        settle();
        QCOMPARE(targets(drain(*client->lookup(MdnsType::PTR, kService), t)), (QStringList{a.n(), b.n()}));

        // Sent again, a record only takes its new TTL; sent with TTL 0, it is withdrawn.
        responder.send(mdnsResponse({a.ptr(10)}));
        settle();
        QCOMPARE(targets(drain(*client->lookup(MdnsType::PTR, kService), t)), (QStringList{a.n(), b.n()}));
        clock->current += 11s;
        QCOMPARE(targets(drain(*client->lookup(MdnsType::PTR, kService), t)), QStringList{b.n()});
        responder.send(mdnsResponse({b.ptr(0)}));
        settle();
        auto asking = client->lookup(MdnsType::PTR, kService);
        settle();
        QCOMPARE(responder.asked(), QStringList{"PTR _quenvar._tcp.local"});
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
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 5353, QUdpSocket::DontShareAddress));
        MdnsClient client(clock);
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

    // ---- browsing runs ------------------------------------------------------------------------

    void usualResponderThenCacheOnlyRepeats()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan);
        Phone p{"Pixel 7", "pixel7", "192.168.77.20"};
        p.txt = {"\"deviceId=p1\"", "\"name=Pixel de Ana\"", "\"status=ready\"", "\"platform=ios\""};
        responder.answer(MdnsType::PTR, kService, {p.full()});

        // The nested lookups come from the records the PTR answer carried; the run then waits for
        // more PTR records and ends 2 s after the last one.
        const Run first = runOnce(*client);
        QCOMPARE(first.reports.size(), 1);
        const Report &r = first.reports[0];
        QCOMPARE(r.info.deviceId, QStringLiteral("p1"));
        QCOMPARE(r.info.name, QStringLiteral("Pixel de Ana"));
        QCOMPARE(statusName(r.info.status), QStringLiteral("ready"));
        QCOMPARE(r.info.platform, QStringLiteral("ios"));
        QCOMPARE(r.info.ip, QStringLiteral("192.168.77.20"));
        QCOMPARE(r.info.controlPort, 8855);
        QCOMPARE(r.address, QStringLiteral("192.168.77.20"));
        QVERIFY2(r.at < 500, qPrintable(QString::number(r.at)));
        QVERIFY2(first.endedAt >= 1900 && first.endedAt < 2800, qPrintable(QString::number(first.endedAt)));
        QCOMPARE(responder.asked(), QStringList{"PTR _quenvar._tcp.local"});

        // While every record is kept, a run reports the phone again at once, sending nothing.
        const Run again = runOnce(*client);
        QCOMPARE(again.reports.size(), 1);
        QVERIFY(again.reports[0].info == r.info);
        QVERIFY(again.endedAt < 200);
        settle();
        QCOMPARE(responder.questions.size(), 1);

        // The phone has left; once its SRV and A records (120 s) expire, it is no longer reported.
        responder.clearScript();
        clock->current += 121s;
        const Run gone = runOnce(*client);
        QVERIFY(gone.reports.isEmpty());
        QVERIFY2(gone.endedAt >= 1900 && gone.endedAt < 2800, qPrintable(QString::number(gone.endedAt)));
        QCOMPARE(responder.asked(), (QStringList{"PTR _quenvar._tcp.local", "SRV " + p.n()}));
    }

    void nestedLookupsThatGoToTheNetwork()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan);
        const Phone p{"Pixel 7", "pixel7", "192.168.77.20"};
        responder.answer(MdnsType::PTR, kService, {mdnsResponse({p.ptr()})});
        responder.answer(MdnsType::SRV, p.n(), {mdnsResponse({p.srv()})});
        responder.answer(MdnsType::A, "pixel7.local", {mdnsResponse({p.a()})});
        responder.answer(MdnsType::TXT, p.n(), {mdnsResponse({p.txtRecord()})});

        // The TXT lookup stays open for the client's 5 s, so the 2 s limit after its record ends
        // the run before the phone is reported.
        const Run first = runOnce(*client);
        QVERIFY(first.reports.isEmpty());
        QCOMPARE(responder.asked(), (QStringList{"PTR _quenvar._tcp.local", "SRV " + p.n(), "A pixel7.local",
                                                 "TXT " + p.n()}));
        QVERIFY2(first.endedAt >= 1950 && first.endedAt < 3000, qPrintable(QString::number(first.endedAt)));

        // The next run finds every record kept.
        const Run second = runOnce(*client);
        QCOMPARE(second.reports.size(), 1);
        QCOMPARE(second.reports[0].info.deviceId, QStringLiteral("p1"));
        QVERIFY(second.endedAt < 200);
        settle();
        QCOMPARE(responder.questions.size(), 4);
    }

    void targetWithoutAddressEndsTheRun()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan);
        const Phone lost{"Lost", "nohost", "0.0.0.0"};
        const Phone fine{"Fine", "fine", "192.168.77.22"};
        responder.answer(MdnsType::PTR, kService,
                         {mdnsResponse({lost.ptr(), fine.ptr()}, {lost.srv(), fine.srv(), fine.txtRecord(), fine.a()})});

        const Run run = runOnce(*client);
        QVERIFY(run.reports.isEmpty()); // the instance after it is never reached
        QVERIFY2(run.endedAt >= 1950 && run.endedAt < 3000, qPrintable(QString::number(run.endedAt)));
        QCOMPARE(responder.asked(), (QStringList{"PTR _quenvar._tcp.local", "A nohost.local"}));
    }

    void twoSrvRecordsReportTwice()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan);
        const Phone p{"Dual", "dual-a", "192.168.77.20"};
        responder.answer(MdnsType::PTR, kService,
                         {mdnsResponse({p.ptr()}, {p.srv(8855, "dual-a"), p.srv(9955, "dual-b"), p.txtRecord(),
                                                   "dual-a.local. 120 IN A 192.168.77.20",
                                                   "dual-b.local. 120 IN A 192.168.77.21"})});
        const Run run = runOnce(*client);
        QCOMPARE(run.reports.size(), 2);
        QCOMPARE(run.reports[0].info.controlPort, 8855);
        QCOMPARE(run.reports[0].address, QStringLiteral("192.168.77.20"));
        QCOMPARE(run.reports[0].info.ip, QStringLiteral("192.168.77.20"));
        QCOMPARE(run.reports[1].info.controlPort, 9955);
        QCOMPARE(run.reports[1].address, QStringLiteral("192.168.77.21"));
        QCOMPARE(run.reports[1].info.ip, QStringLiteral("192.168.77.21"));
        QCOMPARE(run.reports[1].info.deviceId, QStringLiteral("p1"));
    }

    void twoPhonesAnsweringSeparatelyStayListed()
    {
        auto client = startedClient();
        ScriptedResponder responder(lan);
        Phone a{"Pixel A", "pixel-a", "192.168.77.20"};
        Phone b{"Pixel B", "pixel-b", "192.168.77.21"};
        a.txt = {"\"deviceId=a\"", "\"status=ready\""};
        b.txt = {"\"deviceId=b\"", "\"status=ready\""};
        responder.answer(MdnsType::PTR, kService, {a.full(), b.full()});

        for (const Run &run : {runOnce(*client), runOnce(*client)}) {
            QStringList ids;
            for (const Report &r : run.reports) ids.append(r.info.deviceId);
            QCOMPARE(ids, (QStringList{"a", "b"}));
        }
        settle();
        QCOMPARE(responder.questions.size(), 1); // the second run came from kept records only
    }

    // ---- a phone advertised by python-zeroconf in the peer namespace -------------------------

    void zeroconfPhone()
    {
        ZeroconfPhone phone({"deviceId=p1", "name=Pixel de Ana", "status=ready", "platform=android"});
        QVERIFY2(phone.ready(), "the zeroconf phone did not register");

        auto client = startedClient();
        const Run first = runOnce(*client);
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
        const Run second = runOnce(*client);
        QCOMPARE(second.reports.size(), 1);
        QCOMPARE(statusName(second.reports[0].info.status), QStringLiteral("idle"));
    }

    // ---- the controller ----------------------------------------------------------------------

    // A phone that only advertises over mDNS is listed within a second of start-up, stays listed
    // past the 8 s silence limit because every 5 s run refreshes it, and leaves once it says idle.
    void controllerListsAndKeepsAnMdnsPhone()
    {
        ZeroconfPhone phone({"deviceId=p1", "name=Pixel de Ana", "status=ready", "platform=android"});
        QVERIFY2(phone.ready(), "the zeroconf phone did not register");

        DesktopController c(Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(),
                                     std::make_shared<SystemClock>(),
                                     std::make_shared<FixedNetworkInterfaces>(QStringList{qEnvironmentVariable("LAN_SELF_IP")}),
                                     std::make_shared<QProcessRunner>()});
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
        QVERIFY(c.startupError().isEmpty());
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

    void controllerStopsStartUpWhenMdnsCannotStart()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 5353, QUdpSocket::DontShareAddress));
        DesktopController c(Platform{std::make_shared<MemoryPreferenceStore>(), std::make_shared<MemorySecretStore>(),
                                     clock, std::make_shared<FixedNetworkInterfaces>(),
                                     std::make_shared<QProcessRunner>()});
        c.initialize();
        QVERIFY(QTest::qWaitFor([&] { return !c.startupError().isEmpty(); }, 2000));
        QVERIFY2(c.startupError().contains(QLatin1String("iniciar a descoberta mDNS")), qPrintable(c.startupError()));
        for (QTimer *timer : c.findChildren<QTimer *>()) QVERIFY(!timer->isActive() || timer->isSingleShot());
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
