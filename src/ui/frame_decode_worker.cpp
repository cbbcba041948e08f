#include "ui/frame_decode_worker.h"

#include "platform/thread_priority.h"

namespace quenvar {

FrameDecodeWorker::FrameDecodeWorker(Done done, QObject *parent)
    : QObject(parent), _done(std::move(done)), _thread(QThread::create([this] { _run(); }))
{
    _thread->setObjectName(QStringLiteral("preview decode")); // the name the system shows for it
    _thread->start();
}

FrameDecodeWorker::~FrameDecodeWorker()
{
    {
        std::lock_guard guard(_lock);
        _stopping = true;
    }
    _wake.notify_one();
    _thread->wait();
    // A queued _deliver still waiting goes with this object.
}

void FrameDecodeWorker::decode(Job job)
{
    {
        std::lock_guard guard(_lock);
        _waiting = std::move(job); // replaces a job that has not started
    }
    _wake.notify_one();
}

bool FrameDecodeWorker::busy()
{
    std::lock_guard guard(_lock);
    return _waiting || _decoding || _finished;
}

void FrameDecodeWorker::_run()
{
    lowerCurrentThreadPriority(kLowestThreadNice); // the preview gives way to everything; it may skip frames
    std::unique_lock guard(_lock);
    for (;;) {
        _wake.wait(guard, [this] { return _stopping || _waiting; });
        if (_stopping) return;
        Job job = std::move(*_waiting);
        _waiting.reset();
        _decoding = true;
        guard.unlock();

        std::optional<DecodedFrame> frame = decodeFrame(job.bytes, job.box, job.devicePixelRatio, job.enlarge);

        guard.lock();
        _decoding = false;
        const bool alreadyPosted = _finished.has_value();
        _finished = Result{std::move(job), std::move(frame)};
        // One queued call per result the owner has not taken yet; it takes the newest.
        if (!alreadyPosted) QMetaObject::invokeMethod(this, &FrameDecodeWorker::_deliver, Qt::QueuedConnection);
    }
}

void FrameDecodeWorker::_deliver()
{
    std::optional<Result> result;
    {
        std::lock_guard guard(_lock);
        result.swap(_finished);
    }
    if (result) _done(std::move(*result));
}

} // namespace quenvar
