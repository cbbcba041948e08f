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

// Deepest nesting of arrays and objects accepted: the phone's messages nest three deep, and copying,
// printing or comparing a value recurses once per level, so a deeper one could overflow the stack.
constexpr int kMaxJsonDepth = 64;

// Parses UTF-8 JSON text; throws DecodeError for anything that is not valid JSON or not UTF-8, and
// for values nested deeper than kMaxJsonDepth. The parser keeps its own stack: no recursion.
Json parseJson(const QByteArray &utf8);

} // namespace quenvar
