#include "ui/url_opener.h"

#include <QDesktopServices>

namespace quenvar {

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

} // namespace quenvar
