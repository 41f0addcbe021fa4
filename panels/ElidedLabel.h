#pragma once

#include <QLabel>

namespace tavro {

// A one-line label that shows as much of its text as fits its width and ends what it cuts with
// "…"; the whole text is then its tooltip and what a screen reader reads. It asks for the whole
// text's width and takes less: with a size policy that ignores its hint (the default) it never
// pushes the layout, with a preferred one it gets the room where there is some.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace tavro
