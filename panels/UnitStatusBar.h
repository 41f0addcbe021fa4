#pragma once

#include <QStatusBar>

#include <array>

namespace tavro {

class ElidedLabel;

// The main window's status bar: the port, the unit, the last complete poll, the commands waiting
// for the line, the scripts connected, and whether the unit is simulated or there is none (demo
// mode); the Help menu sits at its right end. Each field is shown whole where the window is wide
// enough and cut short with "…" where it is not, whole in its tooltip. To assistive technology
// it is a status bar whose name is the text of all its fields.
class UnitStatusBar : public QStatusBar {
    Q_OBJECT

public:
    enum class Field { Port, Unit, Poll, Waiting, Scripts, Mode };
    static constexpr int kFieldCount = 6;

    explicit UnitStatusBar(QWidget* parent = nullptr);

    // An empty text hides the field.
    void setField(Field field, const QString& text);
    QString field(Field field) const;
    // The fields shown, in order, as one line: what a screen reader reads.
    QString text() const;
    // The width at which every field and the Help button show whole (the bar's own size hint
    // follows its fields only once it is on the screen).
    int wholeWidth() const;

private:
    void updateName();

    std::array<ElidedLabel*, kFieldCount> fields_{};
};

} // namespace tavro
