#pragma once
// Root state of the window (QuenvarDesktopApp): the stored light/dark choice, read before anything
// else is shown.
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
public:
    explicit AppState(QObject *parent = nullptr);
    AppState(std::shared_ptr<PreferenceStore> prefs, QObject *parent = nullptr);

    QString themeMode() const { return _themeMode; } // "light" or "dark"
    bool prefsLoaded() const { return _prefsLoaded; }

    // Stores the choice, waits for the write, then switches.
    Q_INVOKABLE void setThemeMode(const QString &mode);

signals:
    void changed();

private:
    QCoro::Task<> _loadPrefs();
    QCoro::Task<> _setThemeMode(QString mode);

    std::shared_ptr<PreferenceStore> _prefs;
    QString _themeMode = QStringLiteral("dark");
    bool _prefsLoaded = false;
};

} // namespace quenvar
