#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zarn::test
{
/** The ids of this process's threads whose system name (at most 15 characters) starts with
    prefix. */
inline std::vector<pid_t> threadsNamed (const std::string& prefix)
{
    std::vector<pid_t> found;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            if (name.rfind (prefix, 0) == 0)
                found.push_back ((pid_t) std::atoi (entry->d_name));
        }
        closedir (tasks);
    }
    return found;
}

/** How often a thread of this process has gone to sleep and been woken (its voluntary context
    switches); -1 when the system does not say. */
inline long long timesWoken (pid_t tid)
{
    std::ifstream status ("/proc/self/task/" + std::to_string (tid) + "/status");
    std::string line;
    constexpr const char* key = "voluntary_ctxt_switches:";
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (key));
    return -1;
}
} // namespace zarn::test
