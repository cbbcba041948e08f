#pragma once
// Opening a web address in the user's default browser, behind an interface so tests can make it fail.
#include <QCoro/QCoroTask>
#include <QUrl>
#include <memory>

namespace quenvar {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands `url` to the system's handler for web addresses (never this window); true on success.
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

class ProcessRunner;

// On Linux the desktop's launcher, xdg-open, run as a child process whose exit status says whether a
// browser took the address (QDesktopServices only says whether the launcher could be started).
// Elsewhere the platform's own call.
class DesktopUrlOpener final : public UrlOpener {
public:
    explicit DesktopUrlOpener(std::shared_ptr<ProcessRunner> processes);
    QCoro::Task<bool> open(QUrl url) override;

private:
    std::shared_ptr<ProcessRunner> _processes;
};

} // namespace quenvar
