#pragma once
#include "controller/preference_store.h"

#include <QSettings>
#include <memory>

namespace quenvar {

// QSettings in the user's scope (registry on Windows, ~/.config on Linux). QSettings writes back in
// the background by itself; sync() runs when the object goes away.
class SettingsPreferenceStore final : public PreferenceStore {
public:
    QCoro::Task<> open() override;
    std::optional<QString> text(const QString &key) const override;
    std::optional<double> number(const QString &key) const override;
    void setText(const QString &key, const QString &value) override;
    void setNumber(const QString &key, double value) override;
    void remove(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace quenvar
