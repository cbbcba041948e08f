// USB preparation: the two adb runs, their outcomes in the status text and the log, with a process
// double that the test answers run by run, and once with the real runner and a stand-in adb.
#include "controller/desktop_controller.h"
#include "media_doubles.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace quenvar;

namespace {

const QString kAdbMissing = QStringLiteral("USB: adb nao encontrado. Instale o adb (Debian e Ubuntu: sudo apt install "
                                           "adb; Windows: Android SDK Platform-Tools no PATH) e tente de novo.");


// One run of a program that the test finishes by hand.
class PendingRun : public QObject {
    Q_OBJECT
public:
    QString program;
    QStringList arguments;
    std::optional<int> exitCode;
    QString startError; // not empty: the program could not be started
    bool answered = false;

    void finish(int code)
    {
        exitCode = code;
        answered = true;
        emit done();
    }
    void failToStart(const QString &error)
    {
        startError = error;
        answered = true;
        emit done();
    }
signals:
    void done();
};

class ManualProcesses final : public ProcessRunner {
public:
    QCoro::Task<int> run(const QString &program, const QStringList &arguments) override
    {
        auto pending = std::make_shared<PendingRun>();
        pending->program = program;
        pending->arguments = arguments;
        runs.append(pending);
        if (!pending->answered) co_await qCoro(pending.get(), &PendingRun::done);
        if (!pending->startError.isEmpty()) throw ProcessError(pending->startError.toStdString());
        co_return *pending->exitCode;
    }
    QList<std::shared_ptr<PendingRun>> runs;
};

const QStringList kForward{QStringLiteral("forward"), QStringLiteral("tcp:8855"), QStringLiteral("tcp:8855")};
const QStringList kReverse{QStringLiteral("reverse"), QStringLiteral("tcp:54567"), QStringLiteral("tcp:54567")};

// The log without its time prefix.
QStringList messages(const DesktopController &c)
{
    QStringList out;
    for (const QString &line : c.logs()) out.append(line.mid(line.indexOf(QStringLiteral("] ")) + 2));
    return out;
}

Platform platformWith(std::shared_ptr<ProcessRunner> processes)
{
    return Platform{std::make_shared<test::MemoryPreferenceStore>(), std::make_shared<test::MemorySecretStore>(),
                    std::make_shared<test::ManualClock>(), std::make_shared<test::CountingNetwork>(),
                    std::move(processes)};
}

} // namespace

class UsbPreparationTest : public QObject {
    Q_OBJECT
private slots:
    // Each row: how the forward and the reverse run end (an exit code, or "!" + a start error;
    // empty: never run), then the status and the last log line.
    void outcomes_data()
    {
        QTest::addColumn<QString>("forward");
        QTest::addColumn<QString>("reverse");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("lastLog");
        QTest::newRow("both 0") << "0" << "0" << "USB: pronto" << "usb: pronto";
        QTest::newRow("forward 1, reverse still runs") << "1" << "0" << "USB: falha no adb" << "usb: falha no adb";
        QTest::newRow("reverse 7") << "0" << "7" << "USB: falha no adb" << "usb: falha no adb";
        QTest::newRow("adb missing: reverse not attempted, the way out said")
            << "!No such file or directory" << "" << kAdbMissing << "usb: adb nao encontrado";
        QTest::newRow("reverse cannot start") << "0" << "!Permission denied" << "USB: erro Permission denied"
                                              << "usb: erro Permission denied";
    }
    void outcomes()
    {
        QFETCH(QString, forward);
        QFETCH(QString, reverse);
        QFETCH(QString, status);
        QFETCH(QString, lastLog);
        // An adb on the search path, unless the row is about a missing one.
        QTemporaryDir bin;
        if (status != kAdbMissing) {
            QFile adb(bin.filePath(QStringLiteral("adb")));
            QVERIFY(adb.open(QIODevice::WriteOnly));
            adb.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8());
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        auto processes = std::make_shared<ManualProcesses>();
        DesktopController controller(platformWith(processes));
        QStringList seen; // the status at each notification
        QObject::connect(&controller, &DesktopController::changed, [&] { seen.append(controller.state().usbStatus); });

        controller.prepareUsbTransport();
        QCOMPARE(controller.state().usbStatus, QStringLiteral("USB: configurando..."));
        auto end = [](PendingRun &run, const QString &how) {
            if (how.startsWith(QLatin1Char('!'))) run.failToStart(how.mid(1));
            else run.finish(how.toInt());
        };
        QCOMPARE(processes->runs.size(), 1);
        end(*processes->runs[0], forward);
        if (!reverse.isEmpty()) {
            QTRY_COMPARE(processes->runs.size(), 2);
            QCOMPARE(controller.state().usbStatus, QStringLiteral("USB: configurando..."));
            end(*processes->runs[1], reverse);
        }
        QTRY_COMPARE(controller.state().usbStatus, status);
        QCOMPARE(processes->runs.size(), reverse.isEmpty() ? 1 : 2);
        QCOMPARE(processes->runs[0]->program, QStringLiteral("adb"));
        QCOMPARE(processes->runs[0]->arguments, kForward);
        if (!reverse.isEmpty()) {
            QCOMPARE(processes->runs[1]->program, QStringLiteral("adb"));
            QCOMPARE(processes->runs[1]->arguments, kReverse);
        }
        QCOMPARE(controller.state().usbStatus, status);
        QCOMPARE(messages(controller), (QStringList{QStringLiteral("usb: configurando"), lastLog}));
        QCOMPARE(seen, (QStringList{QStringLiteral("USB: configurando..."), status}));
    }

