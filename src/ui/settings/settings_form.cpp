#include "ui/settings/settings_form.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvio::settings_form {

QVBoxLayout* pageLayout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    return layout;
}

QGroupBox* addSection(QBoxLayout* layout, const QString& header, const QString& footer, const QString& objectName)
{
    auto* section = new QGroupBox(header);
    section->setObjectName(objectName);
    auto* sectionLayout = new QVBoxLayout(section);
    auto* body = new QVBoxLayout;
    body->setObjectName(QStringLiteral("rows"));
    sectionLayout->addLayout(body);
    if (!footer.isEmpty()) {
        QLabel* footerLabel = captionLabel(footer, section);
        footerLabel->setObjectName(QStringLiteral("footer"));
        sectionLayout->addWidget(footerLabel);
    }
    layout->addWidget(section);
    return section;
}

QVBoxLayout* rows(QGroupBox* section)
{
    return section->findChild<QVBoxLayout*>(QStringLiteral("rows"));
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* headlineLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget* stackedLabel(const QString& title, const QString& description, QLabel** descriptionOut)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(headlineLabel(title));
    QLabel* caption = captionLabel(description);
    layout->addWidget(caption);
    if (descriptionOut)
        *descriptionOut = caption;
    return box;
}

} // namespace zelvio::settings_form
