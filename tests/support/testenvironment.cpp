// Linked into every test executable: before main() runs, the process gets its own folders and the
// simulated card, so that a test binary started by hand (under a debugger, on a bench PC with the
// card library installed) is as safe as one started by CTest. It never reaches the card library,
// the shared documents folder, or the user's data, settings, state and cache homes.
//
// The folder is made under $TMPDIR (else /tmp) and removed when the process exits. A test that
// sets its own value of one of these variables later, in its own code, still wins, and so does
// a test that starts a child process (often its own executable) with an environment it chose:
// the child finds $TQM540_TEST_ISOLATED naming its parent's folder and leaves its environment be.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string &root()
{
    static std::string path;
    return path;
}

pid_t owner = 0; // a forked child that exits must not remove its parent's folder

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

void removeRoot()
{
    if (!root().empty() && ::getpid() == owner)
        ::nftw(root().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeFolder(const char *name, mode_t mode = 0700)
{
    const std::string path = root() + '/' + name;
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "test environment: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        std::_Exit(70);
    }
    return path;
}

void set(const char *name, const std::string &value)
{
    ::setenv(name, value.c_str(), 1);
}

struct IsolateTestProcess {
    IsolateTestProcess()
    {
        const char *parent = std::getenv("TQM540_TEST_ISOLATED");
        struct stat st{};
        if (parent && *parent == '/' && ::stat(parent, &st) == 0 && S_ISDIR(st.st_mode))
            return;
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp && *tmp == '/') ? tmp : "/tmp";
        pattern += "/tqm540-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "test environment: cannot create a folder under %s: %s\n",
                         tmp ? tmp : "/tmp", std::strerror(errno));
            std::_Exit(70);
        }
        root() = pattern;
        owner = ::getpid();
        std::atexit(removeRoot);
        set("TQM540_TEST_ISOLATED", root());

        set("HOME", makeFolder("home"));
        set("XDG_DATA_HOME", makeFolder("data"));
        set("XDG_CONFIG_HOME", makeFolder("config"));
        set("XDG_STATE_HOME", makeFolder("state"));
        set("XDG_CACHE_HOME", makeFolder("cache"));
        set("XDG_RUNTIME_DIR", makeFolder("runtime")); // else Qt makes /tmp/runtime-<user>
        set("TQM540_SHARED_DOCUMENTS", makeFolder("shared-documents"));
        set("TQM540_LOCK_DIR", makeFolder("lock")); // the one-program-per-card lock, else /run/lock
        // The simulated card, and a library path that loads nothing should a test ask for the
        // library without naming one of its own stand-ins.
        set("TQM540_CARD", "simulator");
        set("TQM540_CARD_LIBRARY", root() + "/no-card-library/libOstrel.so");
        ::unsetenv("TQM540_SIM_POSITIONS");
        // Headless unless the caller chose a platform (a debugging session may want windows).
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
};

const IsolateTestProcess isolateTestProcess;

} // namespace
