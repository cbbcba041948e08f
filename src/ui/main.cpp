// Quenvar Desktop: receives a phone's camera over the LAN and re-serves it as MJPEG for OBS Studio.
#include "ui/platform_services.h"
#include "ui/software_rasterizer.h"
#include "ui/ui_language.h"
#include "ui/window_priority.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(QuenvarPlugin)

int main(int argc, char *argv[])
{
    quenvar::limitSoftwareRasterizerThreads();
    QGuiApplication app(argc, argv);
    quenvar::drawInSoftwareWithoutGpu();
    QGuiApplication::setOrganizationName(QStringLiteral("Quenvar"));
    QGuiApplication::setApplicationName(QStringLiteral("Quenvar Desktop"));
    // The system's language picks the window's (Brazilian Portuguese, or English for every other),
    // before the window loads; a language chosen in the window replaces it once the settings are
    // read (AppState). Number and date forms do not follow the system's locale.
    quenvar::installUiTranslation(quenvar::systemUiLanguage());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/qt/qml/Quenvar/assets/branding/logo.png")));

    QTextStream out(stdout);
    quenvar::registerPlatformServices(quenvar::systemServices(), out);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QUrl url(QStringLiteral("qrc:/qt/qml/Quenvar/qml/Main.qml"));
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(url);
    for (QObject *root : engine.rootObjects())
        if (auto *window = qobject_cast<QQuickWindow *>(root)) quenvar::yieldWindowToCameraPath(window);
    return app.exec();
}
