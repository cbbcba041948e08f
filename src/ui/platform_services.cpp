/*
 * Treats the start-up steps as data: systemServices() returns named closures, and
 * registerPlatformServices() calls them and turns an exception into a warning line. The closures
 * for preferences and web addresses leave their results in HomeState::services(), so they have to
 * run before the window is loaded. sharedPreferenceStore() reads the same record and fills it when
 * it is empty.
 */
#include "ui/platform_services.h"

#include "platform/settings_preference_store.h"
#include "platform/process_runner.h"
#include "ui/home_state.h"
#include "ui/url_opener.h"

#include <QDir>
#include <QStandardPaths>
#include <stdexcept>

namespace quenvar {

int registerPlatformServices(const QList<ServiceRegistration> &services, QTextStream &out)
{
    int failed = 0;
    for (const ServiceRegistration &service : services) {
        QString error;
        try {
            service.registerService();
            continue;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("erro desconhecido");
        }
        // Reached only after a catch, since success continues with the next service.
        ++failed;
        out << "aviso: falha ao registrar " << service.name << ": " << error
            << "; o aplicativo pode nao funcionar como esperado" << Qt::endl;
    }
    return failed;
}

QList<ServiceRegistration> systemServices()
{
    return {
        {QStringLiteral("pasta de dados do aplicativo"),
         [] {
             const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
             if (dir.isEmpty()) throw std::runtime_error("nenhuma pasta de dados do usuario");
             // mkpath() also succeeds when the folder already exists. toStdString() gives UTF-8,
             // which the catch above reads back with fromUtf8().
             if (!QDir().mkpath(dir)) throw std::runtime_error(("nao foi possivel criar " + dir).toStdString());
         }},
        {QStringLiteral("preferencias do usuario"),
         [] {
             // Loaded now: an unreadable file is set aside here, and the controller reports it.
             auto store = std::make_shared<SettingsPreferenceStore>();
             // Registered before load(), so that if loading throws, sharedPreferenceStore() still
             // hands out this store instead of making a second one.
             HomeState::services().prefs = store;
             store->load();
         }},
        {QStringLiteral("abertura de enderecos web"),
         [] {
             HomeState::services().urlOpener = std::make_shared<DesktopUrlOpener>(std::make_shared<QProcessRunner>());
         }},
    };
}

std::shared_ptr<PreferenceStore> sharedPreferenceStore()
{
    // A reference, so a store made here stays in services() for the next caller.
    std::shared_ptr<PreferenceStore> &prefs = HomeState::services().prefs;
    if (!prefs) prefs = std::make_shared<SettingsPreferenceStore>();
    return prefs;
}

} // namespace quenvar
