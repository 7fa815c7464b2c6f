// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Arguments of the small tools: -h or --help prints the usage and exits, any
// other argument that starts with '-' is refused ("--" ends the options, for
// a file name that starts with '-'), and exactly `wanted` plain arguments
// must be given. Nothing is written before the arguments are known good.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

// Fills `plain` and returns -1 to go on, or the exit status: 0 after --help,
// 2 for arguments that do not fit.
inline int readToolArguments (int argc, char** argv, const char* name, const char* usage, size_t wanted,
                              std::vector<const char*>& plain)
{
    bool options = true;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (options && std::strcmp (arg, "--") == 0)
        {
            options = false;
        }
        else if (options && (std::strcmp (arg, "-h") == 0 || std::strcmp (arg, "--help") == 0))
        {
            std::fputs (usage, stdout);
            return 0;
        }
        else if (options && arg[0] == '-')
        {
            std::fprintf (stderr, "%s: unknown option '%s'\n%s", name, arg, usage);
            return 2;
        }
        else
        {
            plain.push_back (arg);
        }
    }

    if (plain.size() != wanted)
    {
        std::fprintf (stderr, "%s: %s\n%s", name, plain.size() < wanted ? "missing arguments" : "too many arguments",
                      usage);
        return 2;
    }
    return -1;
}
