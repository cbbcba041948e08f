#pragma once
// The lines of who is who (pins made and moved, claims from other addresses, tokens withheld),
// kept apart from the log: any LAN host can fill the 500 lines of the log in a moment, but not
// these. Claims, which a stranger can repeat, only ever replace older claims.
#include <QStringList>
#include <algorithm>

namespace quenvar {

class IdentityLog {
public:
    static constexpr qsizetype kMaxEvents = 20; // pins, moves, tokens withheld: the user's own steps
    static constexpr qsizetype kMaxClaims = 10; // claims from other addresses, newest kept

    // `line` already carries its time stamp.
    void add(const QString &line, bool claim)
    {
        QList<Line> &list = claim ? _claims : _events;
        list.append({_next++, line});
        if (list.size() > (claim ? kMaxClaims : kMaxEvents)) list.removeFirst();
    }

    // Oldest first.
    QStringList lines() const
    {
        QList<Line> all = _events + _claims;
        std::sort(all.begin(), all.end(), [](const Line &a, const Line &b) { return a.order < b.order; });
        QStringList out;
        for (const Line &l : all) out.append(l.text);
        return out;
    }

private:
    struct Line {
        quint64 order;
        QString text;
    };
    QList<Line> _events;
    QList<Line> _claims;
    quint64 _next = 0;
};

} // namespace quenvar
