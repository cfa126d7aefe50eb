/*
 * Helpers that read small text files into lines and turn bytes built in memory into a file the
 * engine can open: memoryFile() fills a descriptor, pathOf() names it, and the caller closes it
 * after loading.
 */
#include "platform/speech/recognizer/pocket_sphinx_decoder_detail.h"

#include "platform/speech/recognizer/speech_resources.h"

#include <QFile>

#include <sys/mman.h>
#include <unistd.h>

namespace zelvio::detail {

QString cleanHypothesis(const char* hypothesis)
{
    if (!hypothesis)
        return {};
    return QString::fromUtf8(hypothesis).simplified();
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    // Our own data files are small; anything far larger is not one of them.
    constexpr qint64 kLargestFile = 4 * 1024 * 1024;
    // A file that cannot be opened or is too large gives the same empty list as one without usable
    // lines.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile)
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')))
            lines.append(trimmed);
    }
    return lines;
}

QString dataPath(const QString& chosen, const char* installed)
{
    return chosen.isEmpty() ? SpeechResources::find(QLatin1String(installed)) : chosen;
}

int memoryFile(const QByteArray& bytes)
{
    const int fd = memfd_create("zelvio-speech-data", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    qsizetype written = 0;
    // write() may take only part of the bytes, so each round continues after those already stored.
    while (written < bytes.size()) {
        const ssize_t part = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (part <= 0) {
            ::close(fd);
            return -1;
        }
        written += part;
    }
    return fd;
}

// Opening this path starts reading at byte 0, although writing left the descriptor's own offset at
// the end. It works only while `fd` is open.
QByteArray pathOf(int fd)
{
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
}

} // namespace zelvio::detail
