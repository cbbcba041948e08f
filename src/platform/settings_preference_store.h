#pragma once
#include "platform/preference_store.h"

#include <QSettings>
#include <memory>

namespace quenvar {

// QSettings in the user's scope (registry on Windows, ~/.config on Linux). QSettings writes back in
// the background by itself; sync() runs when the object goes away. One instance serves the whole
// run: the window's theme and the controller read the same loaded values.
class SettingsPreferenceStore final : public PreferenceStore {
public:
    QCoro::Task<> open() override;
    // What open() does, without waiting: the first call loads, later calls do nothing. A settings
    // file that cannot be read (malformed, or not readable) is renamed with a suffix that says why
    // and the store starts empty; throws std::runtime_error when even that fails.
    void load();
    std::optional<SetAsideStore> setAside() const override { return m_setAside; }
    std::optional<QString> text(const QString &key) const override;
    std::optional<double> number(const QString &key) const override;
    void setText(const QString &key, const QString &value) override;
    void setNumber(const QString &key, double value) override;
    void remove(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
    std::optional<SetAsideStore> m_setAside;
};

} // namespace quenvar
