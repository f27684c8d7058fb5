#ifndef _DEV_USB_KUE_FW_H_
#define _DEV_USB_KUE_FW_H_

// The three firmware segments the KL5KUSB101B takes at a cold boot: the
// code, its fixups and the trigger that starts it. The maker's bytes are
// not part of this tree: these stand-ins have the segments' sizes, so the
// download runs as it does with them; an adapter needs the maker's
// images in their place.

#include "sys/types.h"

inline constexpr uint8_t kue_code_seg[3838] = {};
inline constexpr uint8_t kue_fix_seg[720] = {};
inline constexpr uint8_t kue_trig_seg[8] = {};

#endif
