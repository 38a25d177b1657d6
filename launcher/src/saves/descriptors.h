#pragma once
// The two ways a slot records its protected files: the port's PARAM.PFD (one name per line) and
// RPCS3's PARAM.SFO entries ("*NAME" integers and the RPCS3_BLIST text). Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "saves/psf.h"

namespace ec {

// The names a port PARAM.PFD lists: lines (a CR before the LF dropped), trimmed, empty ones
// dropped. Empty when the text is missing or not UTF-8, or when any name is not a safe path
// component or is 64 bytes or longer.
std::vector<std::string> pfd_names(std::optional<std::string_view> text);

// The PARAM.PFD text for these names: each followed by a line feed.
std::string pfd_text(const std::vector<std::string>& names);

// The names an RPCS3 descriptor marks protected: "*NAME" entries with a safe NAME, integer
// format, at least 4 data bytes and a non-zero value, in entry order.
std::vector<std::string> rpcs3_protected(const std::vector<PsfEntry>& entries);

// The PARAM.SFO of a port slot going to the RPCS3 side. `files` are the relative names of the
// slot's files as they will be there (PARAM.SFO among them), `protected_names` those the port's
// PARAM.PFD lists. With a usable `old` descriptor at the destination, that one is kept and only
// its TITLE, DETAIL and SUB_TITLE texts take the source's non-empty values; otherwise the
// source's entries without any "*" entry or RPCS3_BLIST, plus a new RPCS3_BLIST of all names.
// Either way every file without a "*NAME" entry gets one: 1 when protected, 0 when not (PIC1.PNG,
// SND0.AT3, ICON0.PNG and ICON1.PAM never are).
std::string rpcs3_descriptor(std::string_view source, std::optional<std::string_view> old,
                             const std::vector<std::string>& files,
                             const std::vector<std::string>& protected_names);

}  // namespace ec
