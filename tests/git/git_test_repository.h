#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zelvio::test {

// A real git repository in a temporary folder, with an identity of its own so commits work
// without any user configuration.
class GitTestRepository {
public:
    explicit GitTestRepository(bool withInitialCommit = true);

    QString root() const { return m_root; }
    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    // Runs git in the repository; fails the test when git fails.
    QString git(const QStringList& arguments) const;
    void write(const QString& relative, const QByteArray& content) const;
    void commitAll(const QString& message = QStringLiteral("change")) const;

private:
    QString m_root;
};

} // namespace zelvio::test
