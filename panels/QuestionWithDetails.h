#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavro {

// The Yes/No warning whose details fold out below its buttons ("No device found"). A message
// box fixes its size before it lays out its details, which cuts them at the bottom and leaves a
// gap above them; this box grows with its details instead, to show every line whole as far as
// the screen allows (scroll bars beyond that), and can be resized.
class QuestionWithDetails : public QDialog {
    Q_OBJECT

public:
    QuestionWithDetails(const QString& text, const QString& details, QWidget* parent = nullptr);

    QString text() const;
    QString detailedText() const;
    void setDetailsShown(bool shown);
    bool detailsShown() const;

    // Yes (Return, Y) accepts, No (Escape, N) rejects; the third button folds the details out
    // and in.
    QPushButton* yesButton() const { return yes_; }
    QPushButton* noButton() const { return no_; }
    QPushButton* detailsButton() const { return toggle_; }
    QPlainTextEdit* detailsView() const { return details_; }

protected:
    // Y and N answer without Alt, as in a message box.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* text_;
    QPushButton* yes_;
    QPushButton* no_;
    QPushButton* toggle_;
    QPlainTextEdit* details_;
};

} // namespace tavro
