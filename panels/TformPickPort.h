#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace tavro {

// "Select Serial Port": a fixed dialog with one non-editable list of ports. It has no logic of
// its own; WidgetPrompts::pickPort fills and reads it.
class TformPickPort : public QDialog {
    Q_OBJECT

public:
    explicit TformPickPort(QWidget* parent = nullptr);

    // Sizes the dialog to its longest entry once the list is filled.
    void fitToEntries();

    QGroupBox* GroupBox1;
    QComboBox* listPorts;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

} // namespace tavro
