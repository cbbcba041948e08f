#pragma once
// A preference store in memory. Tests read `values` to see what was written.
#include "platform/preference_store.h"

#include <QHash>
#include <QVariant>
#include <stdexcept>

namespace quenvar::test {

class MemoryPreferenceStore final : public PreferenceStore {
public:
    QHash<QString, QVariant> values;
    bool failOpen = false; // open() throws, as a store that cannot be read
    int openCount = 0;

    QCoro::Task<> open() override
    {
        ++openCount;
        if (failOpen) throw std::runtime_error("preference store unreadable");
        co_return;
    }
    std::optional<QString> text(const QString &key) const override
    {
        if (!values.contains(key)) return std::nullopt;
        return values.value(key).toString();
    }
    std::optional<double> number(const QString &key) const override
    {
        if (!values.contains(key)) return std::nullopt;
        bool ok = false;
        const double v = values.value(key).toDouble(&ok);
        return ok ? std::optional<double>(v) : std::nullopt;
    }
    void setText(const QString &key, const QString &value) override { values.insert(key, value); }
    void setNumber(const QString &key, double value) override { values.insert(key, value); }
    void remove(const QString &key) override { values.remove(key); }
};

} // namespace quenvar::test
