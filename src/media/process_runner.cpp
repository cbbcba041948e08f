#include "media/process_runner.h"

#include <QCoro/QCoroSignal>
#include <QProcess>
#include <memory>

namespace quenvar {

QCoro::Task<int> QProcessRunner::run(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    // Output is not used; reading it into the void keeps the child from blocking on a full pipe.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // start() runs the program directly, with no shell in between.
    process->start(program, arguments);
    // Wait for the process to be over, whichever way: a program that cannot start ends without a
    // "finished", and a quick one may be finished before we look again.
    while (process->state() != QProcess::NotRunning) co_await qCoro(process.get(), &QProcess::stateChanged);
    if (process->error() == QProcess::FailedToStart || process->exitStatus() != QProcess::NormalExit)
        throw ProcessError(process->errorString().toStdString());
    co_return process->exitCode();
}

} // namespace quenvar
