#pragma once
// The real window (Main.qml) on doubles, shown on the xcb platform under Xvfb: the controller is
// built on the test's doubles, the clipboard records, the URL opener is a fake, and the theme lives
// in a settings file of a temporary folder.
#include "ui_doubles.h"

#include "ui/home_state.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

namespace quenvar::test {

// Once per process, before the application object: settings in a temporary folder, Material.
void prepareUiTestProcess();
// Once the application object exists.
void prepareUiTestApplication();

class UiWindow {
public:
    // `storedTheme` null: no stored theme.
    // `makePlatform`: the controller's platform; by default the doubles' one.
    // `urlOpener`: the home screen's; by default the fake `opener`.
    explicit UiWindow(QSize size = QSize(1280, 900), const QString &storedTheme = QString(),
                      std::function<void(ControllerDoubles &)> prepare = {},
                      std::function<Platform(ControllerDoubles &)> makePlatform = {},
                      std::shared_ptr<UrlOpener> urlOpener = {});
    ~UiWindow();
    UiWindow(const UiWindow &) = delete;
    UiWindow &operator=(const UiWindow &) = delete;

    ControllerDoubles doubles;
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();

    bool loaded() const { return _home != nullptr; }
    QQuickWindow *window() const { return _window; }
    QQuickItem *homeScreen() const { return _homeScreen; }
    HomeState *home() const { return _home; }
    DesktopController *controller() const { return _home->controller(); }

    void resize(int width, int height = -1);
    // Waits until the window has drawn what it has now (layout, polish, a frame).
    void settle();
    QImage grab();

    // Items by objectName, in the whole scene (dialogs and pages included while they are open).
    QQuickItem *item(const QString &objectName) const;
    QList<QQuickItem *> items(const QString &objectName) const;
    // A non-visual object of the home screen (dialogs, pages) by objectName.
    QObject *object(const QString &objectName) const;
    // A visible item whose text property is exactly `text`.
    QQuickItem *itemWithText(const QString &text) const;
    QList<QQuickItem *> allItems() const;
    // The same, below `root` only.
    static QList<QQuickItem *> itemsBelow(QQuickItem *root);
    static QQuickItem *itemIn(QQuickItem *root, const QString &objectName);
    static QQuickItem *itemWithTextIn(QQuickItem *root, const QString &text);
    // The card of a device, by its id.
    QQuickItem *card(const QString &deviceId) const;
    static bool reallyVisible(const QQuickItem *item);

    // Scrolls the right-hand column so the item is on screen, then clicks its centre.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    void clickAt(QPointF scenePos);
    void ensureOnScreen(QQuickItem *item);

private:
    QQmlApplicationEngine _engine;
    QQuickWindow *_window = nullptr;
    QQuickItem *_homeScreen = nullptr;
    HomeState *_home = nullptr;
};

} // namespace quenvar::test
