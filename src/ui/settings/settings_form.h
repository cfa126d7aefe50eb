#pragma once

#include <QString>

class QBoxLayout;
class QColor;
class QIcon;
class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace zelvio {

// Small builders shared by the settings pages: a grouped section with a header and an
// optional footer, and the two-line label of a setting. Texts from outside are plain text.
namespace settings_form {

// A page's vertical layout, with no margins of its own (the detail view pads it).
QVBoxLayout* pageLayout(QWidget* page);

// A titled section appended to `layout`; its rows go into the returned box's layout,
// `footer` (when not empty) is shown under the rows. With a `symbol` (a design symbol name)
// the header is that symbol before the text.
QGroupBox* addSection(QBoxLayout* layout, const QString& header, const QString& footer = {},
                      const QString& objectName = {}, const QString& symbol = {});
QVBoxLayout* rows(QGroupBox* section);

// A design symbol name ("sun.max", "gearshape") drawn from the bundled outline set in
// `color`; an unknown name gives an empty icon.
QIcon symbolIcon(const QString& symbol, const QColor& color, int size = 14);
QVBoxLayout* rows(QGroupBox* section);

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);
QLabel* headlineLabel(const QString& text, QWidget* parent = nullptr);
// A headline over a caption in the secondary colour, 4 apart.
QWidget* stackedLabel(const QString& title, const QString& description, QLabel** descriptionOut = nullptr);

} // namespace settings_form

} // namespace zelvio
