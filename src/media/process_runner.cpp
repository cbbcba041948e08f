#include "media/process_runner.h"

#include <QCoro/QCoroProcess>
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
    const bool started = co_await qCoro(process.get()).start(program, arguments);
    if (!started) throw ProcessError(process->errorString().toStdString());
    const bool finished = co_await qCoro(process.get()).waitForFinished(-1);
    if (!finished || process->exitStatus() != QProcess::NormalExit)
        throw ProcessError(process->errorString().toStdString());
    co_return process->exitCode();
}

} // namespace quenvar
