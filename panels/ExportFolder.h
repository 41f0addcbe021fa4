#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace tavro {

// Where an export proposes to save: the folder of the last export, kept in the per-user
// settings file (group [StatusHistory], key ExportFolder) so that the next run proposes it too;
// without one, or when it is gone, the user's documents folder, else the home folder.
//
// Only a regular settings file is read or written: anything else in its place (a FIFO, a
// device) would block the window or is not ours to replace.
class ExportFolder {
public:
    static const QString kKey; // "StatusHistory/ExportFolder"

    // An empty path remembers within this run only.
    explicit ExportFolder(QString settingsFile = {});
    // The per-user settings file the environment names ($XDG_CONFIG_HOME/Tavro/...).
    static ExportFolder forEnvironment(const QProcessEnvironment& env);

    QString folder() const;
    // A file was saved: its folder is proposed from now on, in this run and the next ones. A
    // settings file created here is readable by its owner only, as it may hold the access code.
    void remember(const QString& savedFile);

    const QString& settingsFile() const { return settingsFile_; }

private:
    QString stored() const;

    QString settingsFile_;
    QString last_;
};

} // namespace tavro
