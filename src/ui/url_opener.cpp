#include "ui/url_opener.h"

#include "platform/process_runner.h"

#include <QDesktopServices>

namespace quenvar {

DesktopUrlOpener::DesktopUrlOpener(std::shared_ptr<ProcessRunner> processes) : _processes(std::move(processes)) {}

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url)
{
#ifdef Q_OS_LINUX
    // Keep the runner alive while the launcher runs, whatever happens to this opener meanwhile.
    std::shared_ptr<ProcessRunner> processes = _processes;
    const QString launcher = QStringLiteral("xdg-open");
    const QStringList arguments{url.toString(QUrl::FullyEncoded)};
    bool opened = false;
    try {
        opened = co_await processes->run(launcher, arguments) == 0;
    } catch (const ProcessError &) {
        opened = false; // no launcher installed
    }
    co_return opened;
#else
    co_return QDesktopServices::openUrl(url);
#endif
}

} // namespace quenvar
