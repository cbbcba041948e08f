#pragma once
// The one JSON type of the wire: ordered_json keeps member order, tells 8855 from 8855.0, writes 2.0
// as "2.0" and doubles as the shortest text that reads back to the same value.
#include <nlohmann/json.hpp>

#include <QString>
#include <stdexcept>

namespace quenvar {

using Json = nlohmann::ordered_json;

// Raised by every fromJson for input that does not meet the rules; callers drop the input.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString fromStd(const std::string &s) { return QString::fromStdString(s); }

// Compact text of a JSON value, as sent on the wire and stored in settings.
inline QString compactText(const Json &j) { return fromStd(j.dump()); }

// Parses UTF-8 JSON text; throws DecodeError for anything that is not valid JSON or not UTF-8.
Json parseJson(const QByteArray &utf8);

} // namespace quenvar
