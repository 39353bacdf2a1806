#pragma once
// The site list file on disk, as bytes: where it lives, reading it without
// hanging or swallowing more than a bound, keeping a file aside, and the
// atomic save. Its text format is protocol/site_file. The file holds every
// site's password: its folder is made 0700, the file 0600, and a save
// replaces it atomically.
#include <cstddef>
#include <string>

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

// Where keepSiteFileAside would put what is at path: "<file>.unreadable", or
// with ".2", ".3" ... when that name is taken; <file> is the link's target
// when path is a link to a regular file. Empty when all of them are taken.
std::string siteFileAsidePath(const std::string& path);
// Moves what is at path (the target's file for a link to a regular file,
// else the entry itself) to siteFileAsidePath, never over an existing name;
// *keptAt is where it went (empty when nothing was there). False, with the
// reason in *why, when it cannot.
bool keepSiteFileAside(const std::string& path, std::string* keptAt, std::string* why);

// Writes bytes to a new file beside path, flushes it to disk and renames it
// over path. Through a symbolic link the new file goes beside the link's
// target and replaces the target, keeping its mode; else it is 0600. A link
// to nothing is not followed: the save fails. On failure path is left as it
// was and *why says what failed.
bool saveSiteFile(const std::string& path, const std::string& bytes, std::string* why);

}  // namespace platform
