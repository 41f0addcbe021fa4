/*
 * Builds the status bar's six fields as elided labels, one per Field in enum order, each hidden
 * until it is given text. setField touches a label only when its text or visibility would change,
 * and then renames the bar for assistive technology to the shown fields joined by "; ". wholeWidth
 * adds up the size hints of the visible direct children to give the width at which nothing is cut
 * short.
 */
#include "panels/UnitStatusBar.h"

#include "panels/ElidedLabel.h"

namespace tavro {

namespace {

// Object names in Field order; the static_assert below catches a wrong count but not a wrong
// order.
const char* const kFieldNames[] = {"StatusPort",    "StatusUnit",    "StatusPoll",
                                   "StatusWaiting", "StatusScripts", "StatusMode"};

} // namespace

UnitStatusBar::UnitStatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName(QStringLiteral("StatusBar"));
    static_assert(std::size(kFieldNames) == kFieldCount);
    for (int i = 0; i < kFieldCount; ++i) {
        auto* label = new ElidedLabel(this);
        label->setObjectName(QString::fromLatin1(kFieldNames[i]));
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Sunken, as status bar fields are, so that each reads as one.
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setMargin(2);
        label->hide();
        // Permanent: a message shown in the bar would hide them.
        addPermanentWidget(label);
        // Index i is the Field's value, because the enum counts 0 to 5 in this order.
        fields_[static_cast<std::size_t>(i)] = label;
    }
}

void UnitStatusBar::setField(Field field, const QString& text) {
    ElidedLabel* label = fields_[static_cast<std::size_t>(field)];
    // Returning early when nothing changes saves relaying the text and renaming the bar.
    if (label->fullText() == text && label->isHidden() == text.isEmpty()) {
        return;
    }
    label->setFullText(text);
    label->setVisible(!text.isEmpty());
    updateName();
}

QString UnitStatusBar::field(Field field) const {
    return fields_[static_cast<std::size_t>(field)]->fullText();
}

QString UnitStatusBar::text() const {
    QStringList shown;
    for (const ElidedLabel* label : fields_) {
        // Empty fields are hidden and left out, so Port "COM1" and Waiting "Commands waiting: 0"
        // read "COM1; Commands waiting: 0".
        if (!label->fullText().isEmpty()) {
            shown << label->fullText();
        }
    }
    return shown.join(QStringLiteral("; "));
}

int UnitStatusBar::wholeWidth() const {
    // Each widget with the spacing and margin QStatusBar puts around it, generously.
    constexpr int kAround = 12;
    int width = kAround;
    // Direct children include any other widget added to the bar besides the fields; isWindow
    // leaves out top-level children such as popups.
    for (const QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isHidden() && !w->isWindow()) {
            width += w->sizeHint().width() + kAround;
        }
    }
    return width;
}

void UnitStatusBar::updateName() {
    setAccessibleName(text());
}

} // namespace tavro
