/*
 * Keeps preferences as key/value pairs in a QSettings object that exists only once open() has
 * succeeded; until then reads return nullopt and writes and removals are silently dropped.
 */
#include "controller/settings_preference_store.h"

#include <stdexcept>

namespace quenvar {

QCoro::Task<> SettingsPreferenceStore::open()
{
    if (m_settings) co_return;
    auto settings = std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Quenvar"),
                                                QStringLiteral("Quenvar Desktop"));
    // Checked on the local object, so a failed open leaves m_settings null and a later open()
    // tries again.
    if (settings->status() != QSettings::NoError)
        throw std::runtime_error("configuracoes ilegiveis: " + settings->fileName().toStdString());
    m_settings = std::move(settings);
    co_return;
}

std::optional<QString> SettingsPreferenceStore::text(const QString &key) const
{
    // Tests for the key rather than its value: a stored empty text comes back as an empty string,
    // not nullopt.
    if (!m_settings || !m_settings->contains(key)) return std::nullopt;
    return m_settings->value(key).toString();
}

std::optional<double> SettingsPreferenceStore::number(const QString &key) const
{
    if (!m_settings || !m_settings->contains(key)) return std::nullopt;
    bool ok = false;
    double v = m_settings->value(key).toDouble(&ok);
    // A stored "abc" fails to convert and gives nullopt, like an absent key, instead of a
    // misleading 0.
    return ok ? std::optional<double>(v) : std::nullopt;
}

void SettingsPreferenceStore::setText(const QString &key, const QString &value)
{
    if (m_settings) m_settings->setValue(key, value);
}

void SettingsPreferenceStore::setNumber(const QString &key, double value)
{
    if (m_settings) m_settings->setValue(key, value);
}

void SettingsPreferenceStore::remove(const QString &key)
{
    if (m_settings) m_settings->remove(key);
}

} // namespace quenvar
