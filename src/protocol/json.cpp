#include "protocol/json.h"

#include <QByteArray>

namespace quenvar {

Json parseJson(const QByteArray &utf8)
{
    // Stops the parser at the first container that opens too deep, before it is built.
    const auto limitDepth = [](int depth, Json::parse_event_t event, Json &) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonDepth) throw DecodeError("JSON nested deeper than the limit");
        return true;
    };
    try {
        return Json::parse(utf8.begin(), utf8.end(), limitDepth);
    } catch (const Json::exception &e) {
        throw DecodeError(e.what());
    }
}

} // namespace quenvar
