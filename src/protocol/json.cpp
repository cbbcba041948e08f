#include "protocol/json.h"

#include <QByteArray>

namespace quenvar {

Json parseJson(const QByteArray &utf8)
{
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::exception &e) {
        throw DecodeError(e.what());
    }
}

} // namespace quenvar
