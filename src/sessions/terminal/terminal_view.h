#pragma once

#include <QWidget>

namespace zelvio {

class TerminalProvider;

// Places a provider's terminal view in a window, filling the space it is given; with
// `shouldFocus` it takes the keyboard focus once it is shown.
class TerminalView : public QWidget {
    Q_OBJECT

public:
    TerminalView(TerminalProvider& provider, bool shouldFocus = false, QWidget* parent = nullptr);
};

} // namespace zelvio
