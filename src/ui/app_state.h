#pragma once
// Root state of the window (QuenvarDesktopApp): the stored light/dark choice and the language choice,
// read before anything else is shown.
#include "platform/preference_store.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace quenvar {

class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(bool prefsLoaded READ prefsLoaded NOTIFY changed)
    // "system" (the system's language, as main() installed it), "pt_BR" or "en".
    Q_PROPERTY(QString uiLanguage READ uiLanguage NOTIFY changed)
public:
    explicit AppState(QObject *parent = nullptr);
    AppState(std::shared_ptr<PreferenceStore> prefs, QObject *parent = nullptr);

    QString themeMode() const { return _themeMode; } // "light" or "dark"
    bool prefsLoaded() const { return _prefsLoaded; }

    // Stores the choice, waits for the write, then switches.
    Q_INVOKABLE void setThemeMode(const QString &mode);

    QString uiLanguage() const { return _uiLanguage; }
    // Stores the choice and switches the window's texts to it at once ("system": the system's
    // language). Texts the app made earlier in the old language (log lines) keep it.
    Q_INVOKABLE void setUiLanguage(const QString &choice);

signals:
    void changed();

private:
    QCoro::Task<> _loadPrefs();
    QCoro::Task<> _setThemeMode(QString mode);
    QCoro::Task<> _setUiLanguage(QString choice);
    void _applyUiLanguage();

    std::shared_ptr<PreferenceStore> _prefs;
    QString _themeMode = QStringLiteral("dark");
    QString _uiLanguage = QStringLiteral("system");
    bool _prefsLoaded = false;
};

} // namespace quenvar
