/*
 * Picks the panels' font. installedFiles looks up the design family's regular and bold files in
 * the data directories, and ensureRegistered adds them to the application's font database unless
 * the family is already known. panels then returns the family at 11 pixels, or a default face
 * whose stretch narrowedToDesignWidths lowers until a sample caption is no wider than in the
 * family. Registration has to come before panels for the files to take effect.
 */
#include "panels/DesignFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStandardPaths>

namespace tavro {

namespace {

const QString kFamily = QStringLiteral("Tahoma");

// Captions of the panels, and how wide they are in the design's family at 11 pixels.
const QString kSample = QStringLiteral("Motorized Attenuator (Laser) Shutter Initialized Module "
                                       "Controller,80553,2.0.01 X1 In Position");
// The sample's width in the design family at kPanelPixels; other pixel sizes scale it linearly.
constexpr double kSampleWidthAt11 = 453.08;

} // namespace

QStringList DesignFont::installedFiles() {
    QStringList files;
    // locate returns the first match across the data directories, so at most one file per name is
    // collected.
    for (const char* name : {"tahoma.ttf", "tahomabd.ttf"}) {
        const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                     QStringLiteral("wine/fonts/") + name);
        if (!found.isEmpty()) {
            files << found;
        }
    }
    return files;
}

bool DesignFont::available() {
    return QFontDatabase::families().contains(kFamily);
}

bool DesignFont::ensureRegistered(const QStringList& files) {
    if (available()) {
        return true;
    }
    for (const QString& file : files) {
        if (QFile::exists(file)) {
            // The result of the add is ignored; whether registration worked is judged only by
            // available() afterwards.
            QFontDatabase::addApplicationFont(file);
        }
    }
    return available();
}

QFont DesignFont::panels() {
    if (available()) {
        QFont font(kFamily);
        font.setPixelSize(kPanelPixels);
        return font;
    }
    QFont font;
    font.setPixelSize(kPanelPixels);
    return narrowedToDesignWidths(font);
}

QFont DesignFont::narrowedToDesignWidths(QFont font) {
    // pixelSize is -1 for a font sized in points, so the panels' size is assumed. At 22 pixels the
    // design width becomes 906.16.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : kPanelPixels;
    const double designWidth = kSampleWidthAt11 * pixels / kPanelPixels;
    // The stretch is reset so the measurement starts from the face's natural width, whatever
    // stretch the caller passed.
    font.setStretch(QFont::Unstretched);
    const double width = QFontMetricsF(font).horizontalAdvance(kSample);
    if (width <= designWidth) {
        return font;
    }
    // Widths follow the stretch closely but not exactly (hinting): step down until it fits.
    int stretch = static_cast<int>(100.0 * designWidth / width);
    font.setStretch(std::max(stretch, 50));
    // Steps down one unit at a time until the sample fits or the stretch reaches 50; at 50 the
    // font is returned even if still too wide.
    while (stretch > 50 && QFontMetricsF(font).horizontalAdvance(kSample) > designWidth) {
        font.setStretch(--stretch);
    }
    return font;
}

} // namespace tavro
