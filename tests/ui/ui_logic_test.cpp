// The home screen's logic without a window: device rows, OBS guide values, status texts, copying,
// opening the site, coalesced refreshes and the start-up registration of platform services.
#include "ui_doubles.h"

#include "ui/device_list_model.h"
#include "ui/ui_palette.h"
#include "ui/home_state.h"
#include "ui/obs_guide.h"
#include "ui/platform_services.h"
#include "ui/software_rasterizer.h"
#include "ui/ui_language.h"
#include "platform/process_runner.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <algorithm>

using namespace quenvar;
using namespace quenvar::test;

// Checks what the home screen would show and do, with no window: cards and guide rows are built as
// plain data, and a screen state runs on test doubles for the network, settings, clipboard and
// browser. Pure functions are compared directly. Work that finishes later is awaited through the
// event loop with QTRY macros, and a message that must not come is given a short wait first. Some
// cases change state shared by the whole process, the installed translation and the environment,
// and put it back through scope guards so that the order of the cases does not matter.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(quenvar::DeviceStatus)
Q_DECLARE_METATYPE(quenvar::DeviceEntry::Pairing)

namespace {

// A card's record as the device set would hold it.
std::shared_ptr<DeviceEntry> entry(const QString &id, const QString &name = QStringLiteral("Pixel"))
{
    // Later expectations rest on these values: the translation case reads 1280x720 and the ready
    // status from here. Each call returns a new record, so a change to one does not show in
    // another with the same id. Tests may change a record after handing it to a model and then
    // sync again.
    auto e = std::make_shared<DeviceEntry>();
    e->info.deviceId = id;
    e->info.name = name;
    e->info.ip = QStringLiteral("192.168.0.20");
    e->info.controlPort = 8855;
    e->info.status = DeviceStatus::ready;
    e->info.profile = StreamProfile{1280, 720, 30, 4000};
    return e;
}

QStringList ids(const DeviceListModel &model)
{
    // Reads through the model's public data() in row order, so a comparison with a list checks
    // both which devices are there and where they stand.
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.data(model.index(i), DeviceListModel::DeviceIdRole).toString();
    return out;
}

// The HomeState of a test: a controller on doubles, a recording clipboard and a fake URL opener.
struct Home {
    // Members are destroyed in reverse order, so the state, declared last, goes first, while the
    // doubles its controller was built on still exist. Keep the state below them.
    ControllerDoubles doubles;
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<FakeUrlOpener> opener = std::make_shared<FakeUrlOpener>();
    std::unique_ptr<HomeState> state;

    // Takes the clipboard and opener pointers as they are now. A test that swaps either pointer
    // must do so before this runs; flags on the doubles themselves can still be changed later.
    void make()
    {
        // The controller is passed on as a raw pointer and nothing in these tests deletes it.
        auto *controller = new DesktopController(doubles.platform(), doubles.options());
        state = std::make_unique<HomeState>(controller, clipboard, opener);
    }
    // Builds the state if the test has not done so. Doubles that start-up reads, such as addresses
    // and stored settings, have to be filled in before this call.
    void start()
    {
        if (!state) make();
        state->start();
    }
};

} // namespace

// Qt Test runs each private slot as a test. Where a slot of the same name ending in _data exists,
// it runs first and the test is repeated for every row it adds, with a fresh set of local objects
// each time. QFETCH and QTEST find a column by its name, and the type must match the declared one.
class UiLogicTest : public QObject {
    Q_OBJECT

private slots:
    // ---- device cards --------------------------------------------------------------------

    void cardTexts_data()
    {
        // Rows are streamed in the order of these columns. The optionals and enums are spelled out
        // in full in the rows because Qt Test compares the type of each streamed value with its
        // column and does not convert between them.
        QTest::addColumn<std::optional<qint64>>("latency");
        QTest::addColumn<std::optional<double>>("battery");
        QTest::addColumn<DeviceEntry::Pairing>("pairing");
        QTest::addColumn<DeviceStatus>("status");
        QTest::addColumn<QString>("latencyText");
        QTest::addColumn<QString>("batteryText");
        QTest::addColumn<QString>("pairedText");
        QTest::addColumn<QString>("statusText");

        using Pairing = DeviceEntry::Pairing;
        QTest::newRow("nothing measured") << std::optional<qint64>() << std::optional<double>() << Pairing::none
                                          << DeviceStatus::ready << "Latencia: - ms" << "Bateria: -%"
                                          << "Pareado: nao" << "Status: ready";
        // Battery is shown as a whole percentage rounded to the nearest: 87.6 gives 88, 87.4 in
        // the next row gives 87, and 99.5 in the last gives 100.
        QTest::newRow("rounded up") << std::optional<qint64>(42) << std::optional<double>(87.6) << Pairing::accepted
                                    << DeviceStatus::streaming << "Latencia: 42 ms" << "Bateria: 88%"
                                    << "Pareado: sim" << "Status: streaming";
        // A latency of 0 is a measurement and reads "0 ms"; the dash is kept for an optional with
        // no value.
        QTest::newRow("rounded down") << std::optional<qint64>(0) << std::optional<double>(87.4) << Pairing::checking
                                      << DeviceStatus::idle << "Latencia: 0 ms" << "Bateria: 87%"
                                      << "Pareado: verificando token..." << "Status: idle";
        // A large latency is written without a thousands separator.
        QTest::newRow("half and large") << std::optional<qint64>(1234567) << std::optional<double>(99.5) << Pairing::refused
                                        << DeviceStatus::offline << "Latencia: 1234567 ms" << "Bateria: 100%"
                                        << "Pareado: token recusado" << "Status: offline";
    }

