/*
 * Implements a fixed-size Qt widget that shows a number held by SpinEditModel. Property setters
 * forward to the model, and the widget acts as the model's host: it measures text, places the
 * caret, resizes itself and emits OnChange or OnSetIncrement when the model calls back. Input
 * comes from key, mouse and focus handlers and from two SpinArrowButton children. A held button
 * starts a spin (BeginSpin) that a QTimer repeats and that endSpin closes on release, focus loss
 * or disabling. Layout comes from SpinEditLayout and is recomputed on resize, font change and
 * border change; handler work runs through guarded so exceptions become error reports.
 */
#include "TPlusSpinEdit.h"

#include "SpinArrowButton.h"
#include "SpinEditLayout.h"
#include "TPlusSpinEditAccessible.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <exception>

namespace {

// True for the four arrow keys, which the control claims both in the shortcut override and in the
// key handlers.
bool isArrowKey(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace

TPlusSpinEdit::TPlusSpinEdit(QWidget* parent) : QWidget(parent) {
    // The whole face is painted from one off-screen image: no background erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The repeat timer steps in the direction stored in fTimerStepsUp. Passing the timer itself as
    // sender lets StepUp and StepDown switch to the repeat interval and pause while the pointer is
    // off the button.
    fTimer = new QTimer(this);
    fTimer->setTimerType(Qt::PreciseTimer);
    connect(fTimer, &QTimer::timeout, this,
            [this] { guarded([this] { fTimerStepsUp ? StepUp(fTimer) : StepDown(fTimer); }); });

    TPlusSpinEditAccessible::installFactory();
    fUpButton = new SpinArrowButton(this);
    fDownButton = new SpinArrowButton(this);
    fUpButton->setAccessibleName(QStringLiteral("Increase"));
    fDownButton->setAccessibleName(QStringLiteral("Decrease"));
    for (SpinArrowButton* button : {fUpButton, fDownButton}) {
        connect(button, &SpinArrowButton::mouseDown, this,
                [this, button](Qt::MouseButton b, QPoint) {
                    // Capturing the button lets one shared handler tell ButtonMouseDown which
                    // direction to spin.
                    guarded([&] { ButtonMouseDown(button, b); });
                });
        connect(button, &SpinArrowButton::mouseUp, this,
                [this](Qt::MouseButton, QPoint) { guarded([&] { ButtonMouseUp(); }); });
        // A click reported without mouse presses takes a single guarded step through requestStep,
        // without starting a spin or the timer.
        connect(button, &SpinArrowButton::clickedWithoutMouse, this,
                [this, button] { requestStep(button == fUpButton); });
    }

    // Clicks focus the control only while it is enabled; Tab focuses it always.
    setFocusPolicy(Qt::TabFocus);
    setFont(defaultFont());
    // The initial width is eight times the resolved font pixel size, e.g. 128 pixels when the font
    // resolves to 16 pixels; the height stays as it is here.
    resize(QFontInfo(font()).pixelSize() * 8, height());

    // A Qt widget can measure its font from the start, so the window counts as created now.
    fWindowCreated = true;
    // Fills the model's digit metrics, which layout and auto size depend on.
    measureAndLayout();
}

TPlusSpinEdit::~TPlusSpinEdit() = default;

QFont TPlusSpinEdit::defaultFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    return font;
}

// Sends the message to the owner's reporter if one is set; with no reporter, or a reporter that
// throws, it goes to qWarning instead.
void TPlusSpinEdit::reportError(const QString& message) {
    try {
        if (fErrorReporter) {
            fErrorReporter(message);
            return;
        }
    } catch (...) {
        // The reporter itself failed; fall through to the log.
    }
    qWarning("%s", qPrintable(message));
}

// Qt event handlers must not let exceptions escape (also from handlers connected to OnChange).
template <typename F> void TPlusSpinEdit::guarded(F&& f) {
    // A std::exception is reported with its what() text; anything else is reported as a generic
    // message.
    try {
        f();
    } catch (const std::exception& e) {
        reportError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Unexpected error"));
    }
}

// These setters only forward to the model, which may call back through the SpinEditHost overrides
// to relayout, repaint and notify.
void TPlusSpinEdit::SetValueNotify(double value) {
    fModel.SetValueNotify(value);
}
void TPlusSpinEdit::SetValue(double value) {
    fModel.SetValue(value);
}
void TPlusSpinEdit::SetIntValue(int value) {
    fModel.SetIntValue(value);
}
void TPlusSpinEdit::SetMinValue(double x) {
    fModel.SetMinValue(x);
}
void TPlusSpinEdit::SetMaxValue(double x) {
    fModel.SetMaxValue(x);
}
void TPlusSpinEdit::SetIncrement(double x) {
    fModel.SetIncrement(x);
}
void TPlusSpinEdit::SetDecimals(int n) {
    fModel.SetDecimals(n);
}
void TPlusSpinEdit::SetBase(int b) {
    fModel.SetBase(b);
}
void TPlusSpinEdit::SetThousandSeparator(QChar c) {
    fModel.SetThousandSeparator(c);
}
void TPlusSpinEdit::SetAutoSize(bool on) {
    fModel.SetAutoSize(on);
}
void TPlusSpinEdit::SetLeadingDigits(int n) {
    fModel.SetLeadingDigits(n);
}
void TPlusSpinEdit::RightZero() {
    fModel.RightZero();
}

void TPlusSpinEdit::SetEnabled(bool on) {
    // Only the control's own flag changes; the QWidget stays enabled, so the Tab stop remains.
    fEnabled = on;
    // A spin cut off by disabling would otherwise never end: its release is ignored.
    if (!on && fModel.Spinning()) {
        endSpin();
    }
    update();
    // Relayout rebuilds both arrow glyphs with the new enabled flag.
    UpdateLayout();
}

void TPlusSpinEdit::SetBorderStyle(TBorderStyle style) {
    if (style == fBorderStyle) {
        return;
    }
    fBorderStyle = style;
    measureAndLayout();
    update();
}

int TPlusSpinEdit::textWidth(const QString& text) const {
    return QFontMetrics(font()).horizontalAdvance(text);
}

int TPlusSpinEdit::textHeight(const QString&) const {
    return QFontMetrics(font()).height();
}

// The width the host adds around the digits: the border on both sides, the button column as
// SpinEditLayout computes it from the digit width alone, and half a digit of padding. E.g. with a
// digit width of 9 and a single border, this is 2 + buttonWidth + 4.
int TPlusSpinEdit::chromeWidth() const {
    const int dw = fModel.DigitWidth();
    const int border = fBorderStyle == bsSingle ? 1 : 0;
    return 2 * border + SpinEditLayout::compute(0, 0, dw, 0).buttonWidth + dw / 2;
}

int TPlusSpinEdit::fontPixelHeight() const {
    return QFontInfo(font()).pixelSize();
}

void TPlusSpinEdit::moveCaret(int x, int y) {
    fCaret.moveTo(clientOrigin() + QPoint(x, y));
}

void TPlusSpinEdit::setBounds(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    // sizeHint returns the current size, so the parent layout is told the hint changed.
    updateGeometry();
    if (fWindowCreated) {
        UpdateLayout();
    }
}

QPoint TPlusSpinEdit::clientOrigin() const {
    // A single border insets the client area by one pixel on every side; with bsNone, client and
    // widget coordinates coincide.
    const int b = fBorderStyle == bsSingle ? 1 : 0;
    return QPoint(b, b);
}

QRect TPlusSpinEdit::clientRect() const {
    const int b = fBorderStyle == bsSingle ? 1 : 0;
    return rect().adjusted(b, b, -b, -b);
}

QRect TPlusSpinEdit::numberArea() const {
    const QRect client = clientRect();
    // The width runs up to the buttons' left edge in client coordinates, clamped at zero when the
    // widget is too narrow for any number area.
    return QRect(client.topLeft(), QSize(std::max(fButtonsLeft, 0), client.height()));
}

QSize TPlusSpinEdit::sizeHint() const {
    // The hint is the size the control has been given, so layouts keep the size set by setBounds
    // or by auto size.
    return size();
}

void TPlusSpinEdit::measureAndLayout() {
    const QFontMetrics fm(font());
    // The advance of "0" and the line height are the digit metrics that all widths derive from.
    fModel.SetDigitMetrics(fm.horizontalAdvance(QStringLiteral("0")), fm.height());
    if (fModel.AutoSize()) {
        // Re-applying auto size lets the model recompute the size from the new metrics; otherwise
        // only the layout is redone at the current size.
        fModel.SetAutoSize(true);
    } else {
        UpdateLayout();
    }
    if (hasFocus()) {
        createCaret();
    }
}

void TPlusSpinEdit::UpdateLayout() {
    const QRect client = clientRect();
    // Places both buttons and their glyphs, records where the number area ends, hands capXStop and
    // capYStart to the model, and has it recompute its display fields before the repaint.
    const SpinEditLayout l = SpinEditLayout::compute(client.width(), client.height(),
                                                     fModel.DigitWidth(), fModel.DigitHeight());
    const QPoint origin = clientOrigin();
    fUpButton->setGeometry(l.upButton.translated(origin));
    fDownButton->setGeometry(l.downButton.translated(origin));
    fUpButton->setGlyph(SpinArrowButton::makeGlyph(l.glyphExtent, true, fEnabled));
    fDownButton->setGlyph(SpinArrowButton::makeGlyph(l.glyphExtent, false, fEnabled));
    fButtonsLeft = l.upButton.left();
    fModel.SetCapXStop(l.capXStop);
    fModel.SetCapYStart(l.capYStart);
    fModel.UpdateDisplayFields();
    update();
}

void TPlusSpinEdit::createCaret() {
    const QRect& r = fModel.FocusRect();
    // The caret is recreated rather than resized: an underline two pixels high, as wide as right
    // minus left of the focus rectangle, placed on its bottom edge.
    fCaret.destroy();
    fCaret.create(r.right() - r.left(), 2);
    fCaret.moveTo(clientOrigin() + QPoint(r.left(), r.bottom()));
    fCaret.show();
}

bool TPlusSpinEdit::event(QEvent* event) {
    // Arrow keys, digits and Ctrl+0 belong to the control, not to application shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Modifiers are not checked, so a digit pressed with Ctrl or Alt is claimed as well.
        if (isArrowKey(key->key()) || (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TPlusSpinEdit::keyPressEvent(QKeyEvent* event) {
    // Arrow keys never travel on to the parent, so they cannot move the focus elsewhere.
    if (isArrowKey(event->key())) {
        event->accept();
    } else {
        event->ignore();
    }
    // A disabled control still swallows arrow keys but acts on nothing.
    if (!fEnabled) {
        return;
    }
    guarded([&] {
        const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
        switch (event->key()) {
        case Qt::Key_Left:
            // Left raises the focused column only while the focus rectangle starts more than a
            // digit width minus 2 from the left. With a digit width of 9, a left edge of 8 still
            // moves and a left edge of 7 does not.
            if (fModel.FocusRect().left() > fModel.DigitWidth() - 2) {
                fModel.SetIncExponent(fModel.IncExponent() + 1);
            }
            return;
        case Qt::Key_Right:
            // Right stops at the last decimal: with 2 decimals, the exponent goes no lower than
            // -2.
            if (fModel.IncExponent() > -fModel.Decimals()) {
                fModel.SetIncExponent(fModel.IncExponent() - 1);
            }
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Each press, auto-repeated ones included, calls BeginSpin and steps once; the caret
            // is hidden only when BeginSpin returns false.
            if (!fModel.BeginSpin()) {
                fCaret.hide();
            }
            event->key() == Qt::Key_Up ? StepUp(this) : StepDown(this);
            return;
        case Qt::Key_0:
            if (ctrl) {
                event->accept();
                fModel.RightZero();
                return;
            }
            break;
        default:
            break;
        }
        // Any other key with a modifier is left for shortcuts and menus, and only a single
        // produced character is offered to the model.
        if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            return;
        }
        const QString text = event->text();
        if (text.size() != 1) {
            return;
        }
        const SpinEditModel::TypeResult result = fModel.TypeDigit(text.front());
        // The key is accepted unless the model ignored the character; NotANumber also reports the
        // model's message.
        if (result != SpinEditModel::TypeResult::Ignored) {
            event->accept();
        }
        if (result == SpinEditModel::TypeResult::NotANumber) {
            reportError(SpinEditModel::NotAValidNumber);
        }
    });
}

void TPlusSpinEdit::keyReleaseEvent(QKeyEvent* event) {
    // X11 reports a held key as release/press pairs marked auto-repeat; only the real release
    // ends a key spin.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    if (!fEnabled) {
        event->ignore();
        return;
    }
    guarded([&] {
        // The real release of a key ends a running spin, which lets the model deliver the change
        // at the end of the spin.
        if (fModel.Spinning()) {
            fCaret.show();
            fModel.EndSpin();
        }
    });
    // Acceptance is decided after handling, so the release of a non-arrow key still travels on to
    // the parent.
    if (isArrowKey(event->key())) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TPlusSpinEdit::StepUp(QObject* sender) {
    if (!fEnabled) {
        return;
    }
    // Timer ticks switch the interval from InitialRepeatDelay to RepeatInterval. With the
    // defaults, steps fall at about 0, 500, 650 and 800 ms after the press.
    if (sender == fTimer) {
        fTimer->setInterval(RepeatInterval());
        // Held but off the button: the repetition pauses until the pointer returns.
        if (!fUpButton->isDown()) {
            return;
        }
    }
    // SetValueNotify limits the sum to the range and notifies when the value changed.
    fModel.SetValueNotify(fModel.Value() + fModel.Increment());
}

void TPlusSpinEdit::StepDown(QObject* sender) {
    if (!fEnabled) {
        return;
    }
    // Mirrors StepUp: subtracts Increment and pauses while the down button is not held.
    if (sender == fTimer) {
        fTimer->setInterval(RepeatInterval());
        if (!fDownButton->isDown()) {
            return;
        }
    }
    fModel.SetValueNotify(fModel.Value() - fModel.Increment());
}

void TPlusSpinEdit::requestStep(bool up) {
    guarded([&] { up ? StepUp(this) : StepDown(this); });
}

bool TPlusSpinEdit::requestValue(double value) {
    // Equal MinValue and MaxValue count as no range, so any finite value passes then.
    const bool limited = MinValue() != MaxValue();
    if (!fEnabled || !std::isfinite(value) ||
        (limited && (value < MinValue() || value > MaxValue()))) {
        return false;
    }
    // Rounds to the shown decimals: with 2 decimals, 3.14159 becomes round(314.159) / 100 = 3.14.
    const double scale = std::pow(10.0, Decimals());
    guarded([&] { SetValueNotify(std::round(value * scale) / scale); });
    return true;
}

void TPlusSpinEdit::valueStored() {
    // Publishes the model's current value to assistive technology as a value-change event whenever
    // the model reports a stored value.
    QAccessibleValueChangeEvent event(this, fModel.Value());
    QAccessible::updateAccessibility(&event);
}

void TPlusSpinEdit::ButtonMouseDown(SpinArrowButton* button, Qt::MouseButton mouseButton) {
    // Only the left button spins. The press takes the focus, starts the model's spin, arms the
    // timer with the initial delay and makes the first step at once; the direction is kept for the
    // timer's later steps.
    if (!fEnabled || mouseButton != Qt::LeftButton) {
        return;
    }
    if (!hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
    fModel.BeginSpin();
    fCaret.hide();
    fTimer->setInterval(InitialRepeatDelay());
    fTimer->start();
    fTimerStepsUp = button == fUpButton;
    fTimerStepsUp ? StepUp(this) : StepDown(this);
}

void TPlusSpinEdit::ButtonMouseUp() {
    // A release with no spin running, e.g. after a focus loss already ended it, does nothing.
    if (!fEnabled || !fModel.Spinning()) {
        return;
    }
    endSpin();
}

void TPlusSpinEdit::endSpin() {
    // Shared end of every spin: shows the caret again, stops the repetition and lets the model
    // finish the spin.
    fCaret.show();
    fTimer->stop();
    fModel.EndSpin();
}

void TPlusSpinEdit::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    guarded([&] {
        // The caret is rebuilt on each focus gain because focusOutEvent destroys it.
        createCaret();
        update();
    });
}

void TPlusSpinEdit::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    guarded([&] {
        // Losing the focus mid-spin loses its key or button release: end the spin here so a
        // held-back change is still delivered.
        if (fModel.Spinning()) {
            endSpin();
        }
        fCaret.hide();
        fCaret.destroy();
        update();
    });
}

void TPlusSpinEdit::handlePress(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The pointer's x is converted from widget to client coordinates before the model maps it
        // to a column exponent.
        const int x = static_cast<int>(event->position().x()) - clientOrigin().x();
        fModel.SetIncExponent(fModel.ExponentAt(x));
    }
    // Any button focuses the control, or only repaints it if it already has the focus.
    if (hasFocus()) {
        update();
    } else {
        setFocus(Qt::MouseFocusReason);
    }
}

void TPlusSpinEdit::mousePressEvent(QMouseEvent* event) {
    // Accepted even while disabled, so the press does not reach the parent.
    event->accept();
    if (!fEnabled) {
        return;
    }
    guarded([&] { handlePress(event); });
}

void TPlusSpinEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (!fEnabled) {
        return;
    }
    guarded([&] {
        // The second press of a double click picks the digit like any press, then zeroes the
        // digits right of it.
        handlePress(event);
        if (event->button() == Qt::LeftButton) {
            fModel.RightZero();
        }
    });
}

void TPlusSpinEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Until the window counts as created, layout is left to the constructor's measureAndLayout.
    if (fWindowCreated) {
        guarded([&] { UpdateLayout(); });
    }
}

void TPlusSpinEdit::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only font changes matter here: they change the digit metrics that every width depends on.
    if (event->type() == QEvent::FontChange && fWindowCreated) {
        guarded([&] { measureAndLayout(); });
    }
}

QImage TPlusSpinEdit::renderNumberArea() const {
    const QRect area = numberArea();
    // The image is at least 1x1 even when the number area is empty, filled with the Base color;
    // text sits at CapYStart plus the ascent.
    QImage image(std::max(area.width(), 1), std::max(area.height(), 1),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(palette().color(QPalette::Base));
    QPainter p(&image);
    p.setFont(font());
    const QFontMetrics fm(font());
    const int baseline = fModel.CapYStart() + fm.ascent();
    p.setPen(fEnabled ? palette().color(QPalette::Text) : QColor(128, 128, 128));

    // Placeholders are drawn as "0" and advance by exactly one digit width.
    const QString& text = fModel.Text();
    int x = fModel.CapXStart();
    // Runs between placeholders go out in one drawText and advance by their measured width, so
    // separators keep their own width. E.g. "__1,234" draws zeros at x and x+dw, then "1,234" at
    // x+2dw.
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'_') {
            p.drawText(x, baseline, QStringLiteral("0"));
            x += fModel.DigitWidth();
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && text[j] != u'_') {
            ++j;
        }
        const QString run = text.mid(i, j - i);
        p.drawText(x, baseline, run);
        x += fm.horizontalAdvance(run);
        i = j;
    }

    // With the focus, the focused column is a blue block with its character in white; without it,
    // only an underline remains, drawn when the rectangle is at least one pixel wide.
    if (fModel.HasFocusedColumn()) {
        const QRect& r = fModel.FocusRect();
        if (hasFocus()) {
            p.fillRect(QRect(r.left(), r.top(), r.right() - r.left(), r.bottom() - r.top()),
                       QColor(0, 0, 255));
            // FocusIndex counts from 1, hence the -1 when reading the character.
            QChar c = text[fModel.FocusIndex() - 1];
            if (c == u'_') {
                c = u'0';
            }
            p.setPen(Qt::white);
            p.drawText(r.left(), baseline, QString(c));
        } else if (r.right() - 1 >= r.left()) {
            p.setPen(Qt::black);
            p.drawLine(r.left(), r.bottom(), r.right() - 1, r.bottom());
        }
    }
    return image;
}

void TPlusSpinEdit::paintEvent(QPaintEvent*) {
    guarded([&] {
        // Display fields are computed lazily if the model has none yet. The border, the number
        // image and the caret are then drawn in that order, so the caret lies on top.
        if (!fModel.DisplayFieldsInitialized()) {
            fModel.UpdateDisplayFields();
        }
        QPainter p(this);
        if (fBorderStyle == bsSingle) {
            p.setPen(QPen(Qt::black, 0));
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        p.drawImage(numberArea().topLeft(), renderNumberArea());
        fCaret.paint(p);
    });
}
