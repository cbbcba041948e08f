#pragma once
// Frame sinks for tests and benchmarks (media/frame_sink.h). Their calls come on the media thread;
// what they keep is read from the test's thread, under a lock.
#include "media/frame_sink.h"
#include "platform/newest_slot.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace quenvar::test {

// Runs `onPush` for each frame pushed, on the media thread.
class CallbackSink final : public FrameSink {
public:
    using OnPush = std::function<void(const QByteArray &jpeg, qint64 seq)>;
    explicit CallbackSink(OnPush onPush) : _onPush(std::move(onPush)) {}
    void open() override {}
    void close() override {}
    void push(const QByteArray &jpeg, qint64 seq) override { _onPush(jpeg, seq); }

private:
    const OnPush _onPush;
};

// Writes down each call, in order: "open", "close", and "<seq> <frame>" for a push.
class RecordingSink final : public FrameSink {
public:
    void open() override { _add(QStringLiteral("open")); }
    void close() override { _add(QStringLiteral("close")); }
    void push(const QByteArray &jpeg, qint64 seq) override
    {
        _add(QString::number(seq) + QLatin1Char(' ') + QString::fromLatin1(jpeg));
    }
    QStringList calls() const
    {
        std::lock_guard guard(_lock);
        return _calls;
    }

private:
    void _add(const QString &call)
    {
        std::lock_guard guard(_lock);
        _calls.append(call);
    }
    mutable std::mutex _lock;
    QStringList _calls;
};

// A sink with a slow reader of its own, as a sink must be built: push leaves the frame in a
// newest-wins slot and returns; the reader, on a thread of its own, takes the newest frame there and
// then waits until the test lets it go on (release) before it takes the next one.
class HeldReaderSink final : public FrameSink {
public:
    HeldReaderSink() : _reader([this] { _read(); }) {}
    ~HeldReaderSink() override
    {
        {
            std::lock_guard guard(_lock);
            _ending = true;
        }
        _wake.notify_all();
        _reader.join();
    }
    void open() override {}
    void close() override {}
    void push(const QByteArray &jpeg, qint64 seq) override
    {
        {
            std::lock_guard guard(_lock);
            _slot.put({jpeg, seq});
        }
        _wake.notify_all();
    }
    // The reader may take one more frame.
    void release()
    {
        {
            std::lock_guard guard(_lock);
            _held = false;
        }
        _wake.notify_all();
    }
    // The numbers of the frames the reader took, in order.
    QList<qint64> taken() const
    {
        std::lock_guard guard(_lock);
        return _taken;
    }

private:
    void _read()
    {
        std::unique_lock lock(_lock);
        for (;;) {
            _wake.wait(lock, [this] { return _ending || (!_held && _slot.holds()); });
            if (_ending) return;
            _taken.append(_slot.take()->second);
            _held = true;
        }
    }
    mutable std::mutex _lock;
    std::condition_variable _wake;
    NewestSlot<std::pair<QByteArray, qint64>> _slot;
    QList<qint64> _taken;
    bool _held = false;
    bool _ending = false;
    std::thread _reader; // last: started once the rest is there
};

} // namespace quenvar::test
