#pragma once

#include <QString>

class QBoxLayout;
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
// `footer` (when not empty) is shown under the rows.
QGroupBox* addSection(QBoxLayout* layout, const QString& header, const QString& footer = {},
                      const QString& objectName = {});
QVBoxLayout* rows(QGroupBox* section);

QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);
QLabel* headlineLabel(const QString& text, QWidget* parent = nullptr);
// A headline over a caption in the secondary colour, 4 apart.
QWidget* stackedLabel(const QString& title, const QString& description, QLabel** descriptionOut = nullptr);

} // namespace settings_form

} // namespace zelvio
