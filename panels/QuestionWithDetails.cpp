/*
 * QuestionWithDetails lays out a modal Yes/No warning: an icon and text above a row of buttons,
 * with a read-only details view below them that starts hidden. The constructor sizes the details
 * view to hold its longest line and all its lines, up to a share of the screen. setDetailsShown
 * folds the view out or in, then resizes the dialog to its layout and lifts it back onto the
 * screen if it grew past the bottom. keyPressEvent lets a plain Y or N press the matching button.
 */
#include "panels/QuestionWithDetails.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tavro {

namespace {

// The toggle's caption names the action a click will take, so it flips with each fold.
const QString kShow = QStringLiteral("Show Details...");
const QString kHide = QStringLiteral("Hide Details...");

} // namespace

QuestionWithDetails::QuestionWithDetails(const QString& text, const QString& details,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("QuestionWithDetails"));
    setWindowTitle(QStringLiteral("Warning"));
    setModal(true);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    text_ = new QLabel(text, this);
    text_->setObjectName(QStringLiteral("text"));
    // Plain text, so markup characters in a message show literally.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    yes_ = new QPushButton(QStringLiteral("&Yes"), this);
    yes_->setObjectName(QStringLiteral("yes"));
    yes_->setDefault(true);
    no_ = new QPushButton(QStringLiteral("&No"), this);
    no_->setObjectName(QStringLiteral("no"));
    toggle_ = new QPushButton(kShow, this);
    toggle_->setObjectName(QStringLiteral("details"));
    // The toggle never takes Return, which stays with the buttons that answer.
    toggle_->setAutoDefault(false);
    connect(yes_, &QPushButton::clicked, this, &QDialog::accept);
    connect(no_, &QPushButton::clicked, this, &QDialog::reject);
    connect(toggle_, &QPushButton::clicked, this, [this] { setDetailsShown(!detailsShown()); });

    details_ = new QPlainTextEdit(this);
    details_->setObjectName(QStringLiteral("detailsView"));
    details_->setReadOnly(true);
    details_->setPlainText(details);
    // One reason a line, paths and all, rather than a narrow column of wrapped fragments.
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->hide();

    // Room for every line whole, within the screen; scroll bars for what is beyond it.
    const QFontMetrics metrics(details_->font());
    // Example: a widest line of 600 px, a frame of 10, a scroll bar of 16 and an average character
    // of 7 give 633. The result is capped at nine tenths of the screen's width.
    const QStringList lines = details.split(u'\n');
    int widest = 0;
    for (const QString& line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int frame =
        2 * details_->frameWidth() + 2 * static_cast<int>(details_->document()->documentMargin());
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, details_);
    // Without any screen, a 1024 x 768 area stands in for the available room.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int width = widest + frame + scrollBar + metrics.averageCharWidth();
    // Example: ten lines of 16 px, plus a frame of 10 and half a line, give 178. The result is
    // capped at half the screen's height.
    const int height =
        static_cast<int>(lines.size()) * metrics.lineSpacing() + frame + metrics.lineSpacing() / 2;
    details_->setMinimumSize(std::min(width, room.width() * 9 / 10),
                             std::min(height, room.height() / 2));

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addSpacing(iconSize / 3);
    top->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    buttons->addWidget(toggle_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Stretch 1 gives the details view the height added when the dialog is resized.
    layout->addWidget(details_, 1);
    yes_->setFocus();
}

void QuestionWithDetails::keyPressEvent(QKeyEvent* event) {
    if (!(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))) {
        for (QPushButton* button : {yes_, no_}) {
            const QKeySequence mnemonic = button->shortcut();
            // "&Yes" gives the shortcut Alt+Y. Comparing only its key lets a plain Y press Yes;
            // Escape and Return go on to QDialog.
            if (!mnemonic.isEmpty() && mnemonic[0].key() == event->key()) {
                button->animateClick();
                return;
            }
        }
    }
    QDialog::keyPressEvent(event);
}

QString QuestionWithDetails::text() const {
    return text_->text();
}

QString QuestionWithDetails::detailedText() const {
    return details_->toPlainText();
}

bool QuestionWithDetails::detailsShown() const {
    // isHidden reflects the requested state even before the dialog is shown.
    return !details_->isHidden();
}

void QuestionWithDetails::setDetailsShown(bool shown) {
    details_->setVisible(shown);
    toggle_->setText(shown ? kHide : kShow);
    // Activating the layout first makes sizeHint account for the view just shown or hidden, so
    // folding in shrinks the dialog again.
    layout()->activate();
    resize(sizeHint().expandedTo(minimumSizeHint()));
    // Before the dialog is shown, only its size is set; its position is left to the window system.
    if (!isVisible() || !screen()) {
        return;
    }
    // Grown downwards past the screen's edge: up, so that the details' last lines show.
    const QRect room = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    if (frame.bottom() > room.bottom()) {
        // Example: with a bottom of 1100 on a screen ending at 1040, the dialog moves up 60 px,
        // but never above the screen's top.
        move(x(), std::max(room.top(), y() - (frame.bottom() - room.bottom())));
    }
}

} // namespace tavro
