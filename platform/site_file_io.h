#pragma once
// The site list file on disk, as bytes: where it lives, reading it without
// hanging or swallowing more than a bound, keeping a file aside, and the
// atomic save. Its text format is protocol/site_file. The file holds every
// site's password: its folder is made 0700, the file 0600, and a save
// replaces it atomically.
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// "<data home>/Velto Client for MAC/siteEntry.kwi", the data home being
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// Empty when neither gives an absolute path.
std::string siteFilePath();
// Creates the file's folder (and missing parents) with mode 0700 when nothing
// is at its path. False, with the reason in *why, when it cannot.
bool makeSiteFolder(const std::string& file, std::string* why);

struct SiteFileRead {
    std::string bytes;    // the file's bytes; empty when not opened
    bool opened = false;  // a regular file was read
    bool whole = true;    // false: something is at the path that was not read
    std::string why;      // why not (or why nothing was read), for the log
};
// Reads the file (through a symbolic link). Nothing at the path reads as no
// bytes and counts as whole; anything else that cannot be read (not a
// regular file, a link to nothing, over maxBytes, no permission) gives no
// bytes and is not whole.
SiteFileRead readSiteFile(const std::string& path, size_t maxBytes);

// Where a save that keeps the old file aside would put it:
// "<file>.unreadable", or with ".2", ".3" ... when that name is taken;
// <file> is the link's target when path is a link to a regular file, else
// what is at path itself. Empty when all of them are taken.
std::string siteFileAsidePath(const std::string& path);

struct SiteFileSave {
    bool ok = false;
    // Where the old file is kept aside; empty: nowhere. A failed save moves
    // it back, and leaves this set only when that move failed.
    std::string keptAt;
    std::string why;     // on failure: the step, its path and the reason, for the log
    std::string reason;  // on failure: the reason alone, for the user
    std::vector<std::string> removed;  // temporary files of saves that never ended, removed
};
// Writes bytes to a new file beside the file that path names and flushes it
// to disk; then, with keepOld, moves what is at path aside (never over an
// existing name, as siteFileAsidePath says); then renames the new file into
// its place. Through a symbolic link to a regular file the new file goes
// beside the link's target and replaces the target, keeping its mode; else
// it is 0600. A link to anything else is followed by no save: with keepOld
// the link itself is kept aside and replaced, without it the save fails.
// On failure what was at path is left there. Each save first removes the
// temporary files that saves which never ended left beside that file.
SiteFileSave saveSiteFile(const std::string& path, const std::string& bytes, bool keepOld = false);

}  // namespace platform
