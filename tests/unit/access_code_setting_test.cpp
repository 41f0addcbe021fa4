/*
 * Checks how AccessCodeSetting finds the controller access code: the TAVRO_LSC_ACCESS_CODE
 * variable first, then the LaserControllerAccessCode key in a settings file under XDG_CONFIG_HOME
 * or, without it, HOME/.config. Each test builds its own QProcessEnvironment and temporary config
 * directory, so nothing depends on the machine's real settings. Besides the accepted forms, the
 * tests pin the one-line problems reported for a code of the wrong form, for a file others may
 * read or write, and for a settings path that is a FIFO or a directory, and they check that no
 * problem text ever contains the code.
 */
#include "AccessCodeSetting.h"
#include "PortTable.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavro;

// The same environment and file are reused across the cases, so each case must set or remove the
// variable and rewrite the file before calling load.
TEST(AccessCodeSetting, EnvironmentFirstThenSettingsFileSevenDigitsOnly) {
    QTemporaryDir config;
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.path());
    const QString path = AccessCodeSetting::settingsFilePath(env);
    ASSERT_EQ(path, config.path() + "/Tavro/TavroModuleApp.conf");
    QDir(config.path()).mkpath("Tavro");
    // Truncates and rewrites the whole file each time, so a key from an earlier case never lingers
    // into the next one.
    auto writeFile = [&](const char* line) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[General]\n") + line + "\n");
    };
    // Cases, in order: a valid variable wins over a valid file; with no variable the file is used;
    // a file without the key gives nothing; a variable of six digits gives nothing even though the
    // file is valid, so a bad variable does not fall back to the file; eight digits or a letter
    // give nothing; surrounding spaces are trimmed, so " 7654321 " yields "7654321"; a non-digit
    // value in the file gives nothing.
    const struct {
        const char* env; // nullptr: unset
        const char* file;
        std::optional<std::string> code;
    } cases[] = {
        {"7654321", "LaserControllerAccessCode=1111111", "7654321"},
        {nullptr, "LaserControllerAccessCode=1111111", "1111111"},
        {nullptr, "Other=1", std::nullopt},
        {"123456", "LaserControllerAccessCode=1111111", std::nullopt},
        {"12345678", "", std::nullopt},
        {"12a4567", "", std::nullopt},
        {" 7654321 ", "", "7654321"},
        {nullptr, "LaserControllerAccessCode=abc", std::nullopt},
    };
    for (const auto& c : cases) {
        // A conditional expression used as a statement: it inserts the case's value, or removes
        // the variable for a nullptr case.
        c.env ? env.insert("TAVRO_LSC_ACCESS_CODE", c.env) : env.remove("TAVRO_LSC_ACCESS_CODE");
        writeFile(c.file);
        EXPECT_EQ(AccessCodeSetting::load(env), c.code) << (c.env ? c.env : "-") << " " << c.file;
    }
    // With neither the variable nor the file there must still be no code, so the program has no
    // default code of its own.
    env.remove("TAVRO_LSC_ACCESS_CODE");
    QFile::remove(path);
    EXPECT_EQ(AccessCodeSetting::load(env), std::nullopt) << "no built-in value";

    // Without XDG_CONFIG_HOME the path falls back to HOME plus /.config, as the expected path
    // shows.
    QProcessEnvironment home;
    home.insert("HOME", "/home/op");
    EXPECT_EQ(AccessCodeSetting::settingsFilePath(home),
              "/home/op/.config/Tavro/TavroModuleApp.conf");
}

// A missing file counts as no problem; an owner-only file (600) is fine; and each extra permission
// bit tried alone makes settingsFileProblem return a hint naming chmod 600 without the code.
TEST(AccessCodeSetting, SettingsFileReadableByOthersOrUnreadableIsReported) {
    QTemporaryDir config;
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.path());
    EXPECT_EQ(AccessCodeSetting::settingsFileProblem(env), std::nullopt) << "no file: no problem";
    QDir(config.path()).mkpath("Tavro");
    QFile f(AccessCodeSetting::settingsFilePath(env));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nLaserControllerAccessCode=1234567\n");
    f.close();

    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(AccessCodeSetting::settingsFileProblem(env), std::nullopt);
    // Each bit is added to owner read and write on its own, so the test shows that any one of them
    // triggers the problem.
    for (const auto extra :
         {QFileDevice::ReadGroup, QFileDevice::ReadOther, QFileDevice::WriteOther}) {
        ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra));
        const auto problem = AccessCodeSetting::settingsFileProblem(env);
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->contains("chmod 600"));
        EXPECT_FALSE(problem->contains("1234567")) << "the code itself is never shown";
    }
    // Once the variable supplies the code the file is not consulted, so even the still-too-open
    // file from the last loop pass reports no problem.
    env.insert("TAVRO_LSC_ACCESS_CODE", "7654321");
    EXPECT_EQ(AccessCodeSetting::settingsFileProblem(env), std::nullopt)
        << "the file is not used when the environment gives the code";
}

