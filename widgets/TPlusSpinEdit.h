#pragma once

#include "SpinEditCaret.h"
#include "SpinEditHost.h"
#include "SpinEditModel.h"

#include <QWidget>
#include <functional>

class QTimer;
class SpinArrowButton;

// Right-aligned numeric entry with a focused digit. The arrow keys move the focus between digit
// columns and step the value by the focused digit's weight, typed digits overwrite from left to
// right, a click picks the digit under the pointer, a double click or Ctrl+0 zeroes the digits
// right of it, and two arrow buttons step once when pressed, again after InitialRepeatDelay and
// then every RepeatInterval while held.
//
// Typical use by a panel:
//   auto* adj = new TPlusSpinEdit(panel);
//   adj->setObjectName("A0AttenuatorAdj");
//   adj->SetMaxValue(100);             // MinValue 0 is the default
//   adj->SetIncrement(1);
//   connect(adj, &TPlusSpinEdit::OnChange, this, [](TPlusSpinEdit* s) { use(s->Value()); });
//   adj->setErrorReporter([](const QString& m) { showGeneralError(m); });
//
// Notifications are Qt signals: OnChange when the value changed (every step of a spin with
// TrackSpin on; once at the end of the spin with it off) and OnSetIncrement when the step or the
// focused digit changed. Writing Value (SetValueNotify) notifies as well; SetValue does not.
//
// Enabled()/SetEnabled() is the control's own enabled state: a disabled control is drawn gray and
// ignores keys, clicks and arrow buttons but stays focusable with Tab. Do not disable the QWidget
// itself. The control starts with a 16-pixel Tahoma font (or Qt's nearest match); setFont() with
// AutoSize on re-measures and resizes it at once.
//
// To assistive technology the control is a spin box (TPlusSpinEditAccessible): give it a name
// with a caption label whose buddy it is, or with setAccessibleName(); the arrow buttons are
// "Increase" and "Decrease".
class TPlusSpinEdit : public QWidget, private SpinEditHost {
    Q_OBJECT
    Q_PROPERTY(double Value READ Value WRITE SetValueNotify)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(double Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(int Decimals READ Decimals WRITE SetDecimals)
    Q_PROPERTY(bool TrackSpin READ TrackSpin WRITE SetTrackSpin)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)

    explicit TPlusSpinEdit(QWidget* parent = nullptr);
    ~TPlusSpinEdit() override;

    double Value() const { return fModel.Value(); }
    // Writer of Value: limits to the range and notifies OnChange when the value changed.
    void SetValueNotify(double value);
    // Stores a value limited to the range without notifying.
    void SetValue(double value);
    int IntValue() const { return fModel.IntValue(); }
    void SetIntValue(int value);
    double MinValue() const { return fModel.MinValue(); }
    void SetMinValue(double x);
    double MaxValue() const { return fModel.MaxValue(); }
    void SetMaxValue(double x);
    double Increment() const { return fModel.Increment(); }
    void SetIncrement(double x);
    int Decimals() const { return fModel.Decimals(); }
    void SetDecimals(int n);
    int Base() const { return fModel.Base(); }
    void SetBase(int b);
    QChar ThousandSeparator() const { return fModel.ThousandSeparator(); }
    void SetThousandSeparator(QChar c);
    bool AutoSize() const { return fModel.AutoSize(); }
    void SetAutoSize(bool on);
    int LeadingDigits() const { return fModel.LeadingDigits(); }
    void SetLeadingDigits(int n);
    bool TrackSpin() const { return fModel.TrackSpin(); }
    void SetTrackSpin(bool on) { fModel.SetTrackSpin(on); }
    bool EditorEnabled() const { return fModel.EditorEnabled(); }
    void SetEditorEnabled(bool on) { fModel.SetEditorEnabled(on); }
    bool EnterRequired() const { return fModel.EnterRequired(); }
    void SetEnterRequired(bool on) { fModel.SetEnterRequired(on); }
    bool Enabled() const { return fEnabled; }
    void SetEnabled(bool on);
    TBorderStyle BorderStyle() const { return fBorderStyle; }
    void SetBorderStyle(TBorderStyle style);
    // The display text: placeholders "_" and separators included.
    QString Text() const { return fModel.Text(); }

