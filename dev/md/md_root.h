#ifndef _DEV_MD_MD_ROOT_H_
#define _DEV_MD_MD_ROOT_H_

// A root file-system image built into the kernel: unit 0 of the memory
// disk holds it, fixed, and the root is taken from there.

#include "sys/types.h"

// The image, placed by the build (md_root_image.S).
extern uint8_t md_root_image[];
extern const uint32_t md_root_size;

// From mdattach, with md_device_lock held: makes md0 on the image and
// sets md_is_root.
void	md_root_attach(void);

#endif
