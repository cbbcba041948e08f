#pragma once
// A preference store in memory whose open() waits until the test calls release() (when gated), to
// see what happens while start-up waits for it. It fails to open when told to.
#include "platform/preference_store.h"

#include <QCoro/QCoroSignal>
#include <QMap>
#include <QObject>
#include <QVariant>
#include <stdexcept>

namespace quenvar::test {

class GatedPreferenceStore : public QObject, public PreferenceStore {
    Q_OBJECT
public:
    QMap<QString, QVariant> values;
    bool gated = false;
    bool failOpen = false;

    QCoro::Task<> open() override
    {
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
    void setText(const QString &key, const QString &value) override { values[key] = value; }
    void setNumber(const QString &key, double value) override { values[key] = value; }
    void remove(const QString &key) override { values.remove(key); }

signals:
    void released();
};

} // namespace quenvar::test
