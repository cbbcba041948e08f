// Start-up, shut-down, the log and change notification of the controller, on platform doubles.
#include "controller/desktop_controller.h"
#include "platform/settings_preference_store.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/gated_preference_store.h"
#include "doubles/held_port.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_secret_store.h"
#include "platform/process_runner.h"
#include "support/rooms.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace quenvar;
using namespace quenvar::test;
using namespace std::chrono_literals;

namespace {

struct Rig {
    std::shared_ptr<GatedPreferenceStore> prefs = std::make_shared<GatedPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FixedNetworkInterfaces> network = std::make_shared<FixedNetworkInterfaces>();

    // The MJPEG server's usual port: a free one, not 8090, which tests running beside this one use.
    quint16 previewPort = test::freeTcpPort();
    ControllerOptions options() const
    {
        ControllerOptions o;
        o.previewHttpPort = previewPort;
        return o;
    }

    std::unique_ptr<DesktopController> make()
    {
        auto c = std::make_unique<DesktopController>(
            Platform{prefs, secrets, clock, network, std::make_shared<QProcessRunner>()}, options());
        return c;
    }
};

QStringList messages(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines) out << l.mid(l.indexOf(QStringLiteral("] ")) + 2);
    return out;
}

// The periodic work runs on the controller's clock (the probe, pings, prune and mDNS runs).
int periodicTimers(const ManualClock &clock) { return clock.activeTimers(); }

} // namespace

class ControllerCoreTest : public QObject {
    Q_OBJECT
private slots:
    void logKeepsNewest500()
    {
        Rig rig;
        auto c = rig.make();
        for (int i = 1; i <= 501; ++i) c->log(QStringLiteral("line %1").arg(i));
        const QStringList logs = c->logs();
        QCOMPARE(logs.size(), 500);
        QVERIFY(logs.first().endsWith(QStringLiteral("] line 2")));
        QVERIFY(logs.last().endsWith(QStringLiteral("] line 501")));
    }

