#pragma once
// Small stand-ins for the platform edges the media tests touch.
#include "controller/clock.h"
#include "controller/preference_store.h"
#include "controller/secret_store.h"
#include "discovery/local_addresses.h"
#include "media/process_runner.h"

#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QVariant>
#include <exception>
#include <functional>

namespace quenvar::test {

class ManualClock final : public Clock {
public:
    TimePoint now() const override { return _now; }
    void set(TimePoint t) { _now = t; }
    void advance(std::chrono::microseconds d) { _now += d; }

private:
    TimePoint _now = TimePoint(std::chrono::seconds(1'700'000'000));
};

class MemoryPreferences final : public PreferenceStore {
public:
    QCoro::Task<> open() override { co_return; }
    std::optional<QString> text(const QString &key) const override
    {
        if (!values.contains(key)) return std::nullopt;
        return values.value(key).toString();
    }
    std::optional<double> number(const QString &key) const override
    {
        if (!values.contains(key)) return std::nullopt;
        return values.value(key).toDouble();
    }
    void setText(const QString &key, const QString &value) override { values.insert(key, value); }
    void setNumber(const QString &key, double value) override { values.insert(key, value); }
    void remove(const QString &key) override { values.remove(key); }

    QHash<QString, QVariant> values;
};

class MemorySecrets final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        if (!values.contains(key)) co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<bool> write(const QString &key, const QString &value) override
    {
        values.insert(key, value);
        co_return true;
    }
    QHash<QString, QString> values;
};

class FixedNetwork final : public NetworkInterfaces {
public:
    QStringList ipv4Addresses() const override
    {
        ++enumerations;
        return addresses;
    }
    QList<QHostAddress> broadcastAddresses() const override { return {}; }

    QStringList addresses;
    mutable int enumerations = 0;
};

// Runs a task to its end on a nested event loop and hands back what it threw, if anything.
inline std::exception_ptr runTask(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    wrapper();
    if (!done) loop.exec();
    return error;
}

} // namespace quenvar::test