    // Two quick presses: four runs; the status is that of the run that finished last.
    void twoQuickPresses()
    {
        auto processes = std::make_shared<ManualProcesses>();
        DesktopController controller(platformWith(processes));
        int notifications = 0;
        QObject::connect(&controller, &DesktopController::changed, [&] { ++notifications; });
        controller.prepareUsbTransport();
        controller.prepareUsbTransport();
        QCOMPARE(processes->runs.size(), 2); // both forwards under way
        processes->runs[0]->finish(0);       // first press: forward done, reverse starts
        processes->runs[1]->finish(1);       // second press: forward failed, reverse starts anyway
        QTRY_COMPARE(processes->runs.size(), 4);
        QCOMPARE(processes->runs[2]->arguments, kReverse);
        QCOMPARE(processes->runs[3]->arguments, kReverse);
        processes->runs[3]->finish(0); // the second press ends first
        QTRY_COMPARE(controller.state().usbStatus, QStringLiteral("USB: falha no adb"));
        processes->runs[2]->finish(0);
        QTRY_COMPARE(controller.state().usbStatus, QStringLiteral("USB: pronto"));
        QCOMPARE(notifications, 4);
        QCOMPARE(messages(controller),
                 (QStringList{QStringLiteral("usb: configurando"), QStringLiteral("usb: configurando"),
                              QStringLiteral("usb: falha no adb"), QStringLiteral("usb: pronto")}));
    }

    // The real runner starts the adb it finds on the search path, directly, and reads its exit code.
    void realRunner_data()
    {
        QTest::addColumn<bool>("adbPresent");
        QTest::addColumn<QString>("statusPrefix");
        QTest::newRow("stand-in adb: forward exits 1") << true << "USB: falha no adb";
        QTest::newRow("no adb on the path") << false << "USB: adb nao encontrado. Instale o adb";
    }
    void realRunner()
    {
        QFETCH(bool, adbPresent);
        QFETCH(QString, statusPrefix);
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("calls.txt"));
        if (adbPresent) {
            QFile adb(bin.filePath(QStringLiteral("adb")));
            QVERIFY(adb.open(QIODevice::WriteOnly));
            adb.write("#!/bin/sh\necho \"$@\" >> '" + record.toUtf8() + "'\n[ \"$1\" = forward ] && exit 1\nexit 0\n");
            adb.close();
            adb.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8());
        DesktopController controller(platformWith(std::make_shared<QProcessRunner>()));
        QElapsedTimer took;
        took.start();
        QVERIFY(!test::runTask(controller.prepareUsbTransport()));
        qputenv("PATH", path);
        // A missing program is reported as soon as the start fails, not after a start timeout.
        QVERIFY(took.elapsed() < 10'000);

        QVERIFY2(controller.state().usbStatus.startsWith(statusPrefix), qPrintable(controller.state().usbStatus));

        if (adbPresent) {
            QFile calls(record);
            QVERIFY(calls.open(QIODevice::ReadOnly));
            QCOMPARE(calls.readAll(), QByteArray("forward tcp:8855 tcp:8855\nreverse tcp:54567 tcp:54567\n"));
        } else {
            QCOMPARE(messages(controller).last(), QStringLiteral("usb: adb nao encontrado"));
        }
    }
};

QTEST_GUILESS_MAIN(UsbPreparationTest)
#include "usb_preparation_test.moc"
