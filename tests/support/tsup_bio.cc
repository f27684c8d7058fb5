/*
 * Brings up the block I/O layers in one call, device switches first, special files last.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/fstrans.h"
#include "miscfs/specfs/specdev.h"
#include "tests/support/tsup_proc.h"

void
tsup_bio_start(void)
{
	devsw_init();
	bufinit();
	bufinit2();
	fstrans_init();
	spec_init();
}