    void RightZero();
    // One step; sender is the repeat timer for repeated steps, anything else for single ones.
    void StepUp(QObject* sender = nullptr);
    void StepDown(QObject* sender = nullptr);

    // Changes asked for by assistive technology, taken as the operator's own (OnChange fires).
    // A step is an arrow button's single step, limited to the range. A whole value is refused
    // (false, nothing changes) outside MinValue..MaxValue, when it is not a finite number or
    // while the control is disabled; otherwise it is rounded to the shown decimals and assigned.
    void requestStep(bool up);
    bool requestValue(double value);

    // Delay to the first repeated step of a held arrow button, and the interval of the
    // following ones, in milliseconds (500 and 150 unless set).
    int InitialRepeatDelay() const { return fInitialRepeatDelay; }
    void SetInitialRepeatDelay(int ms) { fInitialRepeatDelay = ms; }
    int RepeatInterval() const { return fRepeatInterval; }
    void SetRepeatInterval(int ms) { fRepeatInterval = ms; }

    // Where input errors ("Not a valid number") of this control go; by default they are logged
    // with qWarning. The owner of the control sets it (for example to its general error box).
    using ErrorReporter = std::function<void(const QString& message)>;
    void setErrorReporter(ErrorReporter reporter) { fErrorReporter = std::move(reporter); }

    static QFont defaultFont();

    // Inspection for owners and tests.
    const SpinEditModel& model() const { return fModel; }
    SpinArrowButton* upButton() const { return fUpButton; }
    SpinArrowButton* downButton() const { return fDownButton; }
    QTimer* repeatTimer() const { return fTimer; }
    const SpinEditCaret& caret() const { return fCaret; }
    // The number area in widget coordinates: the client area left of the arrow buttons.
    QRect numberArea() const;
    // Client coordinates (inside the border) to widget coordinates.
    QPoint clientOrigin() const;

    QSize sizeHint() const override;

signals:
    void OnChange(TPlusSpinEdit* sender);
    void OnSetIncrement(TPlusSpinEdit* sender);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int textWidth(const QString& text) const override;
    int textHeight(const QString& text) const override;
    int fontPixelHeight() const override;
    int chromeWidth() const override;
    bool windowExists() const override { return fWindowCreated; }
    bool hasInputFocus() const override { return hasFocus(); }
    void moveCaret(int x, int y) override;
    void repaintNow() override { update(); }
    void invalidate() override { update(); }
    int boundsLeft() const override { return x(); }
    int boundsTop() const override { return y(); }
    int boundsWidth() const override { return width(); }
    void setBounds(int left, int top, int width, int height) override;
    void changed() override { emit OnChange(this); }
    void incrementSet() override { emit OnSetIncrement(this); }
    void valueStored() override;

    // Measures the digit and re-applies auto size and layout, as after window creation.
    void measureAndLayout();
    void UpdateLayout();
    QRect clientRect() const;
    QImage renderNumberArea() const;
    void createCaret();
    void ButtonMouseDown(SpinArrowButton* button, Qt::MouseButton mouseButton);
    void ButtonMouseUp();
    void endSpin();
    void handlePress(QMouseEvent* event);
    template <typename F> void guarded(F&& f);
    void reportError(const QString& message);

    SpinEditModel fModel{*this};
    SpinArrowButton* fUpButton = nullptr;
    SpinArrowButton* fDownButton = nullptr;
    QTimer* fTimer = nullptr;
    SpinEditCaret fCaret{this};
    bool fEnabled = true;
    TBorderStyle fBorderStyle = bsSingle;
    bool fWindowCreated = false;
    bool fTimerStepsUp = true;
    int fButtonsLeft = 0;
    int fInitialRepeatDelay = 500;
    int fRepeatInterval = 150;
    ErrorReporter fErrorReporter;
};
