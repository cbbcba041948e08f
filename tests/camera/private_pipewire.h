#pragma once
// A PipeWire daemon and its session manager of the test's own: a private runtime directory (so no
// program of the machine's session can see them, nor they it), a private D-Bus session bus for the
// session manager, and everything stopped when the object goes. The test process's own environment
// points at them, so the app's node and the consumers the test starts find this daemon.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace quenvar::test {

class PrivatePipeWire {
public:
    static bool installed()
    {
        for (const char *tool : {"pipewire", "wireplumber", "dbus-daemon", "pw-cli", "pw-dump", "gst-launch-1.0"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return false;
        return true;
    }

    // Starts the three and waits until the session manager has set the graph up; false on failure.
    bool start()
    {
        if (!_dir.isValid()) return false;
        const QString root = _dir.path();
        for (const char *sub : {"config", "state", "cache"}) QDir(root).mkpath(QString::fromLatin1(sub));
        qputenv("XDG_RUNTIME_DIR", root.toUtf8());
        qputenv("PIPEWIRE_RUNTIME_DIR", root.toUtf8());
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", (QStringLiteral("unix:path=") + root + QStringLiteral("/bus")).toUtf8());
        qputenv("PIPEWIRE_DEBUG", "0");
        qputenv("WIREPLUMBER_DEBUG", "0");

        spawn(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
               QStringLiteral("--address=unix:path=") + root + QStringLiteral("/bus")});
        if (!QTest::qWaitFor([&] { return QFile::exists(root + QStringLiteral("/bus")); }, 5000)) return false;
        return startDaemon();
    }

    // The daemon and its session manager again (after stopDaemon()), on the same bus and directory.
    bool startDaemon()
    {
        const QString root = _dir.path();
        spawn(QStringLiteral("pipewire"), {});
        if (!QTest::qWaitFor([&] { return QFile::exists(root + QStringLiteral("/pipewire-0")); }, 5000)) return false;
        spawn(QStringLiteral("wireplumber"), {});
        // The session manager publishes the "default" metadata once its policy runs.
        return QTest::qWaitFor([] { return pwCli({QStringLiteral("ls"), QStringLiteral("Metadata")}).contains("\"default\""); },
                               10000);
    }

    // Stops the session manager and the daemon, as a user's session does when it restarts PipeWire;
    // true once the daemon's socket is gone.
    bool stopDaemon()
    {
        while (_processes.size() > 1) { // the bus, started first, stays
            stop(*_processes.back());
            _processes.pop_back();
        }
        return QTest::qWaitFor([&] { return !QFile::exists(_dir.path() + QStringLiteral("/pipewire-0")); }, 5000);
    }

    ~PrivatePipeWire()
    {
        // The session manager first: it reacts to the daemon going.
        for (auto it = _processes.rbegin(); it != _processes.rend(); ++it) stop(**it);
    }

    // What `pw-cli ARGS` prints about this daemon.
    static QByteArray pwCli(const QStringList &args)
    {
        QProcess cli;
        cli.start(QStringLiteral("pw-cli"), args);
        cli.waitForFinished(5000);
        return cli.readAllStandardOutput();
    }
    // The properties of the node named `name` as the daemon lists them (pw-dump); empty when absent.
    static QJsonObject nodeProperties(const QString &name)
    {
        QProcess dump;
        dump.start(QStringLiteral("pw-dump"), {});
        dump.waitForFinished(5000);
        for (const QJsonValue &object : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
            const QJsonObject props = object[QStringLiteral("info")][QStringLiteral("props")].toObject();
            if (props[QStringLiteral("node.name")].toString() == name) return props;
        }
        return {};
    }
    // The node named `name` is in the graph.
    static bool hasNode(const char *name)
    {
        return pwCli({QStringLiteral("ls"), QStringLiteral("Node")}).contains(QByteArray("node.name = \"") + name + '"');
    }

private:
    static void stop(QProcess &process)
    {
        process.terminate();
        if (!process.waitForFinished(3000)) process.kill();
        process.waitForFinished(1000);
    }
    void spawn(const QString &program, const QStringList &args)
    {
        auto process = std::make_unique<QProcess>();
        // Their words go to the private directory, to read when a test fails.
        process->setStandardOutputFile(_dir.filePath(program + QStringLiteral(".log")), QIODevice::Append);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, args);
        process->waitForStarted(5000);
        _processes.push_back(std::move(process));
    }

    QTemporaryDir _dir;
    std::vector<std::unique_ptr<QProcess>> _processes;
};

} // namespace quenvar::test
