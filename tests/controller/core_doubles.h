#pragma once
// Doubles for the controller's platform edges, for start-up and shut-down tests.
#include "controller/clock.h"
#include "controller/preference_store.h"
#include "controller/secret_store.h"
#include "discovery/local_addresses.h"

#include <QCoro/QCoroSignal>
#include <QMap>
#include <QObject>
#include <QVariant>

namespace quenvar::test {

// Opens at once, or on release() when gated; fails when told to.
class GatedPreferenceStore : public QObject, public PreferenceStore {
    Q_OBJECT
public:
    QMap<QString, QVariant> values;
    bool gated = false;
    bool failOpen = false;
    int writes = 0;

    QCoro::Task<> open() override
    {
        // The signal is not remembered: a release() emitted before this wait begins is lost, and
        // the open then waits for another one. The failure check comes after the wait, so a test
        // can combine both flags to get a late failure.
        if (gated) co_await qCoro(this, &GatedPreferenceStore::released);
        if (failOpen) throw std::runtime_error("disco cheio");
    }
    void release() { emit released(); }
    std::optional<QString> text(const QString &key) const override
    {
        return values.contains(key) ? std::optional<QString>(values[key].toString()) : std::nullopt;
    }
    std::optional<double> number(const QString &key) const override
    {
        return values.contains(key) ? std::optional<double>(values[key].toDouble()) : std::nullopt;
    }
    void setText(const QString &key, const QString &value) override { values[key] = value; ++writes; }
    void setNumber(const QString &key, double value) override { values[key] = value; ++writes; }
    // Counts as a write even when the key was absent.
    void remove(const QString &key) override { values.remove(key); ++writes; }

signals:
    void released();
};

class MemorySecretStore : public SecretStore {
public:
    // Both failing modes make read() throw and differ there only in the exception type; write()
    // reports either as false.
    enum class Mode { normal, unavailable, broken };
    QMap<QString, QString> values;
    Mode mode = Mode::normal;
    bool failWrites = false;

    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        if (mode == Mode::unavailable) throw SecretStoreUnavailable("no keyring");
        if (mode == Mode::broken) throw std::runtime_error("keyring locked");
        co_return values.contains(key) ? std::optional<QString>(values[key]) : std::nullopt;
    }
    QCoro::Task<bool> write(const QString &key, const QString &value) override
    {
        // A refused write leaves the earlier value in place.
        if (failWrites || mode != Mode::normal) co_return false;
        values[key] = value;
        co_return true;
    }
};

class ManualClock : public Clock {
public:
    // Fixed start, so time moves only when a test changes it.
    TimePoint t = TimePoint(std::chrono::seconds(1'765'800'000));
    TimePoint now() const override { return t; }
    void advance(std::chrono::microseconds d) { t += d; }
};

class FixedNetworkInterfaces : public NetworkInterfaces {
public:
    QStringList addresses;
    QList<QHostAddress> broadcasts;
    QStringList ipv4Addresses() const override { return addresses; }
    QList<QHostAddress> broadcastAddresses() const override { return broadcasts; }
};

} // namespace quenvar::test
