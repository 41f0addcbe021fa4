#pragma once

#include <QGroupBox>

namespace tavro {

// A module's panel. While `marked` (a fault or limit bit of the module is set), its title stands
// in white on a red field, so that the mark does not rest on colour alone, and a screen reader
// hears what is wrong in the panel's description. The title's text and width stay as designed.
class ModuleGroupBox : public QGroupBox {
    Q_OBJECT

public:
    ModuleGroupBox(const QString& title, QWidget* parent = nullptr);

    // `what`: the captions of the bits that are set, for the description.
    void setMarked(bool marked, const QStringList& what = {});
    bool marked() const { return marked_; }
    // Where the title is drawn, in the box's coordinates.
    QRect titleRect() const;

protected:
    void initStyleOption(QStyleOptionGroupBox* option) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool marked_ = false;
};

} // namespace tavro
