#pragma once
// Small doubles for the window's tests: platform edges of the controller and of the home screen.
#include "controller/desktop_controller.h"
#include "media/process_runner.h"
#include "ui/clipboard.h"
#include "ui/url_opener.h"

#include <QHash>
#include <QStringList>
#include <QTimer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

namespace quenvar::test {

class MemoryPrefs final : public PreferenceStore {
public:
    QCoro::Task<> open() override { co_return; }
    std::optional<QString> text(const QString &key) const override
    {
        return texts.contains(key) ? std::optional<QString>(texts.value(key)) : std::nullopt;
    }
    std::optional<double> number(const QString &key) const override
    {
        return numbers.contains(key) ? std::optional<double>(numbers.value(key)) : std::nullopt;
    }
    void setText(const QString &key, const QString &value) override { texts.insert(key, value); }
    void setNumber(const QString &key, double value) override { numbers.insert(key, value); }
    void remove(const QString &key) override
    {
        texts.remove(key);
        numbers.remove(key);
    }
    QHash<QString, QString> texts;
    QHash<QString, double> numbers;
};

class MemorySecrets final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        co_return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    QCoro::Task<bool> write(const QString &key, const QString &value) override
    {
        values.insert(key, value);
        co_return true;
    }
    QHash<QString, QString> values;
};

class ManualClock final : public Clock {
public:
    TimePoint now() const override { return t; }
    TimePoint t = TimePoint(std::chrono::seconds(1'800'000'000));
};

class FixedNetwork final : public NetworkInterfaces {
public:
    QStringList ipv4Addresses() const override { return ips; }
    QList<QHostAddress> broadcastAddresses() const override { return {}; }
    QStringList ips;
};

class RecordingProcesses final : public ProcessRunner {
public:
    QCoro::Task<int> run(const QString &program, const QStringList &arguments) override
    {
        calls.append(QStringList{program} + arguments);
        co_return 0;
    }
    QList<QStringList> calls;
};

// Records every copy; can fail, and can hold the write until `release()`.
class RecordingClipboard final : public Clipboard {
public:
    QCoro::Task<bool> setText(QString text) override
    {
        if (hold) co_await qCoro(&gate, &QTimer::timeout);
        if (fail) co_return false;
        texts.append(text);
        co_return true;
    }
    // Lets a held write finish on the next turn of the event loop.
    void release()
    {
        gate.setSingleShot(true);
        gate.start(0);
    }
    QStringList texts;
    bool fail = false;
    bool hold = false;
    QTimer gate;
};

class FakeUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override
    {
        opened.append(url);
        if (throws) throw std::runtime_error("no handler");
        co_return succeed;
    }
    QList<QUrl> opened;
    bool succeed = true;
    bool throws = false;
};

// All of the controller's edges, kept by the test so it can look at them after the controller.
struct ControllerDoubles {
    std::shared_ptr<MemoryPrefs> prefs = std::make_shared<MemoryPrefs>();
    std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FixedNetwork> network = std::make_shared<FixedNetwork>();
    std::shared_ptr<RecordingProcesses> processes = std::make_shared<RecordingProcesses>();

    Platform platform() const { return Platform{prefs, secrets, clock, network, processes}; }
};

} // namespace quenvar::test
