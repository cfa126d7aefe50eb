/*
 * Turns the records of accepted and refused events into one-line texts, using state names and
 * event short names.
 */
#include "statemachines/voice_transition_record.h"

namespace zelvio {

QString TransitionRecord::description() const
{
    return QStringLiteral("%1 --[%2]--> %3").arg(toString(fromState), event.shortName(), toString(toState));
}

QString IgnoredEventRecord::description() const
{
    return u'[' + toString(state) + QStringLiteral("] ") + event.shortName();
}

} // namespace zelvio
