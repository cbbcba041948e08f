#include "ui/app_state.h"

#include "ui/platform_services.h"

#include <QDebug>
#include <QPointer>

namespace quenvar {

namespace {
const QString kThemeKey = QStringLiteral("themeMode");
}

AppState::AppState(QObject *parent) : AppState(sharedPreferenceStore(), parent) {}

AppState::AppState(std::shared_ptr<PreferenceStore> prefs, QObject *parent)
    : QObject(parent), _prefs(std::move(prefs))
{
    _loadPrefs();
}

QCoro::Task<> AppState::_loadPrefs()
{
    QPointer<AppState> self(this);
    try {
        co_await _prefs->open();
    } catch (const std::exception &e) {
        // Without a store there is nothing to restore: open dark rather than stay blank.
        qWarning().noquote() << "themeMode: configuracoes indisponiveis:" << e.what();
    }
    if (!self) co_return;
    _themeMode = _prefs->text(kThemeKey) == QStringLiteral("light") ? QStringLiteral("light") : QStringLiteral("dark");
    _prefsLoaded = true;
    emit changed();
}

void AppState::setThemeMode(const QString &mode) { _setThemeMode(mode); }

QCoro::Task<> AppState::_setThemeMode(QString mode)
{
    QPointer<AppState> self(this);
    try {
        co_await _prefs->open();
    } catch (const std::exception &) {
        co_return; // the theme stays as it was
    }
    if (!self) co_return;
    const QString stored = mode == QLatin1String("light") ? QStringLiteral("light") : QStringLiteral("dark");
    _prefs->setText(kThemeKey, stored);
    _themeMode = stored;
    emit changed();
}

} // namespace quenvar
