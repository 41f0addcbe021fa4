#pragma once

#include <QLabel>

namespace tavro {

// A one-line label that shows as much of its text as fits its width and ends what it cuts with
// "…"; the whole text is then its tooltip. Its width never pushes the layout: it takes what it
// is given.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }

public slots:
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace tavro
