/*
 * The program's own command-line handling in two passes. answer runs before QApplication exists,
 * so help and version need no display; refuseLeftovers runs after Qt has removed its own options
 * from argv and refuses anything left.
 */
#include "app/program_options.h"

#include <cstring>

namespace options {

namespace {

constexpr const char* kProgram = "velto-viewer";

void usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [Qt options]\n"
                 "Viewer for networked digital video recorders: live video of up to 16 channels,\n"
                 "playback of recordings (File > New Search Window) and a list of sites.\n"
                 "\n"
                 "Options:\n"
                 "  -h, --help     print this help and exit\n"
                 "  --version      print the version and exit\n"
                 "Qt's standard options are taken as well, for example -style NAME,\n"
                 "-platform NAME or -display DISPLAY.\n"
                 "\n"
                 "The log goes to the system log (journalctl -t %s) and, when stderr is a\n"
                 "terminal or the system log cannot be reached, to stderr as well.\n",
                 kProgram, kProgram);
}

}  // namespace

// The first matching argument wins: "--version -h" prints the version, and "-h --version" prints
// the usage.
std::optional<int> answer(int argc, char** argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "%s %s\n", kProgram, VELTO_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuseLeftovers(int argc, char** argv, std::FILE* err) {
    // By now Qt has removed its own options from argv, so argc 1 means that nothing is left.
    if (argc < 2) return std::nullopt;
    const char* arg = argv[1];
    // Only the first leftover is reported; "-x foo" gives unknown option '-x'. A bare "-" also
    // counts as an option.
    if (arg[0] == '-')
        std::fprintf(err, "%s: unknown option '%s'\n", kProgram, arg);
    else
        std::fprintf(err, "%s: unexpected argument '%s'\n", kProgram, arg);
    std::fprintf(err, "Try '%s --help' for more information.\n", kProgram);
    // Status 2 for a usage error, the same status make_icons uses for wrong arguments.
    return 2;
}

}  // namespace options
