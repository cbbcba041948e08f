// The application shell: the stored theme, and the home state's hold on the one controller.
#include "doubles/fixed_network_interfaces.h"
#include "doubles/gated_preference_store.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_secret_store.h"
#include "platform/process_runner.h"
#include "ui/app_state.h"
#include "ui/home_state.h"
#include "support/rooms.h"

#include <QtTest>

using namespace quenvar;
using namespace quenvar::test;

// Runs the application state and the home state against in-memory doubles. The theme tests share a
// preference store whose gate can hold back an answer, so each can look at the state before and
// after the store replies. The home test drives a real controller through its signals and counts
// what the home state passes on. Work that is put off needs the event loop, so checks that expect
// it poll or wait, while plain compares pin what has happened by the time a call returns.
class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void themeRestore_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("theme");
        QTest::newRow("nothing stored") << QVariant() << "dark";
        QTest::newRow("light") << QVariant("light") << "light";
        QTest::newRow("dark") << QVariant("dark") << "dark";
        // The match is case-sensitive: "Light" falls back to dark just as "sepia" does.
        QTest::newRow("capital Light") << QVariant("Light") << "dark";
        QTest::newRow("other text") << QVariant("sepia") << "dark";
    }
    void themeRestore()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, theme);
        auto prefs = std::make_shared<GatedPreferenceStore>();
        // The gate closes before AppState is built, because construction alone starts the load;
        // closed later, the unloaded state could be missed.
        prefs->gated = true;
        // An invalid QVariant leaves the key out altogether, which is the "nothing stored" row.
        if (stored.isValid()) prefs->values[QStringLiteral("themeMode")] = stored;
        AppState app(prefs);
        QVERIFY(!app.prefsLoaded()); // blank until the store answered
        prefs->release();
        QTRY_VERIFY(app.prefsLoaded());
        QCOMPARE(app.themeMode(), theme);
    }

    void themeStore()
    {
        auto prefs = std::make_shared<GatedPreferenceStore>();
        AppState app(prefs);
        QTRY_VERIFY(app.prefsLoaded());
        QCOMPARE(app.themeMode(), QStringLiteral("dark"));
        app.setThemeMode(QStringLiteral("light"));
        QCOMPARE(prefs->values.value(QStringLiteral("themeMode")).toString(), QStringLiteral("light"));
        QCOMPARE(app.themeMode(), QStringLiteral("light"));
        app.setThemeMode(QStringLiteral("dark"));
        QCOMPARE(prefs->values.value(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));

        AppState restarted(prefs);
        QTRY_VERIFY(restarted.prefsLoaded());
        QCOMPARE(restarted.themeMode(), QStringLiteral("dark"));
    }

    void themeWriteWaitsForTheStore()
    {
        auto prefs = std::make_shared<GatedPreferenceStore>();
        AppState app(prefs);
        QTRY_VERIFY(app.prefsLoaded());
        // Closed only after the load has finished, so the gate holds the write alone.
        prefs->gated = true;
        app.setThemeMode(QStringLiteral("light"));
        QCOMPARE(app.themeMode(), QStringLiteral("dark")); // the switch moves only once stored
        prefs->release();
        QTRY_COMPARE(app.themeMode(), QStringLiteral("light"));
    }

    void homeOwnsOneControllerAndCoalescesNotifications()
    {
        auto prefs = std::make_shared<GatedPreferenceStore>();
        auto *controller = new DesktopController(Platform{prefs, std::make_shared<MemorySecretStore>(),
                                                          std::make_shared<ManualClock>(),
                                                          std::make_shared<FixedNetworkInterfaces>(),
                                                          std::make_shared<QProcessRunner>()});
        // Declared outside the block because the lambdas capture them by reference and must not
        // outlive them.
        int refreshes = 0, frames = 0;
        {
            HomeState home(controller);
            connect(&home, &HomeState::refreshed, [&] { ++refreshes; });
            connect(&home, &HomeState::frameChanged, [&] { ++frames; });
            home.start();
            QVERIFY(controller->logs().value(0).endsWith(QStringLiteral("] init")));
            test::entriesChanged(*controller);
            test::entriesChanged(*controller);
            test::entriesChanged(*controller);
            QCOMPARE(refreshes, 0); // a refresh is scheduled, not run inside the notification
            QTRY_COMPARE(refreshes, 1);
            QCOMPARE(frames, 1); // a refresh re-reads the frame too
            // A change after the first refresh has run must schedule another, so merging does not
            // end with the first batch.
            test::entriesChanged(*controller);
            QTRY_COMPARE(refreshes, 2);

            // A new frame re-reads the frame alone, at once.
            emit controller->frameChanged();
            // One frame from each of the two refreshes plus this direct one: 1 + 1 + 1 = 3.
            QCOMPARE(frames, 3);
            // Gives a wrongly scheduled refresh time to run; without the wait the next compare
            // would pass regardless.
            QTest::qWait(20);
            QCOMPARE(refreshes, 2);

            home.shutdown();
            QVERIFY(controller->state().disposed);
            // The controller still emits after shutdown, so unchanged counts show that the home
            // state has stopped passing signals on.
            test::entriesChanged(*controller);
            emit controller->frameChanged();
            QTest::qWait(20);
            QCOMPARE(refreshes, 2);
            QCOMPARE(frames, 3);
        }
    }
};

QTEST_GUILESS_MAIN(ShellTest)
#include "shell_test.moc"
