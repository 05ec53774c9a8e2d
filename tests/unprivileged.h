#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

// Permission checks do not apply to root. While one of these lives, the process acts as the
// unprivileged user "nobody", so read-only folders and unreadable files refuse it as they refuse
// the program's users. Does nothing when the tests already run unprivileged. Folders the test
// uses must be reachable by "nobody" (mode 0755 up the tree).
class ActAsUnprivilegedUser final {
public:
    ActAsUnprivilegedUser()
    {
        if (geteuid() != 0)
            return;
        const passwd *nobody = getpwnam("nobody");
        m_dropped = seteuid(nobody ? nobody->pw_uid : 65534) == 0;
    }
    ~ActAsUnprivilegedUser()
    {
        if (m_dropped)
            (void)seteuid(0);
    }
    ActAsUnprivilegedUser(const ActAsUnprivilegedUser &) = delete;
    ActAsUnprivilegedUser &operator=(const ActAsUnprivilegedUser &) = delete;

private:
    bool m_dropped = false;
};
