// The real program, started as a child process under the offscreen platform with a data folder of
// its own: the shutdown signals end it as "Exit" does, and a settings file it cannot read is kept.
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the process catches `signal` (its handler is installed): from /proc/<pid>/status.
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The program with `home` as its home and data home, its standard error in <home>/stderr, run as
// `uid` (when not the test's own). The runs share one cache folder: the first one's codec trial
// spares the others theirs.
class Program {
  public:
    Program(const fs::path& home, uid_t uid, const fs::path& cache) {
        const std::string h = home.string();
        std::vector<std::string> env = {"HOME=" + h,
                                        "XDG_DATA_HOME=" + h + "/data",
                                        "XDG_CONFIG_HOME=" + h + "/config",
                                        "XDG_CACHE_HOME=" + cache.string(),
                                        "XDG_RUNTIME_DIR=" + h + "/runtime",
                                        "QT_QPA_PLATFORM=offscreen",
                                        "PATH=/usr/bin:/bin"};
        for (const char* sub : {"config", "runtime"}) {
            fs::create_directories(home / sub);
            fs::permissions(home / sub, fs::perms::owner_all);
            if (uid != ::geteuid()) QVERIFY(::chown((home / sub).c_str(), uid, uid) == 0);
        }
        stderrFile_ = home / "stderr";
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (err >= 0) ::dup2(err, 2);
            if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(120);
            std::vector<char*> envp;
            for (std::string& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>(VORLIND_PROGRAM), nullptr};
            ::execve(VORLIND_PROGRAM, argv, envp.data());
            ::_exit(121);
        }
    }
    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits until the program catches the shutdown signals, at most `limit`.
    bool waitUntilListening(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // The forked child catches what the test catches until it runs the program.
            std::error_code ec;
            const bool program =
                fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == fs::path(VORLIND_PROGRAM);
            if (program && catches(pid_, SIGTERM) && catches(pid_, SIGINT) && catches(pid_, SIGHUP))
                return true;
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                ended_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits for the end, at most `limit`; the wait status, or -1 on time-out.
    int waitForEnd(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended_ && std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended_ ? status_ : -1;
    }
    std::string errors() const { return slurp(stderrFile_); }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    fs::path stderrFile_;
};

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kEndLimit = std::chrono::seconds(60);

}  // namespace

class ProgramSignalsTest : public QObject {
    Q_OBJECT
    QTemporaryDir cache_;
    const bool root_ = ::geteuid() == 0;
    const uid_t nobody_ = 65534;

  private slots:
    void initTestCase() {
        QVERIFY(cache_.isValid());
        // Also for the runs as "nobody".
        fs::permissions(cache_.path().toStdString(), fs::perms(0755));
        if (root_) QCOMPARE(::chown(cache_.path().toLocal8Bit().constData(), nobody_, nobody_), 0);
    }