    void cardTexts()
    {
        QFETCH(std::optional<qint64>, latency);
        QFETCH(std::optional<double>, battery);
        QFETCH(DeviceEntry::Pairing, pairing);
        QFETCH(DeviceStatus, status);

        auto e = entry(QStringLiteral("dev-1"), QStringLiteral("Galaxy S23"));
        e->latencyMs = latency;
        e->info.battery = battery;
        // What the phone announces of itself does not count: only what it did with the token.
        e->info.paired = pairing != DeviceEntry::Pairing::accepted;
        // In the accepted row the phone's own flag is false and the card must still say "Pareado:
        // sim"; in the other three rows the flag is true and the card must not.
        e->pairing = pairing;
        e->info.status = status;
        e->info.profile = StreamProfile{1920, 1080, 60, 8000};
        // No active id is passed, so these texts do not depend on the device being the chosen one.
        const auto card = DeviceListModel::cardFor(*e, std::nullopt);

        QCOMPARE(card.name, QStringLiteral("Galaxy S23"));
        QCOMPARE(card.idText, QStringLiteral("ID: dev-1"));
        QCOMPARE(card.ipText, QStringLiteral("IP: 192.168.0.20:8855"));
        QCOMPARE(card.resolutionText, QStringLiteral("Resolucao: 1920x1080"));
        QCOMPARE(card.fpsText, QStringLiteral("FPS: 60"));
        // QTEST compares with the column of that name in the current row, so the expected texts
        // need no QFETCH.
        QTEST(card.latencyText, "latencyText");
        QTEST(card.batteryText, "batteryText");
        QTEST(card.pairedText, "pairedText");
        QTEST(card.statusText, "statusText");
        QVERIFY(card.rivalText.isEmpty());
        // Another host claims the id: the card says so until the registry forgets the claim.
        e->rivalSeen = TimePoint{};
        QCOMPARE(DeviceListModel::cardFor(*e, std::nullopt).rivalText, QStringLiteral("dois enderecos anunciam este ID"));
        // There is no claimed address to go to yet, so the card reports the conflict but offers no
        // connection.
        QVERIFY(!DeviceListModel::cardFor(*e, std::nullopt).canConnectAtClaim);
        // A pinned phone names the claim and its own address, and offers "Conectar la".
        e->pinned = true;
        // The rival mark set above is still there, so this also checks that the text with both
        // addresses replaces the general one. The claimed address comes first and the known one
        // follows in brackets, both without the port.
        e->claim = DeviceEntry::Claim{QStringLiteral("192.168.0.23"), 8855};
        const auto claimed = DeviceListModel::cardFor(*e, std::nullopt);
        QCOMPARE(claimed.rivalText, QStringLiteral("apareceu em 192.168.0.23 (antes 192.168.0.20)"));
        QVERIFY(claimed.canConnectAtClaim);
    }

    // Without an open channel: "Desconectado", or "Reconectando" while the app brings the channel
    // back (the flag the registry sets), streaming or not. (The open channel's marks are shown in
    // the window test, on a real channel.)
    void connectionMarkWithoutAnOpenChannel_data()
    {
        // All four combinations of the two flags are listed. The mark changes with the first and
        // stays the same when only the second changes.
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<QString>("mark");
        QTest::newRow("not connected") << false << false << "Desconectado";
        QTest::newRow("not connected, streaming runs") << false << true << "Desconectado";
        QTest::newRow("resuming") << true << false << "Reconectando";
        QTest::newRow("resuming while streaming") << true << true << "Reconectando";
    }
    void connectionMarkWithoutAnOpenChannel()
    {
        QFETCH(bool, resuming);
        QFETCH(bool, streaming);
        const auto e = entry(QStringLiteral("a"));
        e->resuming = resuming;
        // The record's own id is passed as the active one, so the streaming flag applies to this
        // very card and still must not alter the mark.
        const auto card = DeviceListModel::cardFor(*e, QStringLiteral("a"), streaming);
        QTEST(card.mark, "mark");
        QVERIFY(card.reconnecting == resuming);
        // The kind is the key by which the mark's colour is chosen, so it may not be empty even
        // when nothing is connected.
        QVERIFY(!card.markKind.isEmpty());
    }

