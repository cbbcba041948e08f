#pragma once
// Starting a child program directly (no shell) and waiting for its exit code.
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QStringList>
#include <stdexcept>

namespace quenvar {

// Sets an environment variable for this process alone, for a library it loads (the software
// rasterizer's thread cap): programs the app starts get the user's environment without it, unless
// the variable has been given another value since.
void setVariableForThisProcessOnly(const char *name, const QByteArray &value);
// This process's environment less what was set for this process only: what a child gets.
QProcessEnvironment environmentForChildren();

// The program could not be started, or waiting for it failed; what() is the platform's description.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs `program` (found through the search path) with `arguments` in environmentForChildren();
    // output is read and discarded. Returns the exit code; throws ProcessError.
    virtual QCoro::Task<int> run(const QString &program, const QStringList &arguments) = 0;
};

class QProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<int> run(const QString &program, const QStringList &arguments) override;
};

} // namespace quenvar
