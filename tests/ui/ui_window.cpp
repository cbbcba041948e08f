/*
 * Loads the real QML window on test doubles and drives it with synthetic mouse clicks, finding
 * items by walking the visual tree. The two prepare functions run first, one on each side of
 * creating the application object. The constructor then fills the shared HomeServices before the
 * engine loads, and the destructor empties them again, so one UiWindow lives at a time. Clicks,
 * resizes and scrolls end in settle(), so the next lookup sees a scene that has had time to be
 * laid out and drawn.
 */
#include "ui_window.h"

#include "ui_graphics_driver.h"

#include "ui/software_rasterizer.h"
#include "ui/window_priority.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(QuenvarPlugin)

namespace quenvar::test {

void prepareUiTestProcess()
{
    // Static, so the folder lasts until the process exits. The variable must be set before the
    // first QSettings is used, or the user's own settings would be read and written.
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    limitSoftwareRasterizerThreads(); // as the app does: the window tests and benchmarks draw like it
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

void prepareUiTestApplication()
{
    drawInSoftwareWithoutGpu(); // as the app does
    QGuiApplication::setOrganizationName(QStringLiteral("Quenvar"));
    QGuiApplication::setApplicationName(QStringLiteral("Quenvar Desktop"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

UiWindow::UiWindow(QSize size, const QString &storedTheme, std::function<void(ControllerDoubles &)> prepare,
                   std::function<Platform(ControllerDoubles &)> makePlatform, std::shared_ptr<UrlOpener> urlOpener)
{
    {
        // User scope and these two names match what prepareUiTestApplication() sets, so a default
        // QSettings finds the same file. The block closes before the QML loads, which writes the
        // value out first.
        QSettings settings(QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Quenvar Desktop"));
        // Windows of one process share the settings folder, so a null theme has to remove what an
        // earlier window stored. An empty but non-null string is stored as it is.
        if (storedTheme.isNull())
            settings.remove(QStringLiteral("themeMode"));
        else
            settings.setValue(QStringLiteral("themeMode"), storedTheme);
    }
    if (prepare) prepare(doubles);
    HomeServices &services = HomeState::services();
    // Captures `this` to reach the doubles, so it must not be called after this object is gone.
    services.makeController = [this, makePlatform] {
        return new DesktopController(makePlatform ? makePlatform(doubles) : doubles.platform(), doubles.options());
    };
    services.clipboard = clipboard;
    services.urlOpener = urlOpener ? urlOpener : opener;

    _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    _engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Quenvar/qml/Main.qml")));
    // Each early return leaves _home null. Callers must check loaded() before controller(), which
    // dereferences it.
    if (_engine.rootObjects().isEmpty()) return;
    _window = qobject_cast<QQuickWindow *>(_engine.rootObjects().first());
    if (!_window) return;
    yieldWindowToCameraPath(_window); // as the app does
    _window->resize(size);
    _window->setPosition(0, 0);
    if (!QTest::qWaitForWindowExposed(_window)) return;
    keepGraphicsDriverLoaded();
    (void)QTest::qWaitFor([this] { return item(QStringLiteral("homeScreen")) != nullptr; }, 5000);
    _homeScreen = item(QStringLiteral("homeScreen"));
    if (_homeScreen) _home = _homeScreen->property("home").value<HomeState *>();
    settle();
}

UiWindow::~UiWindow()
{
    // A failed check shows what the controller went through.
    if (QTest::currentTestFailed() && _home)
        for (const QString &line : controller()->logs()) qInfo().noquote() << "controller:" << line;
    // Drops the factory that holds `this`. Members are destroyed in reverse order, so _engine,
    // declared after the doubles, goes while they still exist.
    HomeState::services() = HomeServices{};
    if (_window) _window->close();
    // The engine deletes the window, the home screen and with it the controller.
}

void UiWindow::resize(int width, int height)
{
    _window->resize(width, height < 0 ? _window->height() : height);
    (void)QTest::qWaitFor([&] { return _window->width() == width; }, 2000);
    settle();
}

void UiWindow::settle()
{
    QCoreApplication::processEvents();
    // The spy is created before update() so that it can't miss the swap. Without a new frame the
    // wait ends after a second and reports nothing.
    QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
    _window->update();
    swapped.wait(1000);
    QCoreApplication::processEvents();
}

QImage UiWindow::grab()
{
    settle();
    return _window->grabWindow();
}

QList<QQuickItem *> UiWindow::allItems() const { return itemsBelow(_window->contentItem()); }

// Breadth first, root included: a root with children A and B, where A holds C, gives root, A, B,
// C. Lookups that take the first match therefore get the shallowest one.
QList<QQuickItem *> UiWindow::itemsBelow(QQuickItem *root)
{
    QList<QQuickItem *> out;
    QList<QQuickItem *> todo{root};
    while (!todo.isEmpty()) {
        QQuickItem *i = todo.takeFirst();
        out.append(i);
        todo.append(i->childItems());
    }
    return out;
}

QQuickItem *UiWindow::itemIn(QQuickItem *root, const QString &objectName)
{
    for (QQuickItem *i : itemsBelow(root))
        if (i->objectName() == objectName) return i;
    return nullptr;
}

QQuickItem *UiWindow::itemWithTextIn(QQuickItem *root, const QString &text)
{
    // An item without a text property reads as an empty string, so searching for empty text would
    // match it.
    for (QQuickItem *i : itemsBelow(root))
        if (reallyVisible(i) && i->property("text").toString() == text) return i;
    return nullptr;
}

QQuickItem *UiWindow::card(const QString &deviceId) const
{
    for (QQuickItem *i : items(QStringLiteral("deviceCard")))
        if (i->property("deviceId").toString() == deviceId) return i;
    return nullptr;
}

QList<QQuickItem *> UiWindow::items(const QString &objectName) const
{
    QList<QQuickItem *> out;
    for (QQuickItem *i : allItems())
        if (i->objectName() == objectName) out.append(i);
    return out;
}

QQuickItem *UiWindow::item(const QString &objectName) const
{
    const auto found = items(objectName);
    return found.isEmpty() ? nullptr : found.first();
}

QObject *UiWindow::object(const QString &objectName) const
{
    // Searches QObject children rather than visual ones, so it also reaches a dialog or page that
    // is closed.
    return _homeScreen ? _homeScreen->findChild<QObject *>(objectName) : nullptr;
}

bool UiWindow::reallyVisible(const QQuickItem *item)
{
    // Opacity is not inherited in opacity(), so a parent at 0 hides an item that itself reads 1.
    // Clipping and scroll position are not considered.
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() == 0) return false;
    return true;
}

QQuickItem *UiWindow::itemWithText(const QString &text) const
{
    for (QQuickItem *i : allItems())
        if (reallyVisible(i) && i->property("text").toString() == text) return i;
    return nullptr;
}

void UiWindow::ensureOnScreen(QQuickItem *target)
{
    QQuickItem *flick = item(QStringLiteral("rightSide"));
    if (!flick || !flick->isAncestorOf(target)) return;
    auto *content = flick->property("contentItem").value<QQuickItem *>();
    const QPointF top = target->mapToItem(content, QPointF(0, 0));
    const qreal y = flick->property("contentY").toReal();
    if (top.y() < y || top.y() + target->height() > y + flick->height()) {
        const qreal maxY = qMax(0.0, flick->property("contentHeight").toReal() - flick->height());
        // Keeps 16 pixels above the item but stays within the scroll range. With a view 600 high,
        // content 1000 high and an item at 700, 684 is cut to 400.
        flick->setProperty("contentY", qBound(0.0, top.y() - 16, maxY));
        settle();
    }
}

void UiWindow::click(QQuickItem *target, Qt::MouseButton button)
{
    ensureOnScreen(target);
    // Computed after scrolling, since that moves the item in the scene.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(_window, button, Qt::NoModifier, centre.toPoint());
    settle();
}

void UiWindow::clickAt(QPointF scenePos)
{
    QTest::mouseClick(_window, Qt::LeftButton, Qt::NoModifier, scenePos.toPoint());
    settle();
}

} // namespace quenvar::test
