/*
 * Chooses the folder an export proposes, trying in turn the folder remembered in memory, the one
 * stored in the INI settings file, the documents folder and the home folder. `remember` records a
 * saved file's folder in memory and writes it to the file only when it differs from what is
 * stored.
 */
#include "ExportFolder.h"

#include "platform/AccessCodeSetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace tavro {

const QString ExportFolder::kKey = QStringLiteral("StatusHistory/ExportFolder");

ExportFolder::ExportFolder(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

ExportFolder ExportFolder::forEnvironment(const QProcessEnvironment& env) {
    return ExportFolder(AccessCodeSetting::settingsFilePath(env));
}

QString ExportFolder::stored() const {
    // A missing or non-regular settings file reads as nothing stored, so QSettings never opens it.
    if (settingsFile_.isEmpty() || !QFileInfo(settingsFile_).isFile()) {
        return {};
    }
    return QSettings(settingsFile_, QSettings::IniFormat).value(kKey).toString();
}

QString ExportFolder::folder() const {
    // A folder remembered in this run wins over the stored one; either is skipped when it is no
    // longer a directory.
    const QString last = last_.isEmpty() ? stored() : last_;
    if (!last.isEmpty() && QFileInfo(last).isDir()) {
        return last;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) {
        return documents;
    }
    return QDir::homePath();
}

void ExportFolder::remember(const QString& savedFile) {
    last_ = QFileInfo(savedFile).absolutePath();
    if (settingsFile_.isEmpty()) {
        return;
    }
    const QFileInfo info(settingsFile_);
    // Nothing is written when the path holds something other than a regular file, or when the file
    // already holds this folder.
    if ((info.exists() && !info.isFile()) || stored() == last_) {
        return;
    }
    const bool created = !info.exists();
    {
        QSettings settings(settingsFile_, QSettings::IniFormat);
        settings.setValue(kKey, last_);
        settings.sync();
    }
    // Only a file that this call brought into being has its permissions narrowed; an existing file
    // keeps its own.
    if (created && QFile::exists(settingsFile_)) {
        QFile::setPermissions(settingsFile_, QFile::ReadOwner | QFile::WriteOwner);
    }
}

} // namespace tavro
