/*
 * Builds the program's about box from two inputs: the version text and a documentation directory
 * that documentationDirectory finds by probing for README.md relative to the program's own
 * directory. The constructor turns that directory into file links, adding the panel page and
 * licence links only for files that exist there, and always ends with the manual page names. All
 * of this becomes one rich-text label whose links open outside the dialog, followed by a Close
 * button. An empty directory leaves only the manual page line.
 */
#include "panels/AboutDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#ifndef TAVRO_DOC_FROM_BIN
// The path from the program's bin directory to the installed documentation directory; a build may
// define it otherwise.
#define TAVRO_DOC_FROM_BIN "../share/doc/tavro-module-app"
#endif

namespace tavro {

namespace {

// The text is inserted without HTML escaping, so it is given only literal command names.
QString code(const char* text) {
    return QStringLiteral("<tt>%1</tt>").arg(QLatin1String(text));
}

// The href is a file URL, fully percent-encoded so spaces and non-ASCII characters survive. The
// visible path is HTML-escaped so that a '&' or '<' in a directory name cannot break the markup.
QString link(const QString& path) {
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), path.toHtmlEscaped());
}

} // namespace

// Candidates are tried in order, installed location first. The first one holding a README.md wins;
// for example, a programDir of /usr/bin resolves to /usr/share/doc/tavro-module-app, and
// /src/build/bin resolves to /src.
QString AboutDialog::documentationDirectory(const QString& programDir) {
    const QDir dir(programDir);
    // Installed: bin/ and share/doc/<package>/ under one prefix. Built: build/bin/ below the
    // source tree.
    for (const QString& candidate : {QStringLiteral(TAVRO_DOC_FROM_BIN), QStringLiteral("../..")}) {
        // cleanPath folds the ".." steps, so the returned path and the links built from it carry
        // no "bin/..".
        const QString path = QDir::cleanPath(dir.absoluteFilePath(candidate));
        if (QFileInfo(path + QStringLiteral("/README.md")).isFile()) {
            return path;
        }
    }
    // An empty string tells the constructor to leave out every file link.
    return {};
}

AboutDialog::AboutDialog(const QString& version, const QString& documentationDir, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("AboutDialog"));
    setWindowTitle(QStringLiteral("About Tavro Module App"));

    QString documentation;
    if (!documentationDir.isEmpty()) {
        documentation = QStringLiteral("The manual: %1.<br>")
                            .arg(link(documentationDir + QStringLiteral("/README.md")));
        // The page on the panel itself, beside the README in both trees.
        const QString panelPage = documentationDir + QStringLiteral("/docs/using-the-panel.md");
        if (QFileInfo(panelPage).isFile()) {
            documentation += QStringLiteral("Using the panel: %1.<br>").arg(link(panelPage));
        }
        // The package's copyright file, or the source tree's LICENSE.
        for (const QString& name : {QStringLiteral("copyright"), QStringLiteral("LICENSE")}) {
            const QString licence = documentationDir + u'/' + name;
            if (QFileInfo(licence).isFile()) {
                documentation +=
                    QStringLiteral("The licence's full text: %1.<br>").arg(link(licence));
                break;
            }
        }
    }
    // Appended whatever the directory, so the paragraph is never empty.
    documentation +=
        QStringLiteral("The manual pages: %1, %2, %3.")
            .arg(code("man TavroModuleApp"), code("man tavro-ctl"), code("man tavro-unit-sim"));

    // Parented to the dialog, which owns and deletes it.
    TextLabel = new QLabel(this);
    TextLabel->setObjectName(QStringLiteral("AboutText"));
    TextLabel->setTextFormat(Qt::RichText);
    // Clicking a file link hands it to the desktop's handler instead of emitting a signal the
    // dialog would have to serve.
    TextLabel->setOpenExternalLinks(true);
    TextLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    TextLabel->setWordWrap(true);
    // Wide enough for the line of manual pages, whose names must not break at their hyphens.
    TextLabel->setMinimumWidth(TextLabel->fontMetrics().averageCharWidth() * 84);
    // The version is escaped because it is plain text, while the documentation argument is already
    // HTML. The multi-argument arg substitutes all four in one pass, so a '%' inside the version
    // is not replaced again.
    TextLabel->setText(
        QStringLiteral(
            "<p><b>Tavro Module App</b> %1</p>"
            "<p>The control panel for a unit of motorized optical modules on one serial line, "
            "with %2, the same core on the command line for scripts, and %3, a simulated "
            "unit.</p>"
            "<p>Copyright &copy; 2026 The Tavro developers.<br>"
            "Licence: BSD-3-Clause (the BSD 3-Clause licence).</p>"
            "<p>%4</p>"
            "<p>F1 or the window's context menu shows this box; Ctrl+H opens the status "
            "history.</p>")
            .arg(version.toHtmlEscaped(), code("tavro-ctl"), code("tavro-unit-sim"),
                 documentation));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so rejected is the signal it emits.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TextLabel);
    layout->addWidget(buttons);
}

} // namespace tavro
