#pragma once
// Decodes the preview's frames on a thread of its own, so that a decode (several milliseconds for a
// 1080p frame) never holds up the window. Newest only: a frame handed in while a decode runs
// replaces the one waiting, if any; nothing queues up. Each result comes back to the owner's thread
// by a queued call, and only the owner's thread calls decode().
#include "platform/newest_hand_over.h"
#include "platform/newest_slot.h"
#include "ui/frame_decoder.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quenvar {

class FrameDecodeWorker : public QObject {
public:
    struct Job {
        QByteArray bytes; // shared, not copied
        QSize box;
        qreal devicePixelRatio = 1.0;
        quint64 ticket = 0; // the owner's number for this job, handed back with its result
        bool enlarge = false; // scaled up to fit the box too
    };
    struct Result {
        Job job;
        std::optional<DecodedFrame> frame; // none: not a whole JPEG, or no room
    };
    using Done = std::function<void(Result)>;

    // `done` runs on the owner's thread, once per finished decode.
    explicit FrameDecodeWorker(Done done, QObject *parent = nullptr);
    // Waits for a decode under way; jobs and results still waiting are dropped.
    ~FrameDecodeWorker() override;

    void decode(Job job);
    // A job is waiting or decoding, or its result has not reached the owner yet.
    bool busy();

    // Frames handed in that a newer one replaced before its decode began.
    quint64 skipped() const { return _jobs.skipped(); }

private:
    void _run();

    // Shared with the decoding thread. Standard primitives, which thread checkers can follow; a job
    // is put and the flags change under _lock, so the thread never misses a wake-up.
    std::mutex _lock;
    std::condition_variable _wake;
    NewestSlot<Job> _jobs;
    bool _decoding = false;
    bool _stopping = false;
    // A newer result replaces one the owner has not taken yet.
    NewestHandOver<Result> _results;

    std::unique_ptr<QThread> _thread; // last: starts once everything above exists
};

} // namespace quenvar
