// Prompts and replies are outside input laid out by Qt's markdown reader after our escaping:
// any text must lay out without a crash, never produce an image (nothing may be loaded), and
// never keep a direction override that could reorder what the user reads.

#include "chat/views/chat_text.h"

#include <QFont>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextFragment>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Fontconfig keeps its font cache for the life of the process; that is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Laying out text needs fonts, which need the GUI application object.
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto document = zelvio::makeInlineMarkdownDocument(text, QFont(), Qt::blue);
    document->setTextWidth(300);
    (void)document->size();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                std::abort();
        }
    }
    if (document->toPlainText().contains(QChar(0x202e)))
        std::abort();
    return 0;
}
