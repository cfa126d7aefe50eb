#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

namespace zelvio {

struct ThirdPartyLicense {
    QUuid id;
    QString name;
    QString url;
    QString licenseType;
    QString copyright;
};

// The open-source components the application ships or links, with their licences. Read-only.
class LicensesView : public QWidget {
    Q_OBJECT
public:
    explicit LicensesView(QWidget* parent = nullptr);

    // Built once, in a fixed order.
    static const QList<ThirdPartyLicense>& licenses();
};

} // namespace zelvio
