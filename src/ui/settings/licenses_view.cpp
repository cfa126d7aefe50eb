#include "ui/settings/licenses_view.h"

#include "l10n/l10n.h"
#include "ui/settings/settings_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelvio {

const QList<ThirdPartyLicense>& LicensesView::licenses()
{
    // A function-local static is initialised once, on first use, even if several threads arrive at
    // the same time. Later calls return the same list, so callers may keep the reference while the
    // program runs.
    static const QList<ThirdPartyLicense> table = [] {
        const struct {
            const char* name;
            const char* url;
            const char* licence;
            const char* copyright;
        } rows[] = {
            { "Qt", "https://code.qt.io/cgit/qt/qtbase.git", "LGPL-3.0", "Copyright (C) The Qt Company Ltd. and other contributors" },
            { "libvterm", "https://launchpad.net/libvterm", "MIT", "Copyright (c) 2008 Paul Evans" },
            { "PortAudio", "https://github.com/PortAudio/portaudio", "MIT", "Copyright (c) 1999-2011 Ross Bencina and Phil Burk" },
            { "libsoxr", "https://sourceforge.net/projects/soxr/", "LGPL-2.1", "Copyright (c) 2007-2018 robs@users.sourceforge.net" },
            { "libsndfile", "https://github.com/libsndfile/libsndfile", "LGPL-2.1", "Copyright (C) 1999-2023 Erik de Castro Lopo and others" },
            { "PocketSphinx", "https://github.com/cmusphinx/pocketsphinx", "BSD-2-Clause", "Copyright (c) 1999-2016 Carnegie Mellon University" },
            { "CMU Sphinx US English model", "https://github.com/cmusphinx/pocketsphinx", "BSD-2-Clause", "Copyright (c) 2015 Carnegie Mellon University" },
            { "eSpeak NG", "https://github.com/espeak-ng/espeak-ng", "GPL-3.0", "Copyright (C) 2005-2016 Jonathan Duddington, Reece H. Dunn and others" },
            { "Silero VAD", "https://github.com/snakers4/silero-vad", "MIT", "Copyright (c) 2020-present Silero Team" },
            { "WebRTC audio processing", "https://gitlab.freedesktop.org/pulseaudio/webrtc-audio-processing", "BSD-3-Clause", "Copyright (c) 2011 The WebRTC project authors" },
            { "OpenSSL", "https://github.com/openssl/openssl", "Apache-2.0", "Copyright (c) 1998-2023 The OpenSSL Project Authors" },
            { "msgpack-c", "https://github.com/msgpack/msgpack-c", "BSL-1.0", "Copyright (C) 2008-2019 FURUHASHI Sadayuki and KONDO Takatoshi" },
            { "JSON for Modern C++", "https://github.com/nlohmann/json", "MIT", "Copyright (c) 2013-2022 Niels Lohmann" },
            { "Avahi", "https://github.com/avahi/avahi", "LGPL-2.1", "Copyright (C) 2004-2015 Lennart Poettering, Trent Lloyd and others" },
            { "QtKeychain", "https://github.com/frankosterfeld/qtkeychain", "BSD-3-Clause", "Copyright (C) 2011-2019 Frank Osterfeld and contributors" },
            { "Lucide", "https://github.com/lucide-icons/lucide", "ISC", "Copyright (c) Lucide Contributors 2022; parts (c) 2013-2022 Cole Bemis (Feather)" },
            { "Monaco Editor", "https://github.com/microsoft/monaco-editor", "MIT", "Copyright (c) 2016-present Microsoft Corporation" },
        };
        QList<ThirdPartyLicense> list;
        for (const auto& row : rows) {
            // The braces fill ThirdPartyLicense by position, id first. The id is random: it stays
            // the same within one run because the table is built once, but differs in the next
            // run, so it cannot serve as a lasting key.
            list.append({ QUuid::createUuid(), QString::fromUtf8(row.name), QString::fromUtf8(row.url),
                          QString::fromUtf8(row.licence), QString::fromUtf8(row.copyright) });
        }
        return list;
    }();
    return table;
}

LicensesView::LicensesView(QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea;
    // Lets the content follow the viewport's width, so that the wrapped caption labels break their
    // lines anew when the page is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->addWidget(settings_form::headlineLabel(L10n::lookup(QStringLiteral("licenses_header"))));
    for (const ThirdPartyLicense& licence : licenses()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("licenseRow"));
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        rowLayout->setSpacing(4);
        auto* top = new QHBoxLayout;
        QLabel* name = settings_form::plainLabel(licence.name);
        name->setObjectName(QStringLiteral("name"));
        // This is a copy of the label's font, so the changed weight takes effect only through
        // setFont.
        QFont font = name->font();
        font.setWeight(QFont::Medium);
        name->setFont(font);
        top->addWidget(name);
        top->addStretch();
        QLabel* badge = settings_form::captionLabel(licence.licenseType);
        badge->setObjectName(QStringLiteral("licenseType"));
        // captionLabel turns word wrap on; it is switched off again so that the badge stays on one
        // line beside the stretch.
        badge->setWordWrap(false);
        badge->setStyleSheet(QStringLiteral("background: rgba(127,127,127,40); border-radius: 8px; padding: 2px 8px;"));
        top->addWidget(badge);
        rowLayout->addLayout(top);
        rowLayout->addWidget(settings_form::captionLabel(licence.copyright));
        list->addWidget(row);
    }
    list->addWidget(settings_form::captionLabel(L10n::lookup(QStringLiteral("licenses_footer"))));
    list->addStretch();
    // Comes after the content has its layout: Qt does not show a scroll area's widget whose layout
    // is added after setWidget.
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

} // namespace zelvio
