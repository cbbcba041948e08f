#include "ui/frame_decode_worker.h"

#include "platform/thread_priority.h"

namespace quenvar {

FrameDecodeWorker::FrameDecodeWorker(Done done, QObject *parent)
    : QObject(parent), _results(this, std::move(done)), _thread(QThread::create([this] { _run(); }))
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
        _jobs.put(std::move(job)); // replaces a job that has not started
    }
    _wake.notify_one();
}

bool FrameDecodeWorker::busy()
{
    std::lock_guard guard(_lock);
    return _jobs.holds() || _decoding || _results.pending();
}

void FrameDecodeWorker::_run()
{
    lowerCurrentThreadPriority(kLowestThreadNice); // the preview gives way to everything; it may skip frames
    std::unique_lock guard(_lock);
    for (;;) {
        _wake.wait(guard, [this] { return _stopping || _jobs.holds(); });
        if (_stopping) return;
        Job job = std::move(*_jobs.take());
        _decoding = true;
        guard.unlock();

        std::optional<DecodedFrame> frame = decodeFrame(job.bytes, job.box, job.devicePixelRatio, job.enlarge);

        // The result is pending before the decode stops counting as under way: busy() never sees a gap.
        _results.update([&](Result &result) { result = Result{std::move(job), std::move(frame)}; });
        guard.lock();
        _decoding = false;
    }
}

} // namespace quenvar
