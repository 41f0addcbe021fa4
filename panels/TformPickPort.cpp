/*
 * Builds the port dialog: a titled group holding the port list, and OK and Cancel under it, with
 * OK as the default button so Enter accepts. The size is fixed when the dialog is built;
 * fitToEntries grows it once the list is filled, and never shrinks it.
 */
#include "panels/TformPickPort.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavro {

TformPickPort::TformPickPort(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("formPickPort"));
    setWindowTitle(QStringLiteral("Select Serial Port"));
    setModal(true);

    GroupBox1 = new QGroupBox(QStringLiteral("Serial Port"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    listPorts = new QComboBox(GroupBox1);
    listPorts->setObjectName(QStringLiteral("listPorts"));
    listPorts->setEditable(false);
    listPorts->setMinimumContentsLength(24);
    auto* groupLayout = new QVBoxLayout(GroupBox1);
    groupLayout->addWidget(listPorts);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);
    // Fixed at the hint, which reserves room for at least 24 characters in the list.
    setFixedSize(sizeHint());
}

void TformPickPort::fitToEntries() {
    // AdjustToContents lets the list's size hint follow its longest entry.
    listPorts->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The group box's layout caches the list's old size; renew it before the dialog's.
    GroupBox1->layout()->invalidate();
    GroupBox1->layout()->activate();
    layout()->invalidate();
    layout()->activate();
    // expandedTo keeps at least the current size, so fitting never makes the dialog smaller.
    setFixedSize(sizeHint().expandedTo(size()));
}

} // namespace tavro