    void logTimeFormat_data()
    {
        QTest::addColumn<qint64>("micros"); // past a whole second
        QTest::addColumn<QString>("fraction");
        QTest::newRow("whole millisecond") << qint64(123000) << ".123";
        QTest::newRow("with microseconds") << qint64(123456) << ".123456";
        QTest::newRow("zero") << qint64(0) << ".000";
        QTest::newRow("one microsecond") << qint64(1) << ".000001";
    }
    void logTimeFormat()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, fraction);
        Rig rig;
        rig.clock->wall = WallTime(std::chrono::seconds(1'765'800'000) + std::chrono::microseconds(micros));
        auto c = rig.make();
        c->log(QStringLiteral("x"));
        const QString local = QDateTime::fromSecsSinceEpoch(1'765'800'000, Qt::LocalTime)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        QCOMPARE(c->logs().value(0), QStringLiteral("[") + local + fraction + QStringLiteral("] x"));
    }

    void restoresSettings_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("localIps");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("quality"); // compact JSON of the restored map
        QTest::addColumn<QStringList>("logged"); // messages after "init"

        const QStringList lan{QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.7")};
        QTest::newRow("nothing stored") << QVariantMap{} << lan << "wifi_tcp" << ""
                                        << "{}" << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
        QTest::newRow("old wifi") << QVariantMap{{"transportMode", "wifi"}} << lan << "wifi_tcp" << "" << "{}"
                                  << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
        QTest::newRow("usb and any text kept")
            << QVariantMap{{"transportMode", "usb"}} << lan << "usb" << "" << "{}"
            << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
        QTest::newRow("valid override") << QVariantMap{{"targetIpOverride", "10.0.0.7"}} << lan << "wifi_tcp"
                                        << "10.0.0.7" << "{}" << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
        QTest::newRow("foreign override")
            << QVariantMap{{"targetIpOverride", "10.9.9.9"}} << lan << "wifi_tcp" << "" << "{}"
            << QStringList{"localIps=[192.168.1.10, 10.0.0.7]", "targetIpOverride invalido, ignorando: 10.9.9.9"};
        QTest::newRow("no addresses") << QVariantMap{{"targetIpOverride", "10.0.0.7"}} << QStringList{}
                                      << "wifi_tcp" << ""
                                      << "{}" << QStringList{"localIps=[]", "targetIpOverride invalido, ignorando: 10.0.0.7"};
        QTest::newRow("quality map") << QVariantMap{{"qualityByDevice", R"({"b":"high","a":"low"})"}} << lan
                                     << "wifi_tcp" << "" << R"({"b":"high","a":"low"})"
                                     << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
        QTest::newRow("quality not JSON") << QVariantMap{{"qualityByDevice", "high"}} << lan << "wifi_tcp" << ""
                                          << "{}" << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
        QTest::newRow("quality numeric value") << QVariantMap{{"qualityByDevice", R"({"a":"low","b":2})"}} << lan
                                               << "wifi_tcp" << "" << "{}"
                                               << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
        QTest::newRow("quality a list") << QVariantMap{{"qualityByDevice", R"(["low"])"}} << lan << "wifi_tcp"
                                        << "" << "{}" << QStringList{"localIps=[192.168.1.10, 10.0.0.7]"};
    }
    void restoresSettings()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, localIps);
        QFETCH(QString, transport);
        QFETCH(QString, override);
        QFETCH(QString, quality);
        QFETCH(QStringList, logged);
        Rig rig;
        for (auto it = stored.begin(); it != stored.end(); ++it) rig.prefs->values[it.key()] = it.value();
        rig.network->addresses = localIps;
        auto c = rig.make();
        c->initialize();
        QTRY_VERIFY(!messages(c->logs()).filter(QStringLiteral("localIps=")).isEmpty());
        QCOMPARE(c->state().transportMode, transport);
        QCOMPARE(c->state().targetIpOverride, override);
        QCOMPARE(compactText(c->state().qualityByDevice), quality);
        QCOMPARE(c->state().primaryLocalIp, localIps.value(0, QStringLiteral("0.0.0.0")));
        QCOMPARE(messages(c->logs()), QStringList{QStringLiteral("init")} + logged);
        // The stored override is rewritten only when it was dropped.
        if (stored.contains(QStringLiteral("targetIpOverride")))
            QCOMPARE(rig.prefs->values.value(QStringLiteral("targetIpOverride")).toString(), override);
        QCOMPARE(rig.prefs->values.value(QStringLiteral("transportMode")), stored.value(QStringLiteral("transportMode")));
        c->dispose();
    }

    void restoresActiveIdAndZoom()
    {
        Rig rig;
        rig.prefs->values = {{"activeDeviceId", "phone-7"}, {"zoomLevel", 9.5}};
        auto c = rig.make();
        QCOMPARE(c->state().zoomLevel, 1.0);
        QVERIFY(!c->state().activeDeviceId);
        c->initialize();
        QCOMPARE(c->state().activeDeviceId.value_or(QString()), QStringLiteral("phone-7"));
        QCOMPARE(c->state().zoomLevel, 9.5); // not clamped
        QVERIFY(c->state().qualityPreset == QualityPreset::medium);
        c->dispose();
    }

    // Tokens: kept in the secret store; moved there from the preference store; without a secret
    // service, kept for this run only and never written anywhere.
    void pairingTokens_data()
    {
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<QString>("secret");    // "" = none
        QTest::addColumn<QString>("clear");     // "" = none
        QTest::addColumn<bool>("failWrites");
        QTest::addColumn<QString>("token");     // getPairingToken("p1") after start-up
        QTest::addColumn<QString>("secretAfter");
        QTest::addColumn<QString>("clearAfter");
        QTest::addColumn<bool>("warned");
        const QString tok = R"({"p1":"s3cr3t"})";
        const bool normal = false, unavailable = true;
        QTest::newRow("protected") << normal << tok << "" << false << "s3cr3t" << tok << "" << false;
        QTest::newRow("protected wins") << normal << tok << R"({"p1":"old"})" << false << "s3cr3t" << tok
                                        << R"({"p1":"old"})" << false;
        QTest::newRow("migrated") << normal << "" << tok << false << "s3cr3t" << tok << "" << false;
        QTest::newRow("migration write fails keeps clear copy")
            << normal << "" << tok << true << "s3cr3t" << "" << tok << false;
        QTest::newRow("no secret service") << unavailable << "" << "" << false << "" << "" << "" << true;
        QTest::newRow("no secret service, old clear copy read, left alone")
            << unavailable << "" << tok << false << "s3cr3t" << "" << tok << true;
        QTest::newRow("bad JSON ignored") << normal << R"({"p1":5})" << "" << false << "" << R"({"p1":5})" << ""
                                          << false;
    }
    void pairingTokens()
    {
        QFETCH(bool, unavailable);
        QFETCH(QString, secret);
        QFETCH(QString, clear);
        QFETCH(bool, failWrites);
        QFETCH(QString, token);
        QFETCH(QString, secretAfter);
        QFETCH(QString, clearAfter);
        QFETCH(bool, warned);
        Rig rig;
        rig.secrets->unavailable = unavailable;
        rig.secrets->failWrites = failWrites;
        if (!secret.isEmpty()) rig.secrets->values[QStringLiteral("pairingTokens")] = secret;
        if (!clear.isEmpty()) rig.prefs->values[QStringLiteral("pairingTokens")] = clear;
        auto c = rig.make();
        c->initialize();
        QTRY_VERIFY(!messages(c->logs()).filter(QStringLiteral("localIps=")).isEmpty());
        QVERIFY(c->state().startupError.isEmpty());
        QCOMPARE(c->pairingToken(QStringLiteral("p1")), token);
        QCOMPARE(rig.secrets->values.value(QStringLiteral("pairingTokens")), secretAfter);
        QCOMPARE(rig.prefs->values.value(QStringLiteral("pairingTokens")).toString(), clearAfter);
        const bool said = !messages(c->logs()).filter(QStringLiteral("tokens de pareamento nao serao salvos")).isEmpty();
        QCOMPARE(said, warned);
        for (const QString &line : c->logs()) QVERIFY(!line.contains(QStringLiteral("s3cr3t")));
        c->dispose();
    }

    void failedStepStopsStartUp_data()
    {
        QTest::addColumn<bool>("prefsFail");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("settings store") << true << QStringList{"init"};
        QTest::newRow("secret store broken") << false << QStringList{"init"};
    }
    void failedStepStopsStartUp()
    {
        QFETCH(bool, prefsFail);
        QFETCH(QStringList, logged);
        Rig rig;
        rig.prefs->failOpen = prefsFail;
        if (!prefsFail) rig.secrets->broken = true;
        auto c = rig.make();
        int notified = 0;
        QObject::connect(c.get(), &DesktopController::changed, [&] { ++notified; });
        c->initialize();
        QTRY_VERIFY(!c->state().startupError.isEmpty());
        QVERIFY(c->state().startupError.startsWith(QStringLiteral("Falha ao iniciar: nao foi possivel ")));
        QCOMPARE(notified, 1);
        QCOMPARE(messages(c->logs()), logged); // the failure itself is not logged
        QCOMPARE(periodicTimers(*rig.clock), 0);
        c->dispose();
    }

    void completeStartUpRunsFourTimers()
    {
        Rig rig;
        auto c = rig.make();
        c->initialize();
        QTRY_COMPARE(periodicTimers(*rig.clock), 4);
        QVERIFY(c->state().startupError.isEmpty());
        // The probe, pings, prune and mDNS runs.
        QCOMPARE(rig.clock->repeatingIntervals(), (std::vector<qint64>{2000, 3000, 5000, 5000}));
        c->dispose();
        QCOMPARE(periodicTimers(*rig.clock), 0);
    }

    // Another program holds the MJPEG port: the server takes the next free one, every address uses
    // it, a reader there is served, the window says why, and the rest of start-up runs as usual.
    void previewPortTakenMovesToTheNextFree_data()
    {
        // The ports stored here lie below the range the system picks free ports from: no test running
        // beside this one is given them.
        QTest::addColumn<int>("stored"); // the "previewHttpPort" setting, 0 for none: the usual port
        QTest::newRow("usual port") << 0;
        QTest::newRow("stored port") << 18500;
    }
    void previewPortTakenMovesToTheNextFree()
    {
        QFETCH(int, stored);
        Rig rig;
        const int preferred = stored ? stored : rig.previewPort;
        QTcpServer otherProgram;
        QVERIFY(otherProgram.listen(QHostAddress::LocalHost, quint16(preferred)));
        if (stored) rig.prefs->values[QStringLiteral("previewHttpPort")] = stored;
        auto c = rig.make();
        c->initialize();
        QTRY_COMPARE(periodicTimers(*rig.clock), 4);
        QVERIFY2(c->state().servicesError.isEmpty(), qPrintable(c->state().servicesError));
        // The next free one: preferred + 1, unless some connection of another test holds that
        // number as its own end just now (the usual port lies in the system's range for those).
        const int port = c->state().previewHttpPort;
        QVERIFY2(port > preferred && port < preferred + 10, qPrintable(QString::number(port)));
        if (stored) QCOMPARE(port, preferred + 1);
        QCOMPARE(c->state().previewUrl, QStringLiteral("http://127.0.0.1:%1/stream.mjpg").arg(port));
        QCOMPARE(c->state().obsUrl, QStringLiteral("http://127.0.0.1:%1/stream.mjpg?advance_headers=1").arg(port));
        QVERIFY(c->state().previewPortNotice.contains(QString::number(preferred)));
        QVERIFY(c->state().previewPortNotice.contains(QString::number(port)));
        QVERIFY(messages(c->logs()).contains(QStringLiteral("mjpeg: porta %1 em uso, usando %2").arg(preferred).arg(port)));

        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(reader.waitForConnected(2000));
        reader.write(QStringLiteral("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(port).toLatin1());
        QTRY_VERIFY(reader.peek(200).contains("multipart/x-mixed-replace"));
        QVERIFY(reader.peek(200).startsWith("HTTP/1.1 200"));
        c->dispose();
    }

    // The user's choices once another program held the port: "Usar N sempre" keeps the port in use
    // as the setting; a port still held (or out of range) leaves the server where it is and says so;
    // "Tentar N de novo", once that program is gone, moves the server back: the reader of the old port
    // is dropped, a reader of the new one is served, and the old port is free again.
    void previewPortChoices()
    {
        constexpr int kPreferred = 18520; // below the system's range for free ports, like the test above
        auto otherProgram = std::make_unique<QTcpServer>();
        QVERIFY(otherProgram->listen(QHostAddress::LocalHost, quint16(kPreferred)));
        Rig rig;
        rig.prefs->values[QStringLiteral("previewHttpPort")] = kPreferred;
        auto c = rig.make();
        c->initialize();
        QTRY_COMPARE(periodicTimers(*rig.clock), 4);
        const int fallback = c->state().previewHttpPort;
        QCOMPARE(fallback, kPreferred + 1);
        QCOMPARE(int(c->state().previewPortPreferred), kPreferred);
        const auto stored = [&] { return rig.prefs->values.value(QStringLiteral("previewHttpPort")).toInt(); };

        QVERIFY(c->setPreviewPort(fallback));
        QCOMPARE(int(c->state().previewHttpPort), fallback);
        QCOMPARE(stored(), fallback);
        QVERIFY(c->state().previewPortNotice.isEmpty());

        for (const qint64 refused : {qint64(kPreferred), qint64(0), qint64(70000)}) QVERIFY(!c->setPreviewPort(refused));
        QCOMPARE(int(c->state().previewHttpPort), fallback);
        QCOMPARE(stored(), fallback);
        QVERIFY(c->state().previewPortNotice.contains(QString::number(kPreferred)));
        QVERIFY(c->state().previewPortNotice.contains(QString::number(fallback)));

        const auto streamFrom = [](QTcpSocket &reader, int port) {
            reader.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (!reader.waitForConnected(2000)) return false;
            reader.write(QStringLiteral("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(port).toLatin1());
            return QTest::qWaitFor([&] { return reader.peek(200).contains("multipart/x-mixed-replace"); });
        };
        QTcpSocket oldReader;
        QVERIFY(streamFrom(oldReader, fallback));
        otherProgram.reset();
        QVERIFY(c->setPreviewPort(kPreferred));
        QCOMPARE(int(c->state().previewHttpPort), kPreferred);
        QCOMPARE(c->state().obsUrl, QStringLiteral("http://127.0.0.1:%1/stream.mjpg?advance_headers=1").arg(kPreferred));
        QCOMPARE(stored(), kPreferred);
        QVERIFY(c->state().previewPortNotice.isEmpty());
        QTRY_COMPARE(oldReader.state(), QAbstractSocket::UnconnectedState);
        QTcpSocket reader;
        QVERIFY(streamFrom(reader, kPreferred));
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::LocalHost, quint16(fallback)));
        c->dispose();
    }

    // Every port of the range taken: start-up goes on without the server and says so; once a port is
    // free again, trying again brings the server up and clears the line.
    void serviceThatCannotStartIsTriedAgain()
    {
        constexpr int kFirst = 18600;
        std::vector<std::unique_ptr<QTcpServer>> others;
        for (int port = kFirst; port < kFirst + 10; ++port) {
            others.push_back(std::make_unique<QTcpServer>());
            QVERIFY(others.back()->listen(QHostAddress::LocalHost, quint16(port)));
        }
        Rig rig;
        rig.prefs->values[QStringLiteral("previewHttpPort")] = kFirst;
        auto c = rig.make();
        int notified = 0;
        QObject::connect(c.get(), &DesktopController::changed, [&] { ++notified; });
        c->initialize();
        QTRY_COMPARE(periodicTimers(*rig.clock), 4);
        QVERIFY(c->state().startupError.isEmpty());
        QVERIFY2(c->state().servicesError.startsWith(QStringLiteral("Nao foi possivel abrir o servidor MJPEG")),
                 qPrintable(c->state().servicesError));
        QCOMPARE(c->state().servicesError.count(QLatin1Char('\n')), 0); // discovery and mDNS started
        QVERIFY(notified >= 1);

        others[3].reset();
        c->retryFailedServices();
        QTRY_VERIFY(c->state().servicesError.isEmpty());
        QCOMPARE(c->state().previewHttpPort, kFirst + 3);
        c->dispose();
    }

    void disposeWhileStartingStopsTheRest()
    {
        Rig rig;
        rig.prefs->gated = true;
        auto c = rig.make();
        c->initialize();
        QCOMPARE(messages(c->logs()), QStringList{"init"});
        c->dispose();
        rig.prefs->release();
        QTest::qWait(50);
        QCOMPARE(messages(c->logs()), QStringList{"init"});
        QCOMPARE(periodicTimers(*rig.clock), 0);
        QVERIFY(c->state().startupError.isEmpty());
    }

    // A token typed while start-up waits for the keyring is newer than the stored map: it wins for
    // its device, the other stored tokens stay, and the whole map is written once the keyring answers.
    void tokenTypedWhileTheKeyringWaits_data()
    {
        QTest::addColumn<QString>("stored");  // "" = none
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<QString>("after");   // the map in memory after start-up
        QTest::addColumn<QStringList>("written");
        const QString merged = R"({"p1":"typed","p2":"other"})";
        QTest::newRow("stored map") << R"({"p1":"old","p2":"other"})" << false << merged << QStringList{merged};
        QTest::newRow("nothing stored") << "" << false << R"({"p1":"typed"})" << QStringList{R"({"p1":"typed"})"};
        QTest::newRow("no secret service: this run only") << "" << true << R"({"p1":"typed"})" << QStringList{};
    }
    void tokenTypedWhileTheKeyringWaits()
    {
        QFETCH(QString, stored);
        QFETCH(bool, unavailable);
        QFETCH(QString, after);
        QFETCH(QStringList, written);
        Rig rig;
        if (!stored.isEmpty()) rig.secrets->values[QStringLiteral("pairingTokens")] = stored;
        rig.secrets->unavailable = unavailable;
        rig.secrets->held = true;
        auto c = rig.make();
        c->initialize();
        QTest::qWait(20);
        c->setPairingToken(QStringLiteral("p1"), QStringLiteral(" typed "));
        QCOMPARE(c->pairingToken(QStringLiteral("p1")), QStringLiteral("typed"));
        QVERIFY(rig.secrets->writes.isEmpty()); // nothing is written before the stored map is known

        rig.secrets->release();
        QTRY_VERIFY(!messages(c->logs()).filter(QStringLiteral("localIps=")).isEmpty());
        const Json expected = parseJson(after.toUtf8());
        for (const char *id : {"p1", "p2"})
            QCOMPARE(c->pairingToken(QString::fromLatin1(id)), QString::fromStdString(expected.value(id, "")));
        QTRY_COMPARE(rig.secrets->writes.size(), written.size());
        QStringList texts;
        for (const auto &w : rig.secrets->writes) texts << w.second;
        QCOMPARE(texts, written);

        // From now on every change is written at once.
        rig.secrets->writes.clear();
        c->setPairingToken(QStringLiteral("p1"), QStringLiteral("later"));
        QTRY_COMPARE(rig.secrets->writes.size(), unavailable ? 0 : 1);
        c->dispose();
    }

    // A settings file that cannot be parsed is renamed, byte for byte, with a suffix that says why;
    // start-up goes on with the defaults to the end, says so in the log and in a notice.
    void unreadableSettingsFileIsSetAside()
    {
        QTemporaryDir config;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QDir().mkpath(config.filePath(QStringLiteral("Quenvar")));
        const QString path = config.filePath(QStringLiteral("Quenvar/Quenvar Desktop.conf"));
        const QByteArray malformed = "[General\ntransportMode=usb\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(malformed);
        }
        Rig rig;
        auto c = std::make_unique<DesktopController>(Platform{std::make_shared<SettingsPreferenceStore>(), rig.secrets,
                                                              rig.clock, rig.network,
                                                              std::make_shared<QProcessRunner>()},
                                                     rig.options());
        int notified = 0;
        QObject::connect(c.get(), &DesktopController::changed, [&] { ++notified; });
        c->initialize();
        QTRY_COMPARE(periodicTimers(*rig.clock), 4);
        QVERIFY(c->state().startupError.isEmpty());
        QCOMPARE(c->state().transportMode, QStringLiteral("wifi_tcp")); // the defaults

        const QStringList kept = QDir(config.filePath(QStringLiteral("Quenvar")))
                                     .entryList({QStringLiteral("Quenvar Desktop.conf.formato-invalido-*")});
        QCOMPARE(kept.size(), 1);
        const QString keptPath = config.filePath(QStringLiteral("Quenvar/") + kept.first());
        QFile keptFile(keptPath);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), malformed);

        const QString line = QStringLiteral("configuracoes ilegiveis (formato invalido), guardadas em ") + keptPath +
                             QStringLiteral("; usando os valores padrao");
        QCOMPARE(messages(c->logs()).mid(0, 2), (QStringList{QStringLiteral("init"), line}));
        QVERIFY(c->state().startupNotice.contains(QStringLiteral("estavam ilegiveis")));
        QVERIFY(c->state().startupNotice.contains(keptPath));
        QVERIFY(notified >= 1);

        // The new store works: a setting written now reads back.
        c->setTransportMode(QStringLiteral("usb"));
        c->dispose();
        c.reset();
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("transportMode")).toString(),
                 QStringLiteral("usb"));
    }

    void listenersInOrderAndSilentAfterDispose()
    {
        Rig rig;
        auto c = rig.make();
        QStringList calls;
        const QMetaObject::Connection a = QObject::connect(c.get(), &DesktopController::changed, [&] { calls << "a"; });
        QObject::connect(c.get(), &DesktopController::changed, [&] { calls << "b"; });
        test::entriesChanged(*c);
        QObject::disconnect(a);
        test::entriesChanged(*c);
        QCOMPARE(calls, (QStringList{"a", "b", "b"}));
        c->dispose();
        test::entriesChanged(*c);
        QCOMPARE(calls.size(), 3);
        c->log(QStringLiteral("still logs")); // writing the log never notifies
        QCOMPARE(calls.size(), 3);
    }

    void logNeverNotifies()
    {
        Rig rig;
        auto c = rig.make();
        int n = 0;
        QObject::connect(c.get(), &DesktopController::changed, [&] { ++n; });
        c->log(QStringLiteral("x"));
        QCOMPARE(n, 0);
    }

    // Rate-limited lines: one per interval, counted from the last line let out, so a steady flood
    // still writes a line every interval and refusals never push the next one back.
    void logThrottleLetsOneLinePerInterval()
    {
        LogThrottle throttle(60s);
        const TimePoint t0 = TimePoint{} + 1h;
        QVERIFY(throttle.allow(t0));
        QVERIFY(!throttle.allow(t0));
        QVERIFY(!throttle.allow(t0 + 59s));
        QVERIFY(throttle.allow(t0 + 60s));
        QVERIFY(!throttle.allow(t0 + 119s));
        QVERIFY(throttle.allow(t0 + 120s));
    }
};

QTEST_GUILESS_MAIN(ControllerCoreTest)
#include "controller_core_test.moc"
