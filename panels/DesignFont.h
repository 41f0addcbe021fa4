#pragma once

#include <QFont>
#include <QStringList>

namespace tavro {

// The font the panels were drawn for: Tahoma at 8 points on a 96-dpi screen, 11 pixels. Debian's
// fonts-wine ships a font of the same name and metrics outside fontconfig's directories; the
// program entry finds its files and the main window registers them with the application's font
// database before it builds its controls. Where no such font exists, the system's sans-serif
// face is narrowed to the same text widths, so the designed geometry still holds every caption.
class DesignFont {
public:
    static constexpr int kPanelPixels = 11;

    // The installed files of the family (regular and bold) in the data directories
    // ($XDG_DATA_DIRS, e.g. /usr/share/wine/fonts/tahoma.ttf), the first found of each.
    static QStringList installedFiles();

    // Registers the readable files unless the family is known already (a system-wide Tahoma, or
    // files registered before). True when the family is available afterwards.
    static bool ensureRegistered(const QStringList& files);

    static bool available();

    // The panels' font: the family at kPanelPixels; without it, the default sans-serif face at
    // the same size, narrowed to the family's widths.
    static QFont panels();

    // `font` narrowed (QFont::setStretch) until a sample of the panels' captions is no wider
    // than it is in the design's family at `font`'s pixel size.
    static QFont narrowedToDesignWidths(QFont font);
};

} // namespace tavro
