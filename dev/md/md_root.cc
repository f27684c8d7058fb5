// The built-in root image as md0.

#include "dev/md/md_root.h"
#include "dev/md/mdvar.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "kern/kern_subr.h"

// Makes unit 0 from the built-in image and sets md_is_root only once that has worked, so a failed
// attach leaves it alone.
void
md_root_attach(void)
{
	struct md_softc *sc = md_unit_make(0);
	if (sc == nullptr) {
		aprint_error("md0: no unit for the root image\n");
		return;
	}
	md_set_fixed(sc, md_root_image, md_root_size);
	aprint_normal("md0: root image of %u KB\n", md_root_size / 1024);
	md_is_root = 1;
}
