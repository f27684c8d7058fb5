// Copyback: the units of a column rebuilt onto a spare go back to the
// column's own component, stripe by stripe, from the spare's same sectors.

#include "dev/raidframe/rf_raid.h"
#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/kmem.h"

namespace {

// Where stripe a keeps its unit on column col: its first data unit there,
// else its parity there; false when the stripe has nothing on the column.
bool
rf_copyback_unit(RaidArray *r, uint64_t a, int col, uint64_t *sec)
{
	RaidLayout *L = &r->layout;
	uint64_t S = L->sectorsPerStripeUnit, D = L->dataSectorsPerStripe;
	int c;
	for (uint64_t x = a; x < a + D; x += S) {
		L->map->MapSector(r, x, &c, sec, 0);
		if (c == col)
			return true;
	}
	L->map->MapParity(r, a, &c, sec, 0);
	return c == col;
}

} // namespace

int
rf_FirstSparedColumn(RaidArray *r)
{
	for (u_int c = 0; c < r->numColumns; c++)
		if (r->Disks[c].status == RF_COMP_SPARED || r->Disks[c].status == RF_COMP_DIST_SPARED)
			return (int)c;
	return -1;
}

int
rf_CopybackStripes(RaidArray *r, int col, int spare)
{
	uint64_t S = r->layout.sectorsPerStripeUnit, D = r->layout.dataSectorsPerStripe;
	size_t len = (size_t)S << r->logBytesPerSector;
	uint8_t *tmp = (uint8_t *)kmem_alloc(len, KM_SLEEP);
	int error = 0;
	for (uint64_t a = 0; error == 0; a += D) {
		// Stripes begun, read by the progress operation.
		r->copyback_stripes_done = a / D;
		if (a >= r->totalSectors)
			break;
		uint64_t sec;
		if (!rf_copyback_unit(r, a, col, &sec))
			continue;
		error = rf_QueuedIO(r, spare, false, sec, S, tmp, RF_IO_NORMAL_PRIORITY);
		if (error != 0)
			printf("raid%d: copyback read failed.  Aborting.\n", r->raidid);
		else if ((error = rf_QueuedIO(r, col, true, sec, S, tmp, RF_IO_NORMAL_PRIORITY)) != 0)
			printf("raid%d: copyback write failed.  Aborting.\n", r->raidid);
	}
	kmem_free(tmp, len);
	return error;
}