    // A shutdown signal while the window is being made or once it runs: the settings are written
    // (those read kept, the rest at their values) and the program ends with status 0.
    void shutdownSignalsWriteTheSettings_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("afterMs");  // the wait between the handlers' start and the signal
        QTest::newRow("SIGTERM at once") << int(SIGTERM) << 0;
        QTest::newRow("SIGTERM once running") << int(SIGTERM) << 1500;
        QTest::newRow("SIGINT") << int(SIGINT) << 300;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 300;
    }
    void shutdownSignalsWriteTheSettings() {
        QFETCH(int, signal);
        QFETCH(int, afterMs);
        QTemporaryDir dir;
        const fs::path home = dir.path().toStdString();
        const fs::path settings = home / "data/BRK/Vorlind/Settings";
        fs::create_directories(settings);
        std::ofstream(settings / "VRL.ini") << "[Settings]\nQuality=17\n[Contact]\nMail=me@example.org\n";
        Program program(home, ::geteuid(), cache_.path().toStdString());
        QVERIFY2(program.waitUntilListening(kStartLimit), program.errors().c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        QCOMPARE(::kill(program.pid(), signal), 0);
        const int status = program.waitForEnd(kEndLimit);
        QVERIFY2(WIFEXITED(status), program.errors().c_str());
        QCOMPARE(WEXITSTATUS(status), 0);
        const std::string written = slurp(settings / "VRL.ini");
        QVERIFY2(written.find("NumberOfTiles=36\n") != std::string::npos, written.c_str());
        QVERIFY(written.find("Quality=17\n") != std::string::npos);
        QVERIFY(written.find("[Contact]\nMail=me@example.org\n") != std::string::npos);
        QVERIFY(!fs::exists(settings / "VRL.ini.lock"));
    }

    // A root-owned settings file of mode 600 ("sudo editor"), run by a user who cannot read it: the
    // end keeps it as VRL.ini.bad-<time> and writes a new one; when the Settings folder is not the
    // user's either, nothing is written and the standard error says why. As root the program runs as
    // "nobody"; as another user, the file is made unreadable by its mode.
    void unreadableSettingsFileIsKept_data() {
        QTest::addColumn<bool>("folderWritable");
        QTest::newRow("in the user's folder") << true;
        QTest::newRow("in a folder not the user's") << false;
    }
    void unreadableSettingsFileIsKept() {
        QFETCH(bool, folderWritable);
        QTemporaryDir dir;
        const fs::path home = dir.path().toStdString();
        const fs::path data = home / "data/BRK/Vorlind";
        const fs::path settings = data / "Settings";
        for (const char* sub : {"Settings", "Data", "Resources"}) fs::create_directories(data / sub);
        const std::string original = "[Settings]\nQuality=17\n";
        std::ofstream(settings / "VRL.ini") << original;
        const uid_t user = root_ ? nobody_ : ::geteuid();
        if (root_) {
            fs::permissions(home, fs::perms(0755));
            for (const auto& e : fs::recursive_directory_iterator(home))
                QCOMPARE(::chown(e.path().c_str(), user, user), 0);
            QCOMPARE(::chown(home.c_str(), user, user), 0);
            QCOMPARE(::chown((settings / "VRL.ini").c_str(), 0, 0), 0);
            fs::permissions(settings / "VRL.ini", fs::perms(0600));
            if (!folderWritable) QCOMPARE(::chown(settings.c_str(), 0, 0), 0);
        } else {
            fs::permissions(settings / "VRL.ini", fs::perms::none);
            if (!folderWritable) fs::permissions(settings, fs::perms(0555));
        }
        Program program(home, user, cache_.path().toStdString());
        QVERIFY2(program.waitUntilListening(kStartLimit), program.errors().c_str());
        QCOMPARE(::kill(program.pid(), SIGTERM), 0);
        const int status = program.waitForEnd(kEndLimit);
        fs::permissions(settings, fs::perms(0755));
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, program.errors().c_str());

        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(settings)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        fs::permissions(settings / names.front(), fs::perms(0600));
        if (!folderWritable) {
            QCOMPARE(names, std::vector<std::string>{"VRL.ini"});
            QCOMPARE(slurp(settings / "VRL.ini"), original);
            const std::string errors = program.errors();
            QVERIFY2(errors.find("Unable to write to " + (settings / "VRL.ini").string() +
                                 " (cannot keep the old file as ") != std::string::npos,
                     errors.c_str());
            return;
        }
        QCOMPARE(names.size(), std::size_t{2});
        QCOMPARE(names[0], std::string("VRL.ini"));
        QVERIFY(names[1].starts_with("VRL.ini.bad-"));
        fs::permissions(settings / names[1], fs::perms(0600));
        QCOMPARE(slurp(settings / names[1]), original);
        // The new file holds the defaults: nothing of the old one could be read.
        QVERIFY(slurp(settings / "VRL.ini").find("Quality=40\n") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(ProgramSignalsTest)
#include "program_signals_test.moc"
