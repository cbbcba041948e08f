#include "media/process_runner.h"

#include <QCoro/QCoroSignal>
#include <QProcess>
#include <memory>

namespace quenvar {

namespace {

// One signal for "the process is over", whichever way: a program that cannot be started ends with
// errorOccurred(FailedToStart) and no finished().
class ProcessEnd : public QObject {
    Q_OBJECT
public:
    explicit ProcessEnd(QProcess *process) : QObject(process)
    {
        connect(process, &QProcess::finished, this, &ProcessEnd::ended);
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) emit ended();
        });
    }
signals:
    void ended();
};

} // namespace

QCoro::Task<int> QProcessRunner::run(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    // Output is not used; reading it into the void keeps the child from blocking on a full pipe.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto *end = new ProcessEnd(process.get()); // owned by the process
    // start() runs the program directly, with no shell in between.
    process->start(program, arguments);
    if (process->state() != QProcess::NotRunning) co_await qCoro(end, &ProcessEnd::ended);
    if (process->error() == QProcess::FailedToStart || process->exitStatus() != QProcess::NormalExit)
        throw ProcessError(process->errorString().toStdString());
    co_return process->exitCode();
}

} // namespace quenvar

#include "process_runner.moc"
