#pragma once

#include <QLineEdit>

namespace tavro {

// A typed entry that takes effect only with Enter: its background shows the active-border
// colour while it is being edited (on focus and with each key) and the window colour once an
// Enter has been handled or the field is left. Enter is consumed and reported through
// `entered`; the owner decides whether to restore the field with `showHandled`.
class EntryField : public QLineEdit {
    Q_OBJECT

public:
    explicit EntryField(QWidget* parent = nullptr);

    // Only decimal digits can be typed, pasted or dropped.
    void setDigitsOnly();
    // The Enter has been handled: back to the window colour.
    void showHandled();
    bool editingShown() const { return editing_; }

    static QColor activeBorderColor();

signals:
    void entered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showEditing(bool editing);

    bool editing_ = false;
};

} // namespace tavro
