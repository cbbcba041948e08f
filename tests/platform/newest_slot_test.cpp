// The newest-value slot that hands frames between threads: only the newest untaken value is kept,
// replaced ones are counted, and a taker on another thread never sees an older value after a newer
// one nor misses the last.
#include "platform/newest_hand_over.h"
#include "platform/newest_slot.h"

#include <QtTest>
#include <atomic>
#include <thread>

using namespace quenvar;

class NewestSlotTest : public QObject {
    Q_OBJECT
private slots:
    void keepsTheNewestAndCountsTheRest()
    {
        NewestSlot<int> slot;
        QVERIFY(!slot.holds());
        QVERIFY(slot.put(1));  // empty: the taker needs waking
        QVERIFY(!slot.put(2)); // replaces 1
        QVERIFY(!slot.put(3)); // replaces 2
        QCOMPARE(slot.skipped(), quint64(2));
        QCOMPARE(slot.take(), std::optional<int>(3));
        QCOMPARE(slot.take(), std::nullopt);
        QVERIFY(slot.put(4));
        QCOMPARE(slot.skipped(), quint64(2));
    }

    // News that gathers changes: a second edit before the take merges into the pending value.
    void editGathersIntoThePendingValue()
    {
        struct News {
            std::optional<QString> status;
            std::optional<int> frame;
        };
        NewestSlot<News> slot;
        QVERIFY(slot.edit([](News &n) { n.status = QStringLiteral("a"); }));
        QVERIFY(!slot.edit([](News &n) { n.frame = 7; }));
        const std::optional<News> taken = slot.take();
        QVERIFY(taken);
        QCOMPARE(taken->status, std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(taken->frame, std::optional<int>(7));
    }

    // A writer thread puts 1..N as fast as it can; the taker sees a rising sequence ending with N, and
    // what it saw plus what was skipped is everything.
    void acrossThreadsTheTakerSeesRisingValuesAndTheLast()
    {
        constexpr int kCount = 200'000;
        NewestSlot<int> slot;
        std::atomic<bool> done = false;
        std::thread writer([&] {
            for (int i = 1; i <= kCount; ++i) slot.put(i);
            done = true;
        });
        int last = 0, seen = 0;
        bool rising = true;
        for (;;) {
            const bool finished = done.load();
            if (const std::optional<int> v = slot.take()) {
                rising = rising && *v > last;
                last = *v;
                ++seen;
            } else if (finished) {
                break;
            }
        }
        writer.join();
        QVERIFY(rising);
        QCOMPARE(last, kCount);
        QCOMPARE(quint64(seen) + slot.skipped(), quint64(kCount));
    }

    // The hand-over queues one delivery however many updates come before it runs.
    void handOverDeliversOncePerTurn()
    {
        QObject context;
        QList<int> delivered;
        NewestHandOver<int> handOver(&context, [&](int v) { delivered.append(v); });
        std::thread other([&] {
            for (int i = 1; i <= 100; ++i) handOver.update([i](int &v) { v = i; });
        });
        other.join();
        QVERIFY(handOver.pending());
        QCoreApplication::processEvents();
        QCOMPARE(delivered, QList<int>{100});
        QCOMPARE(handOver.coalesced(), quint64(99));
        QVERIFY(!handOver.pending());
    }
};

QTEST_GUILESS_MAIN(NewestSlotTest)
#include "newest_slot_test.moc"
