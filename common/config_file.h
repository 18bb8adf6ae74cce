// Reading "kvconfig.bbs" for the tools that load it themselves (kvprune,
// kvroster, the sysop's console): the working directory first, then the
// file KIVOCNF names.
#pragma once

#include <string>

#include "common/config_record.h"

namespace kv {

// Fills slot from the first of the two files that is a regular file
// holding a whole record (the rest of the slot zeroed).  False when
// neither does; a directory named by KIVOCNF is a failed load.
bool LoadConfigBytes(ConfigBytes& slot);

// The same search, for a program that rewrites the file: the path of the
// file found and all its bytes (a file may be longer than the record).
bool ReadConfigFileWhole(std::string& path, std::string& bytes);

// The directory whose board the search above finds: the working directory
// when it holds a "kvconfig.bbs", else the directory of the file KIVOCNF
// names; empty when there is neither.  This is the board root's program
// must decide about before it reads anything.
std::string ConfigBoardDir();

// Where the search looked, for the message that says nothing was found:
// the working directory and KIVOCNF's value (plain text: a path may hold
// anything).
std::string ConfigSearchPlaces();

// For a tool that root may run in a board's directory (kvhalt, kvrefresh,
// kvprune, kvroster, kvpost): decides whose board the search finds before
// anything of it is read, starts the program again as that board's owner
// through its door when it is another user's (TakeBoard), and goes on from
// the checked directory when the search found the working directory's
// file.  Run by another user
// than root, it changes nothing.  false with why (plain text) when root
// must not work there.  Nothing found is no refusal: the load that follows
// reports it.
bool TakeConfiguredBoard(std::string& why);

}  // namespace kv
