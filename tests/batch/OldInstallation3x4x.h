#pragma once
// Installations of the 3.x and 4.x generations, built by hand: the layout of
// today with the values those generations kept and today's no longer does
// (mail icons as "icon_mail<N>" names or own icon files, colours as HTML
// colour texts, GIF names of the form applications, the address book under
// its old name, per-user colours "Color<WID>", "_Award" of a workspace and
// "ConnectTime" of the root).
#include <cstdint>
#include <string>
#include <vector>

class HObject;

namespace oldinstall {

struct Old3x4x {
    uint32_t wid = 0;
    uint32_t wid2 = 0;
    // "icon_mail3", top colours of each kind, three coloured statuses.
    uint32_t mailByName = 0;
    // An own icon file ("IconType" "File"), in the second workspace.
    uint32_t mailByFile = 0;
    // "icon_tel.gif", "telitem32.gif", image "tel.gif".
    uint32_t telForm = 0;
    // "ICON_CONTACT.GIF", "contactitem32.gif", image "photo.gif".
    uint32_t otherForm = 0;
};

// Into the open system, writable: workspace gets a second workspace beside
// it and the applications above; the caller commits.
Old3x4x BuildOld3x4x(HObject* workspace);

// The stored data version of the system root; 0 removes it.
void SetDataVersion(int32_t version);

// Users of the installation's own user database (<dataDir>/user.odbx), each
// with a colour setting for every workspace; the system must be closed.
void WriteOldUsers(const std::string& dataDir, const std::vector<std::string>& names,
                   const std::vector<uint32_t>& wids);

}  // namespace oldinstall
