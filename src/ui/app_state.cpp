#include "ui/app_state.h"

#include "ui/control_accessibility.h"
#include "ui/platform_services.h"
#include "ui/ui_language.h"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

namespace quenvar {

namespace {
const QString kThemeKey = QStringLiteral("themeMode");
const QString kLanguageKey = QStringLiteral("uiLanguage");

QString knownLanguageChoice(const QString &choice)
{
    if (choice == QLatin1String("pt_BR") || choice == QLatin1String("en")) return choice;
    return QStringLiteral("system");
}
} // namespace

AppState::AppState(QObject *parent) : AppState(sharedPreferenceStore(), parent) {}

AppState::AppState(std::shared_ptr<PreferenceStore> prefs, QObject *parent)
    : QObject(parent), _prefs(std::move(prefs))
{
    // Before the window's controls exist: they are reported with their disabled state.
    installControlAccessibility();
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
    _uiLanguage = knownLanguageChoice(_prefs->text(kLanguageKey).value_or(QString()));
    // "system" keeps what main() installed from the system's languages; a choice replaces it
    // before the home screen loads.
    if (_uiLanguage != QLatin1String("system")) _applyUiLanguage();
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

void AppState::setUiLanguage(const QString &choice) { _setUiLanguage(choice); }

QCoro::Task<> AppState::_setUiLanguage(QString choice)
{
    QPointer<AppState> self(this);
    choice = knownLanguageChoice(choice);
    try {
        co_await _prefs->open();
        if (!self) co_return;
        _prefs->setText(kLanguageKey, choice);
    } catch (const std::exception &) {
        if (!self) co_return; // not kept, but the window still switches for this run
    }
    if (choice == _uiLanguage) co_return;
    _uiLanguage = choice;
    _applyUiLanguage();
    emit changed();
}

void AppState::_applyUiLanguage()
{
    installUiTranslation(_uiLanguage == QLatin1String("system") ? systemUiLanguage() : _uiLanguage);
    // Every qsTr() of the window is evaluated again; the home screen reads its texts again on the
    // language change event.
    if (QQmlEngine *engine = qmlEngine(this)) engine->retranslate();
}

} // namespace quenvar
