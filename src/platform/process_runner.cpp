#include "platform/process_runner.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QProcess>
#include <memory>
#include <mutex>

namespace quenvar {

namespace {

// Variables this process set for itself, with the value it set.
std::mutex thisProcessOnlyLock;
QHash<QByteArray, QByteArray> &thisProcessOnly()
{
    static QHash<QByteArray, QByteArray> variables;
    return variables;
}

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

void setVariableForThisProcessOnly(const char *name, const QByteArray &value)
{
    std::lock_guard guard(thisProcessOnlyLock);
    qputenv(name, value);
    thisProcessOnly().insert(name, value);
}

QProcessEnvironment environmentForChildren()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::lock_guard guard(thisProcessOnlyLock);
    for (auto it = thisProcessOnly().cbegin(); it != thisProcessOnly().cend(); ++it) {
        const QString name = QString::fromLocal8Bit(it.key());
        if (environment.value(name).toLocal8Bit() == it.value()) environment.remove(name);
    }
    return environment;
}

QCoro::Task<int> QProcessRunner::run(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    // Output is not used; reading it into the void keeps the child from blocking on a full pipe.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProcessEnvironment(environmentForChildren());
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
