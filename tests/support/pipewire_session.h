// A private PipeWire session for a test: its own runtime folder, a D-Bus session bus, the pipewire
// daemon and the wireplumber session manager, and test cameras (pipewire_test_camera) that come and
// go. This process is pointed at it (XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS); everything is
// stopped at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace vorlind::test {

class PipeWireSession {
  public:
    PipeWireSession() {
        const std::filesystem::path run = dir_.path() / "run";
        std::filesystem::create_directory(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        ::setenv("PIPEWIRE_RUNTIME_DIR", run.c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        const std::string bus = "unix:path=" + (run / "bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        ::setenv("HOME", dir_.str().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", dir_.file("state").c_str(), 1);
        ::setenv("PIPEWIRE_LOG_SYSTEMD", "false", 1);
        ::setenv("WIREPLUMBER_DEBUG", "0", 1);
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, "dbus.log");
        waitFor(run / "bus", "the session bus");
        daemon_ = spawn({"pipewire"}, "pipewire.log");
        waitFor(run / "pipewire-0", "the pipewire daemon");
        manager_ = spawn({"wireplumber"}, "wireplumber.log");
    }
    ~PipeWireSession() {
        for (pid_t pid : cameras_) stop(pid);
        stop(manager_);
        stop(daemon_);
        stop(bus_);
    }
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Publishes a test camera; its process id, for stopCamera().
    pid_t startCamera(const std::vector<std::string>& args) {
        std::vector<std::string> argv{VORLIND_TEST_CAMERA};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = spawn(argv, "camera.log");
        cameras_.push_back(pid);
        return pid;
    }
    void stopCamera(pid_t pid) {
        std::erase(cameras_, pid);
        stop(pid);
    }
    // Runs a PipeWire tool (pw-cli and the like) in the session to its end; its exit status.
    int run(const std::vector<std::string>& args) {
        const pid_t pid = spawn(args, "tools.log");
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const TempDir& dir() const { return dir_; }

  private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = dir_.file(log);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0) throw std::runtime_error("cannot start " + args[0]);
        return pid;
    }
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Until the daemon takes connections on its socket: the socket's file appears at bind(), before the
    // daemon listens, and a connection in between is refused.
    static void waitFor(const std::filesystem::path& path, const char* what) {
        for (int i = 0; i < 2000; ++i) {
            if (accepts(path)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error(std::string(what) + " did not start");
    }
    static bool accepts(const std::filesystem::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    TempDir dir_;
    pid_t bus_ = 0;
    pid_t daemon_ = 0;
    pid_t manager_ = 0;
    std::vector<pid_t> cameras_;
};

}  // namespace vorlind::test
