#include "platform/settings_preference_store.h"

#include <QDateTime>
#include <QFile>
#include <stdexcept>

namespace quenvar {

namespace {

std::unique_ptr<QSettings> openSettings()
{
    return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Quenvar"),
                                       QStringLiteral("Quenvar Desktop"));
}

} // namespace

QCoro::Task<> SettingsPreferenceStore::open()
{
    load();
    co_return;
}

void SettingsPreferenceStore::load()
{
    if (m_settings) return;
    auto settings = openSettings();
    const QSettings::Status status = settings->status();
    if (status == QSettings::NoError) {
        m_settings = std::move(settings);
        return;
    }
    // Unreadable: keep the file for the user under a name that says why, never delete it, and go
    // on with the defaults. (The registry on Windows has no file to move: that stays an error.)
    const QString path = settings->fileName();
    settings.reset(); // nothing was written through it, so nothing is written back
    const bool malformed = status == QSettings::FormatError;
    const QString keptAs = path + (malformed ? QStringLiteral(".formato-invalido-") : QStringLiteral(".ilegivel-")) +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!QFile::exists(path) || !QFile::rename(path, keptAs))
        throw std::runtime_error("configuracoes ilegiveis: " + path.toStdString());
    settings = openSettings();
    if (settings->status() != QSettings::NoError)
        throw std::runtime_error("configuracoes ilegiveis: " + path.toStdString());
    m_settings = std::move(settings);
    m_setAside = SetAsideStore{malformed ? QStringLiteral("formato invalido") : QStringLiteral("sem permissao de leitura"),
                               keptAs};
}

std::optional<QString> SettingsPreferenceStore::text(const QString &key) const
{
    if (!m_settings || !m_settings->contains(key)) return std::nullopt;
    return m_settings->value(key).toString();
}

std::optional<double> SettingsPreferenceStore::number(const QString &key) const
{
    if (!m_settings || !m_settings->contains(key)) return std::nullopt;
    bool ok = false;
    double v = m_settings->value(key).toDouble(&ok);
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
