#include "PanelSocket.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tavro::test {
namespace {

using ctl::PanelSocket;

// Distinct devices get distinct names, and every name is one plain file name.
TEST(PanelSocketTest, NamesTheSocketAfterTheDevice) {
    const struct {
        const char* device;
        const char* name;
    } cases[] = {
        {"/dev/ttyUSB0", "tavro-dev-ttyUSB0.sock"},
        {"/dev/pts/3", "tavro-dev-pts-3.sock"},
        {"/dev/a-b", "tavro-dev-a_2Db.sock"},
        {"/dev/a/-b", "tavro-dev-a-_2Db.sock"},
        {"/tmp/my port_1", "tavro-tmp-my_20port_5F1.sock"},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(PanelSocket::fileName(t.device).toStdString(), t.name) << t.device;
    }
}

// Whatever symlink leads to a device, the panel holding it and a client find the same socket.
TEST(PanelSocketTest, ResolvesSymlinksToTheDevice) {
    QTemporaryDir dir;
    const QString device = dir.filePath("ttyX");
    QFile(device).open(QIODevice::WriteOnly);
    ASSERT_EQ(::symlink(QFile::encodeName(device).constData(),
                        QFile::encodeName(dir.filePath("COM2")).constData()),
              0);
    const QString viaLink = PanelSocket::pathFor("/run", dir.filePath("COM2").toStdString());
    EXPECT_EQ(viaLink, PanelSocket::pathFor("/run", device.toStdString()));
    EXPECT_TRUE(viaLink.startsWith("/run/tavro-")) << viaLink.toStdString();
}

TEST(PanelSocketTest, LivesInTheRuntimeDirectoryElseInAPrivateOne) {
    QTemporaryDir runtime;
    QTemporaryDir temp;
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("TMPDIR", temp.path());
    EXPECT_EQ(PanelSocket::directory(env, nullptr), runtime.path());

    env.remove("XDG_RUNTIME_DIR");
    // A client only looks; the panel makes it.
    EXPECT_FALSE(PanelSocket::directory(env, nullptr, false));
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
    const auto fallback = PanelSocket::directory(env, nullptr);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, temp.filePath(QStringLiteral("tavro-%1").arg(::getuid())));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(*fallback).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Opened to others (or made by another user): not used.
    ASSERT_EQ(::chmod(QFile::encodeName(*fallback).constData(), 0777), 0);
    QString problem;
    EXPECT_FALSE(PanelSocket::directory(env, &problem));
    EXPECT_TRUE(problem.contains("not a private directory")) << problem.toStdString();
}

} // namespace
} // namespace tavro::test