// A code that is given but is not seven digits is not used, and the reason names where it came
// from without showing it.
TEST(AccessCodeSetting, ACodeOfTheWrongFormSaysSoWithoutShowingIt) {
    // read returns both the code and a problem text; only the file case's text holds the path,
    // which replaces %1 before the comparison.
    QTemporaryDir config;
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.path());
    const QString path = AccessCodeSetting::settingsFilePath(env);
    QDir(config.path()).mkpath("Tavro");
    const struct {
        const char* env; // nullptr: unset
        const char* file;
        const char* problem;
        bool code;
    } cases[] = {
        {"12345", "", "the access code in TAVRO_LSC_ACCESS_CODE is not seven digits", false},
        {"123456a", "", "the access code in TAVRO_LSC_ACCESS_CODE is not seven digits", false},
        {nullptr, "LaserControllerAccessCode=12345",
         "the access code in LaserControllerAccessCode of %1 is not seven digits", false},
        {nullptr, "Other=1", "", false},
        {nullptr, "LaserControllerAccessCode=1234567", "", true},
    };
    // Each pass rewrites the file, so a case with an empty file text leaves only the section
    // header and no key.
    for (const auto& c : cases) {
        c.env ? env.insert("TAVRO_LSC_ACCESS_CODE", c.env) : env.remove("TAVRO_LSC_ACCESS_CODE");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[General]\n") + c.file + "\n");
        f.close();
        const AccessCode read = AccessCodeSetting::read(env);
        const QString expected = QString(c.problem).replace("%1", path);
        EXPECT_EQ(read.problem.toStdString(), expected.toStdString());
        EXPECT_EQ(read.code.has_value(), c.code) << c.file;
        // Every value tried contains 12345, so this single check covers each case and shows the
        // value is left out of every problem text.
        EXPECT_FALSE(read.problem.contains("12345")) << "the value is never shown";
    }
}

// A FIFO or a directory where the settings file belongs is not read (a FIFO would block the
// reader until someone writes), and one line says so; a symbolic link to a file is read.
TEST(AccessCodeSetting, SettingsFileThatIsNoRegularFileIsSkippedWithOneLine) {
    // The file holds both the access code and a [Ports] entry, so one read is checked through
    // PortTable and AccessCodeSetting alike.
    QTemporaryDir config;
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.path());
    const QString path = AccessCodeSetting::settingsFilePath(env);
    const QByteArray content = "[General]\nLaserControllerAccessCode=1234567\n"
                               "[Ports]\n5=tcp://127.0.0.1:4001\n";
    QDir(config.path()).mkpath("Tavro");
    const QString real = config.filePath("real.conf");
    QFile f(real);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    // Owner-only permissions keep settingsFileProblem quiet in the link case, so any problem
    // reported there would come from the file's kind.
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    const struct {
        const char* kind;
        std::function<void()> make;
        bool read;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         false},
        {"a directory", [&] { ASSERT_TRUE(QDir().mkpath(path)); }, false},
        {"a link to a file", [&] { ASSERT_TRUE(QFile::link(real, path)); }, true},
    };
    // Both a file or link and a directory are cleared before each make, since the previous case
    // may have left either at the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        QFile::remove(path);
        QDir().rmdir(path);
        c.make();
        // Should the FIFO be opened after all, this writer gives each reader the content and
        // ends it, so the test fails on what was read instead of hanging.
        std::atomic<bool> done = false;
        // lstat looks at the path itself rather than a link's target, so only the FIFO case starts
        // the writer loop; in the other cases the thread ends at once.
        struct stat st {};
        const bool fifo =
            ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
        // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so the
        // loop retries every 10 ms and feeds content only to a reader that is really waiting.
        std::thread writer([&] {
            while (fifo && !done) {
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    [[maybe_unused]] const auto n = ::write(fd, content.data(), content.size());
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const PortTable table = PortTable::fromEnvironment(env);
        const AccessCode code = AccessCodeSetting::read(env);
        const auto problem = AccessCodeSetting::settingsFileProblem(env);
        // Set only after all three reads have returned, so the writer keeps serving any reader
        // until then; join then waits for its last pass.
        done = true;
        writer.join();
        // The link case: port 5 and the code both come from the linked file, with no problem
        // lines.
        if (c.read) {
            EXPECT_TRUE(table.settingsProblems().isEmpty());
            EXPECT_EQ(table.devicePath(5), "tcp://127.0.0.1:4001");
            EXPECT_EQ(code.code, "1234567");
            continue;
        }
        // Only PortTable reports the skipped file, as one line naming the path and the kind.
        EXPECT_EQ(table.settingsProblems().join('\n').toStdString(),
                  QString("the settings file %1 is %2, not a regular file; it is not read")
                      .arg(path, c.kind)
                      .toStdString());
        // Port 5 falls back to the built-in device, as the file was not read.
        EXPECT_EQ(table.devicePath(5), "/dev/ttyS4");
        EXPECT_EQ(code.code, std::nullopt);
        EXPECT_TRUE(code.problem.isEmpty());
        EXPECT_EQ(problem, std::nullopt) << "a file that is not read is not judged either";
    }
}
