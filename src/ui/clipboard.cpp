#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quenvar {

QCoro::Task<bool> SystemClipboard::setText(QString text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) co_return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // QClipboard reports no failure; reading back tells whether the platform took the text.
    co_return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace quenvar
