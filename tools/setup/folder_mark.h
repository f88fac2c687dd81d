// The mark by which this tool knows, later, a folder that it made itself:
// an extended attribute set on the folder as it is made. A removal takes
// away only folders with the mark, so a folder that was there before (even
// an empty one) stays, and no record of what was made is kept anywhere but
// on the folder itself. A copy of the folder made elsewhere (a backup
// restored) keeps the mark or loses it; losing it only leaves a folder
// behind.
#pragma once

#include <string>

#include "error.h"

namespace qbh::setup {

// Platform unit (folder_mark_linux, folder_mark_darwin): marks the folder
// `dir` (a link is not followed) as made by this tool. An error when the
// file system keeps no extended attributes or the mark is refused; the
// folder is then one that a removal leaves in place.
error markAsMadeHere(const std::string& dir);

// True when `dir` itself (a link is not followed) carries the mark.
bool madeHere(const std::string& dir);

}  // namespace qbh::setup
