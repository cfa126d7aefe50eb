#pragma once

#include <QString>

namespace zelvio {

// `value` with `decimals` digits after a point, rounded as printf's "%.Nf" rounds, whatever
// the user's locale: texts such as "1.5K" must never read "1,5K".
QString fixedPointText(double value, int decimals);

} // namespace zelvio