    // Every text colour of the window's own choosing reads at 4.5:1 or better on each surface it is
    // drawn on, in both themes.
    void textContrast()
    {
        // Nine text colours on two surfaces in two themes make 36 pairs, each measured by itself.
        for (bool dark : {false, true}) {
            const QColor surfaces[] = {UiPalette::windowBackground(dark), UiPalette::cardBackground(dark)};
            QList<std::pair<QString, QColor>> texts{{"secondary", UiPalette::secondaryText(dark)},
                                                    {"error", UiPalette::errorText(dark)},
                                                    {"notice", UiPalette::noticeText(dark)},
                                                    {"good", UiPalette::goodText(dark)}};
            // These keys are written out by hand. A new kind of mark has to be added here too, or
            // its colour goes unmeasured.
            for (const char *kind : {"disconnected", "connecting", "connected", "streaming", "reconnecting"})
                texts.append({QString::fromLatin1(kind), UiPalette::markText(QString::fromLatin1(kind), dark)});
            for (const auto &[name, colour] : texts)
                for (const QColor &surface : surfaces) {
                    const double ratio = UiPalette::contrast(colour, surface);
                    // The message names theme, text, surface and ratio, since one assertion serves
                    // all pairs and a bare failure would not tell which colour to change. The
                    // three strings go into one arg() call, so a percent sign inside a name cannot
                    // be taken for a placeholder.
                    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2 on %3: %4:1")
                                                          .arg(dark ? "dark" : "light", name, surface.name())
                                                          .arg(ratio, 0, 'f', 2)));
                }
        }
        // The measure itself: black on white is 21:1, a colour on itself 1:1.
        QCOMPARE(UiPalette::contrast(Qt::black, Qt::white), 21.0);
        // QCOMPARE allows doubles a tiny relative difference, so rounding inside the calculation
        // does not fail these two exact-looking values.
        QCOMPARE(UiPalette::contrast(QColor(0x607D8B), QColor(0x607D8B)), 1.0);
    }

    // The flag is worked out for each card from the id passed in and is not stored in the record:
    // the same record is active with "a" and inactive with no id.
    void activeFlagFollowsTheActiveId()
    {
        const auto a = entry(QStringLiteral("a")), b = entry(QStringLiteral("b"));
        QVERIFY(DeviceListModel::cardFor(*a, QStringLiteral("a")).isActive);
        QVERIFY(!DeviceListModel::cardFor(*b, QStringLiteral("a")).isActive);
        QVERIFY(!DeviceListModel::cardFor(*a, std::nullopt).isActive);
        // Ids compare by exact text.
        QVERIFY(!DeviceListModel::cardFor(*a, QStringLiteral("A")).isActive);
    }

    // Refreshes change rows one by one and never reset the model, so cards and typed tokens stay.
    void refreshesKeepRows()
    {
        DeviceListModel model;
        // The tester listens to the model's signals and checks after each change that row counts,
        // indexes and parents agree. In this mode a broken rule fails the test, so every sync
        // below is also checked for well-formed signals.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QHash<QString, QString> stored{{QStringLiteral("a"), QStringLiteral("tok-a")}};
        // Holds the table by reference, so a token inserted later in the test is what the next
        // sync sees.
        const auto token = [&stored](const QString &id) { return stored.value(id); };

        auto a = entry(QStringLiteral("a")), b = entry(QStringLiteral("b")), c = entry(QStringLiteral("c"));
        // Both rows are new, so each takes its token from the lookup: a gets "tok-a" and b, which
        // has none stored, gets an empty text.
        model.sync({a, b}, std::nullopt, token);
        QCOMPARE(ids(model), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(model.token(QStringLiteral("a")), QStringLiteral("tok-a"));
        QCOMPARE(model.token(QStringLiteral("b")), QString());

        // The user types into b's card; then a refresh with nothing new touches nothing.
        model.setTypedToken(QStringLiteral("b"), QStringLiteral("12"));
        // Forgets the two insertions and whatever the typing signalled, so the counts below belong
        // to the next sync alone.
        changed.clear();
        inserted.clear();
        model.sync({a, b}, std::nullopt, token);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(inserted.size(), 0);

        // a changes, c arrives, the stored token of b changes under the field: b keeps "12".
        a->latencyMs = 17;
        stored.insert(QStringLiteral("b"), QStringLiteral("other"));
        // Three things change at once: a's latency, the list and the active id. No row was active
        // before, so moving the id to c touches no old row, and c arrives already marked.
        model.sync({a, b, c}, QStringLiteral("c"), token);
        QCOMPARE(ids(model), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(inserted.size(), 1);
        // The arguments of rowsInserted are parent, first and last, so argument 1 is the first new
        // row: c at index 2, after a and b.
        QCOMPARE(inserted.first().at(1).toInt(), 2);
        // One signal, for row 0. The new stored token for b must not count as a change of b's row,
        // because the field keeps what the user typed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 0);
        QCOMPARE(model.data(model.index(0), DeviceListModel::LatencyTextRole).toString(),
                 QStringLiteral("Latencia: 17 ms"));
        QCOMPARE(model.data(model.index(2), DeviceListModel::IsActiveRole).toBool(), true);
        QCOMPARE(model.token(QStringLiteral("b")), QStringLiteral("12"));

        // b leaves: one row removed, the others keep their place and tokens.
        model.sync({a, c}, QStringLiteral("c"), token);
        // This spy was never cleared, so it also proves that none of the earlier syncs removed a
        // row. The row removed is index 1, where b stood.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 1);
        QCOMPARE(ids(model), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));

        // b comes back: a fresh row at the end, filled from the stored token, not the typed one.
        model.sync({a, c, b}, QStringLiteral("c"), token);
        QCOMPARE(ids(model), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
        // The typed "12" went away with the old row. A returning device is treated as new and asks
        // the lookup again, which now answers "other".
        QCOMPARE(model.token(QStringLiteral("b")), QStringLiteral("other"));

        // Any other order, several removals at once, a repeated id: still row by row.
        auto d = entry(QStringLiteral("d"));
        // From a, c, b to b, d, a, b: c leaves, d is new, b moves to the front and its second
        // mention is dropped, so three rows remain. Each id owns at most one row; otherwise
        // looking up a token by id would be ambiguous.
        model.sync({b, d, a, b}, std::nullopt, token);
        QCOMPARE(ids(model), (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a")}));
        model.sync({}, std::nullopt, token);
        QCOMPARE(model.rowCount(), 0);
        // Counts over the whole test, including the step to an empty list. A reset would make a
        // view rebuild its cards and lose the text being typed.
        QCOMPARE(resets.size(), 0);
    }

    // ---- OBS guide -----------------------------------------------------------------------

    void obsGuide_data()
    {
        QTest::addColumn<bool>("withActive");
        QTest::addColumn<QStringList>("sizes"); // Largura, Altura, FPS personalizada
        // With no active device the guide still gives usable numbers, 1280 by 720 at 30, instead
        // of blanks.
        QTest::newRow("no active device") << false << QStringList{"1280", "720", "30"};
        QTest::newRow("1920x1080 at 60") << true << QStringList{"1920", "1080", "60"};
    }

    void obsGuide()
    {
        QFETCH(bool, withActive);
        QFETCH(QStringList, sizes);
        auto active = entry(QStringLiteral("a"));
        active->info.profile = StreamProfile{1920, 1080, 60, 8000};
        const QString url = QStringLiteral("http://127.0.0.1:8090/stream.mjpg");
        // The record exists in both rows of the table; passing a null pointer is what stands for
        // having no active device.
        const auto rows = obsGuideFields(withActive ? active.get() : nullptr, url);

        QStringList labels, values;
        for (const auto &r : rows) {
            labels << r.label;
            values << r.value;
        }
        // Labels are compared as a whole list, so a missing, extra or moved row fails. The copy
        // check further down relies on this order.
        QCOMPARE(labels, (QStringList{"Fonte", "Arquivo local", "URL", "Largura", "Altura",
                                      "Controlar audio via OBS", "Usar taxa de quadros personalizada",
                                      "FPS personalizada", "CSS personalizado", "Desativar fonte quando invisivel",
                                      "Atualizar o navegador quando a cena se tornar ativa",
                                      "Permissoes da pagina"}));
        QCOMPARE(values, (QStringList{"Navegador", "Desmarcado", url, sizes[0], sizes[1], "Desmarcado", "Marcado",
                                      sizes[2],
                                      "body { background-color: rgba(0, 0, 0, 0); margin: 0px auto; overflow: hidden; }",
                                      "Desmarcado", "Marcado", "Acesso de leitura as informacoes de status do OBS"}));
        // Only the URL and CSS rows can be selected and copied.
        for (int i = 0; i < rows.size(); ++i) {
            // Counted from 0 in the label list, 2 is "URL" and 8 is "CSS personalizado". A row
            // inserted above either one shifts these numbers.
            const bool copyable = i == 2 || i == 8;
            QCOMPARE(rows[i].selectable, copyable);
            QCOMPARE(rows[i].copy, i == 2 ? ObsCopy::url : i == 8 ? ObsCopy::css : ObsCopy::none);
        }
    }

    // ---- home state ----------------------------------------------------------------------

    void textsWithoutActiveDevice()
    {
        Home home;
        home.doubles.network->addresses = {QStringLiteral("192.168.0.10"), QStringLiteral("10.0.0.2")};
        home.start();
        // The addresses are waited for because they need not be there when start() returns. Once
        // the line has text, the remaining values are read without waiting.
        QTRY_VERIFY(!home.state->localIpsText().isEmpty());
        HomeState &s = *home.state;
        QCOMPARE(s.activeHeader(), QStringLiteral("Nenhum dispositivo ativo"));
        QCOMPARE((QStringList{s.latencyChipValue(), s.statusChipValue(), s.resolutionChipValue(), s.fpsChipValue()}),
                 (QStringList{"n/a", "n/a", "n/a", "n/a"}));
        QCOMPARE(s.localIpsText(), QStringLiteral("IPs locais: 192.168.0.10, 10.0.0.2"));
        // OBS gets the form Chromium draws at once; the plain address stays the controller's previewUrl.
        const QString server = QStringLiteral("http://127.0.0.1:%1/stream.mjpg").arg(home.doubles.previewPort);
        // The port is the one the doubles assigned, so the test does not depend on a fixed port
        // being free.
        QCOMPARE(s.obsUrl(), server + QStringLiteral("?advance_headers=1"));
        QCOMPARE(s.previewUrl(), server);
    }

    void noLocalAddressesNoLine()
    {
        Home home;
        home.start();
        QCOMPARE(home.state->localIpsText(), QString());
    }

    // The zoom beside its slider, to a tenth, with the language's decimal mark: ten steps of +0.1
    // from 1.0 (2.000000000000001) read "2,0x".
    void zoomText_data()
    {
        // An empty language means that no translation is installed and the texts stay as written,
        // which also use the decimal comma.
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("level");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << "" << 1.0 << "1,0x";
        QTest::newRow("ten steps of 0.1") << "" << 2.000000000000001 << "2,0x";
        QTest::newRow("rounded to a tenth") << "" << 3.16 << "3,2x";
        QTest::newRow("most") << "" << 8.0 << "8,0x";
        QTest::newRow("English") << "en" << 2.5 << "2.5x";
        QTest::newRow("Portuguese") << "pt_BR" << 2.5 << "2,5x";
    }
    void zoomText()
    {
        QFETCH(QString, language);
        QFETCH(double, level);
        QFETCH(QString, text);
        QVERIFY(language.isEmpty() || installUiTranslation(language));
        // A failed comparison returns from the function at once, so the reset sits in a guard.
        // Without it one failing row would leave its language installed for the tests that follow.
        auto asWritten = qScopeGuard([] { installUiTranslation(QString()); });
        Home home;
        home.start();
        // The translation is installed before the state is created and read. For 3.16 the text is
        // rounded to "3,2x"; it is not cut to "3,1x".
        home.state->setZoomLevel(level);
        QCOMPARE(home.state->zoomText(), text);
    }

    void transportIndexFollowsTheStoredMode_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("absent") << QString() << 0;
        QTest::newRow("old wifi") << "wifi" << 0;
        QTest::newRow("udp") << "wifi_udp" << 1;
        QTest::newRow("usb") << "usb" << 2;
        // A stored mode that the list does not know gives -1, no selection, and is not shown as
        // the first entry.
        QTest::newRow("unknown") << "bluetooth" << -1;
    }

    void transportIndexFollowsTheStoredMode()
    {
        QFETCH(QString, stored);
        Home home;
        // A null string leaves the key out of the settings altogether, which is a different case
        // from a stored value and must still select index 0.
        if (!stored.isNull()) home.doubles.prefs->values.insert(QStringLiteral("transportMode"), stored);
        home.start(); // the settings double opens at once: start-up restores the mode right away
        QTEST(home.state->transportIndex(), "index");
        // The index counts into this list, so the two must keep the same order: "wifi_udp" gives
        // 1, which is "Wi-Fi (UDP legado)".
        QCOMPARE(HomeState::transportNames(),
                 (QStringList{"Wi-Fi (TCP)", "Wi-Fi (UDP legado)", "USB (TCP/ADB)"}));
    }

    void logTextJoinsLines()
    {
        Home home;
        home.make(); // not started: the log holds only what the test writes
        QCOMPARE(home.state->logText(), QString());
        DesktopController *c = home.state->controller();
        c->log(QStringLiteral("um"));
        c->log(QStringLiteral("dois"));
        c->log(QStringLiteral("tres"));
        const QStringList lines = home.state->logText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        // Only the end of the line is compared, because the bracketed part before the text is
        // added by the log and not by the test.
        QVERIFY(lines[0].endsWith(QStringLiteral("] um")));
        QVERIFY(lines[2].endsWith(QStringLiteral("] tres")));
        QCOMPARE(home.state->logText(), c->logs().join(QLatin1Char('\n')));
    }

    void copyShowsMessageOnlyOnSuccess()
    {
        Home home;
        home.start();
        // The spy is created after start-up, so messages from starting are not counted.
        QSignalSpy messages(home.state.get(), &HomeState::message);
        home.state->copyToClipboard(QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:8090/stream.mjpg"));
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("URL copiado"));
        QCOMPARE(home.clipboard->texts, QStringList{QStringLiteral("http://127.0.0.1:8090/stream.mjpg")});

        home.clipboard->fail = true;
        home.state->copyToClipboard(QStringLiteral("CSS"), QStringLiteral("body {}"));
        // Nothing signals that a message will not come, so the event loop runs for a moment to
        // give a wrong one time to arrive. The count must stay at the one from the successful
        // copy.
        QTest::qWait(30);
        QCOMPARE(messages.size(), 1);
    }

    // The write finishes after the screen has gone: no message, no crash.
    void copyFinishingAfterTheScreenIsGone()
    {
        Home home;
        home.start();
        home.clipboard->hold = true;
        QSignalSpy messages(home.state.get(), &HomeState::message);
        home.state->copyToClipboard(QStringLiteral("URL"), QStringLiteral("x"));
        // The order matters: the write is begun, the screen shuts down, and only then is the write
        // let through. The text still reaches the clipboard, but no message may follow.
        home.state->shutdown();
        home.clipboard->release();
        QTRY_COMPARE(home.clipboard->texts, QStringList{QStringLiteral("x")});
        QCOMPARE(messages.size(), 0);

        home.clipboard->texts.clear();
        Home other;
        // Shares the first screen's clipboard, which is still set to hold writes back. It has to
        // be assigned before start(), which hands the pointer to the new state.
        other.clipboard = home.clipboard;
        other.start();
        other.state->copyToClipboard(QStringLiteral("CSS"), QStringLiteral("y"));
        // Harsher than the shutdown above: the object is destroyed with its write still pending,
        // so whatever runs after the release must not reach into it.
        other.state.reset(); // the screen object itself is gone
        home.clipboard->release();
        QTRY_COMPARE(home.clipboard->texts, QStringList{QStringLiteral("y")});
    }

    void copyTextHasNoMessage()
    {
        Home home;
        home.start();
        QSignalSpy messages(home.state.get(), &HomeState::message);
        // An empty text is written like any other and is not skipped, so the recorder holds one
        // empty entry.
        home.state->copyText(QString());
        QTRY_COMPARE(home.clipboard->texts, QStringList{QString()});
        QTest::qWait(20);
        QCOMPARE(messages.size(), 0);
    }

    void openingTheSite_data()
    {
        QTest::addColumn<bool>("succeed");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("message");
        QTest::newRow("opened") << true << false << false;
        QTest::newRow("refused") << false << false << true;
        // Here the success flag is true as well, so the message can come only from the exception.
        QTest::newRow("opener throws") << true << true << true;
    }

    void openingTheSite()
    {
        QFETCH(bool, succeed);
        QFETCH(bool, throws);
        Home home;
        home.opener->succeed = succeed;
        home.opener->throws = throws;
        home.start();
        QSignalSpy messages(home.state.get(), &HomeState::message);
        home.state->openBrandSite();
        home.state->openBrandSite(); // each attempt reports for itself
        // Both attempts are recorded in every row, including the one that throws, so this wait
        // works as the common point before the messages are counted.
        QTRY_COMPARE(home.opener->opened.size(), 2);
        QCOMPARE(home.opener->opened.first(), QUrl(QStringLiteral(QUENVAR_SITE_URL)));
        QTest::qWait(20);
        QFETCH(bool, message);
        // Two failed attempts give two messages; a repeated failure is not swallowed as a
        // duplicate.
        QCOMPARE(messages.size(), message ? 2 : 0);
        if (message) QCOMPARE(messages.first().first().toString(), QStringLiteral("Nao foi possivel abrir o site"));
    }

    void noUrlOpenerRegistered()
    {
        ControllerDoubles doubles;
        // The null pointer stands for a platform without an opener. Asking for the site must then
        // report a failure like a refused one, once, and not call through the pointer.
        HomeState state(new DesktopController(doubles.platform()), std::make_shared<RecordingClipboard>(), nullptr);
        state.start();
        QSignalSpy messages(&state, &HomeState::message);
        state.openBrandSite();
        QTRY_COMPARE(messages.size(), 1);
    }

    // A card can outlive its device by one refresh: its buttons must not end the program.
    void actionsOnAnUnknownDevice()
    {
        Home home;
        home.start();
        home.state->connectDevice(QStringLiteral("gone"));
        home.state->disconnectDevice(QStringLiteral("gone"));
        home.state->reconnectDevice(QStringLiteral("gone"));
        home.state->useDevice(QStringLiteral("gone"));
        home.state->forgetDevice(QStringLiteral("gone"));
        // Getting this far shows that none of the five calls let an exception out. None of them
        // may add a row for the unknown id either.
        QCOMPARE(home.state->devices()->rowCount(), 0);
    }

    // ---- start-up registration -----------------------------------------------------------

    void registrationFailureWarnsAndGoesOn()
    {
        QStringList ran;
        QString output;
        QTextStream out(&output);
        // Steps run in the order given, and the result is the number that failed. The middle one
        // throws, so the third shows that a failure does not stop the rest.
        const int failed = registerPlatformServices(
            {
                {QStringLiteral("pasta de dados do aplicativo"), [&] { ran << "a"; }},
                {QStringLiteral("preferencias do usuario"),
                 [&] {
                     ran << "b";
                     throw std::runtime_error("disco cheio");
                 }},
                {QStringLiteral("abertura de enderecos web"), [&] { ran << "c"; }},
            },
            out);
        QCOMPARE(failed, 1);
        QCOMPARE(ran, (QStringList{"a", "b", "c"}));
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // One failure writes one line, holding the step's name, the exception's text and the
        // warning. The steps that succeeded write nothing.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains(QStringLiteral("preferencias do usuario")));
        QVERIFY(lines[0].contains(QStringLiteral("disco cheio")));
        QVERIFY(lines[0].contains(QStringLiteral("pode nao funcionar como esperado")));
    }

    // The first of the user's languages that the app speaks picks; any other gets Brazilian
    // Portuguese, never the texts as written.
    void languageFromTheSystem_data()
    {
        // The list is in the user's order of preference and is searched from the front. German
        // then Portuguese gives "pt_BR", because German is passed over; Portuguese then English
        // also gives "pt_BR", because the first match wins. The region is ignored, so "pt-PT"
        // gives "pt_BR" as well. With no match, or an empty list, these rows expect "en".
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<QString>("language");
        QTest::newRow("English (US)") << QStringList{QStringLiteral("en-US"), QStringLiteral("en")} << QStringLiteral("en");
        QTest::newRow("English (UK)") << QStringList{QStringLiteral("en-GB")} << QStringLiteral("en");
        QTest::newRow("Brazilian Portuguese") << QStringList{QStringLiteral("pt-BR")} << QStringLiteral("pt_BR");
        QTest::newRow("Portuguese (Portugal)") << QStringList{QStringLiteral("pt-PT")} << QStringLiteral("pt_BR");
        QTest::newRow("German") << QStringList{QStringLiteral("de-DE"), QStringLiteral("de")} << QStringLiteral("en");
        QTest::newRow("Spanish") << QStringList{QStringLiteral("es-ES")} << QStringLiteral("en");
        QTest::newRow("German, then Portuguese") << QStringList{QStringLiteral("de-DE"), QStringLiteral("pt-BR")}
                                                 << QStringLiteral("pt_BR");
        QTest::newRow("Portuguese, then English") << QStringList{QStringLiteral("pt-BR"), QStringLiteral("en-US")}
                                                  << QStringLiteral("pt_BR");
        QTest::newRow("C locale") << QStringList{QStringLiteral("C")} << QStringLiteral("en");
        QTest::newRow("none") << QStringList{} << QStringLiteral("en");
    }
    void languageFromTheSystem()
    {
        QFETCH(QStringList, uiLanguages);
        QTEST(uiLanguageFor(uiLanguages), "language");
    }

    // Both translations are in the program; installing one replaces the other, and none leaves the
    // texts as written.
    void translationsShipInTheProgram()
    {
        auto reset = qScopeGuard([] { installUiTranslation(QString()); });
        // Kept as the reference for the end of the test, where the whole card has to equal it
        // again.
        const DeviceListModel::Card written = DeviceListModel::cardFor(*entry(QStringLiteral("a")), std::nullopt);
        QCOMPARE(written.resolutionText, QStringLiteral("Resolucao: 1280x720"));

        QVERIFY(installUiTranslation(QStringLiteral("pt_BR")));
        DeviceListModel::Card card = DeviceListModel::cardFor(*entry(QStringLiteral("a")), std::nullopt);
        // The accents tell the installed translation from the text as written, which has none:
        // "Resolucao" there, the accented word here.
        QCOMPARE(card.resolutionText, QStringLiteral("Resolu\u00e7\u00e3o: 1280x720"));
        QCOMPARE(card.pairedText, QStringLiteral("Pareado: n\u00e3o"));
        QCOMPARE(card.statusText, QStringLiteral("Status: pronto"));
        QCOMPARE(HomeState::qualityNames(), (QStringList{QStringLiteral("baixa"), QStringLiteral("m\u00e9dia"),
                                                         QStringLiteral("alta"), QStringLiteral("personalizada")}));

        QVERIFY(installUiTranslation(QStringLiteral("en")));
        // The card is built again because its texts are fixed when it is made; a card from before
        // the switch keeps its old language.
        card = DeviceListModel::cardFor(*entry(QStringLiteral("a")), std::nullopt);
        QCOMPARE(card.resolutionText, QStringLiteral("Resolution: 1280x720"));
        QCOMPARE(card.mark, QStringLiteral("Disconnected"));
        QCOMPARE(card.markKind, QStringLiteral("disconnected")); // the colour's key is no shown text
        QCOMPARE(obsGuideFields(nullptr, QString()).at(1).label, QStringLiteral("Local file"));

        QVERIFY(!installUiTranslation(QStringLiteral("fr")));
        // A language the program does not carry returns false and also takes away the one
        // installed before: the card is back to the texts as written and not left in English.
        QCOMPARE(DeviceListModel::cardFor(*entry(QStringLiteral("a")), std::nullopt), written);
    }

    // The window is drawn in software where OpenGL's renderer is a rasterizer on the CPU; a GPU's
    // name may mention LLVM (its shader compiler) and still be a GPU.
    void softwareRasterizerNames_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArrayLiteral("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArrayLiteral("softpipe") << true;
        QTest::newRow("old Mesa") << QByteArrayLiteral("Software Rasterizer") << true;
        QTest::newRow("SwiftShader") << QByteArrayLiteral("Google SwiftShader") << true;
        QTest::newRow("Windows without a driver") << QByteArrayLiteral("GDI Generic") << true;
        QTest::newRow("Intel") << QByteArrayLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        // This name and the llvmpipe one both contain "LLVM 15.0.6" yet must give opposite
        // answers, so a match on LLVM alone cannot work.
        QTest::newRow("AMD, LLVM compiler") << QByteArrayLiteral("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)") << false;
        QTest::newRow("virtual GPU") << QByteArrayLiteral("SVGA3D; build: RELEASE; LLVM;") << false;
        QTest::newRow("NVIDIA") << QByteArrayLiteral("NVIDIA GeForce RTX 3060/PCIe/SSE2") << false;
    }

    void softwareRasterizerNames()
    {
        QFETCH(QByteArray, renderer);
        QTEST(isSoftwareRasterizer(renderer), "software");
    }

    // The software rasterizer gets half the cores, never none, and a number the user set stands. A
    // program the app starts (the browser behind "Abrir site") gets the user's value, or none.
    void softwareRasterizerThreads_data()
    {
        QTest::addColumn<QByteArray>("before"); // null: not set
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("child"); // what a child process reads; "<unset>" when absent
        // Half the cores, but at least one: 8 gives 4, while 1 gives 0 by whole-number division
        // and is raised to 1. The child must not see this number, as it is the app's own choice
        // and not the user's.
        QTest::newRow("not set") << QByteArray() << QByteArray::number(std::max(1, QThread::idealThreadCount() / 2))
                                 << QByteArrayLiteral("<unset>");
        QTest::newRow("set by the user") << QByteArrayLiteral("7") << QByteArrayLiteral("7") << QByteArrayLiteral("7");
        // Set to empty is a choice of the user's too. It is neither replaced by a number nor
        // removed for the child.
        QTest::newRow("set empty") << QByteArrayLiteral("") << QByteArrayLiteral("") << QByteArrayLiteral("");
    }

    void softwareRasterizerThreads()
    {
        QFETCH(QByteArray, before);
        const QByteArray saved = qgetenv("LP_NUM_THREADS");
        // Whether the variable was set is remembered apart from its value, so that the guard can
        // restore an empty variable as empty and an absent one as absent.
        const bool wasSet = qEnvironmentVariableIsSet("LP_NUM_THREADS");
        auto restore = qScopeGuard([&] { wasSet ? qputenv("LP_NUM_THREADS", saved) : qunsetenv("LP_NUM_THREADS"); });
        if (before.isNull()) qunsetenv("LP_NUM_THREADS");
        else qputenv("LP_NUM_THREADS", before);

        // An unrelated variable that the child must also see. It shows that the child gets the
        // rest of the environment and not a nearly empty one.
        qputenv("QUENVAR_USER_VARIABLE", "kept");

        limitSoftwareRasterizerThreads();

        QVERIFY(qEnvironmentVariableIsSet("LP_NUM_THREADS"));
        QTEST(qgetenv("LP_NUM_THREADS"), "after");
        QFETCH(QByteArray, child);
        // The form with a bare "-" puts in "<unset>" only when the variable is absent, so an empty
        // value stays empty and the two cases remain apart. The argument after the script becomes
        // $0, which makes the expected value $1. The shell exits with 0 only if both comparisons
        // hold.
        const QString script = QStringLiteral(R"([ "${LP_NUM_THREADS-<unset>}" = "$1" ] && [ "$QUENVAR_USER_VARIABLE" = kept ])");
        const QStringList arguments{QStringLiteral("-c"), script, QStringLiteral("sh"), QString::fromUtf8(child)};
        QProcessRunner runner;
        std::optional<int> exitCode;
        // The lambda has a name so that it outlives the call: a coroutine reads its captures from
        // the closure object, and a temporary one would be gone when the run resumes. The exit
        // code stays empty until the child has ended, which is what the wait below looks for.
        auto runChild = [&]() -> QCoro::Task<> { exitCode = co_await runner.run(QStringLiteral("sh"), arguments); };
        runChild();
        QTRY_VERIFY(exitCode.has_value());
        QCOMPARE(*exitCode, 0);
    }
};

// Starts a QCoreApplication, which provides the event loop the waits and coroutines need without
// requiring a display. The moc include below has to come after the class, because the class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(UiLogicTest)
#include "ui_logic_test.moc"
