// The layout switch and RAID levels 0, 1, 4 and 5: geometry, and where a
// data sector and its parity (level 1: its mirror) live.

#include "dev/raidframe/rf_raid.h"
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"

namespace {

// Turns array sector addresses into a column and a sector on it, for data and for parity or
// mirror, and sets up the geometry this arithmetic relies on. rf_ConfigureLayout checks the
// configuration, picks a row of mapsw by its parity letter and lets that row's Configure function
// build the stripe identifier table and the totals. From then on callers reach the mapping
// functions through layout.map, so configuration has to come first. Table and mapping functions
// must describe the same placement, as callers combine the two.
void
rf_MapSectorRAID0(RaidArray *r, uint64_t a, int *col, uint64_t *sec, int)
{
	// With 3 columns and 64-sector units, address 200 is offset 8 in unit 3, which lands on column
	// 0 at sector 72.
	uint64_t S = r->layout.sectorsPerStripeUnit, u = a / S;
	*col = (int)(u % r->numColumns);
	*sec = (u / r->numColumns) * S + a % S;
}

// There is no parity to find. rf_MapAccess does not ask for it at a level whose faultsTolerated is
// 0.
void
rf_MapParityRAID0(RaidArray *, uint64_t, int *col, uint64_t *sec, int)
{
	*col = 0;
	*sec = 0;
}

void
rf_MapSectorRAID1(RaidArray *r, uint64_t a, int *col, uint64_t *sec, int)
{
	// Data sits on the even column of a pair. With 4 columns and 64-sector units, address 200 is
	// unit 3, so pair 1, column 2, sector 72; its mirror is column 3 at the same sector.
	uint64_t S = r->layout.sectorsPerStripeUnit, u = a / S, pairs = r->numColumns / 2;
	*col = (int)((u % pairs) * 2);
	*sec = (u / pairs) * S + a % S;
}

void
rf_MapParityRAID1(RaidArray *r, uint64_t a, int *col, uint64_t *sec, int)
{
	uint64_t S = r->layout.sectorsPerStripeUnit, u = a / S, pairs = r->numColumns / 2;
	*col = (int)((u % pairs) * 2 + 1);
	*sec = (u / pairs) * S + a % S;
}

void
rf_MapSectorRAID4(RaidArray *r, uint64_t a, int *col, uint64_t *sec, int)
{
	uint64_t S = r->layout.sectorsPerStripeUnit, u = a / S, d = r->layout.numDataColumns;
	*col = (int)(u % d);
	*sec = (u / d) * S + a % S;
}

void
rf_MapParityRAID4(RaidArray *r, uint64_t a, int *col, uint64_t *sec, int)
{
	uint64_t S = r->layout.sectorsPerStripeUnit, u = a / S, d = r->layout.numDataColumns;
	*col = (int)d;
	*sec = (u / d) * S + a % S;
}

void
rf_MapSectorRAID5(RaidArray *r, uint64_t a, int *col, uint64_t *sec, int)
{
	// Units run on across all columns while rows advance every d units. With 4 columns and
	// 64-sector units, address 200 is unit 3: column 3, sector 72.
	uint64_t S = r->layout.sectorsPerStripeUnit, u = a / S, d = r->layout.numDataColumns;
	*col = (int)(u % (uint32_t)r->numColumns);
	*sec = (u / d) * S + a % S;
}

void
rf_MapParityRAID5(RaidArray *r, uint64_t a, int *col, uint64_t *sec, int)
{
	// Parity moves one column to the left with each stripe. For address 200 as above, the stripe
	// is 1 and parity is on column 3 - 1 = 2, again at sector 72.
	uint64_t S = r->layout.sectorsPerStripeUnit, u = a / S, d = r->layout.numDataColumns;
	*col = (int)(d - (u / d) % (uint32_t)r->numColumns);
	*sec = (u / d) * S + a % S;
}

void
rf_IdentifyStripeRAID0(RaidArray *r, uint64_t, const int **cols)
{
	*cols = r->layout.stripeIdentifier[0];
}

void
rf_IdentifyStripeRAID1(RaidArray *r, uint64_t a, const int **cols)
{
	// A stripe holds a single data unit here, so the unit number is also the stripe number, and
	// the pairs take turns.
	uint64_t s = a / r->layout.sectorsPerStripeUnit;
	*cols = r->layout.stripeIdentifier[s % (r->numColumns / 2)];
}

void
rf_IdentifyStripeRAID5(RaidArray *r, uint64_t a, const int **cols)
{
	uint64_t s = a / r->layout.sectorsPerStripeUnit / r->layout.numDataColumns;
	*cols = r->layout.stripeIdentifier[s % r->numColumns];
}

// The stripe identifier table: rows of the columns of a stripe, data
// first.
int **
rf_alloc_ident(RaidArray *r, u_int rows, u_int cols)
{
	// The dimensions are kept because rf_ShutdownLayout must free the table with the same ones.
	r->layout.stripeIdentifierRows = rows;
	r->layout.stripeIdentifierCols = cols;
	r->layout.stripeIdentifier = rf_make_2d_array((int)rows, (int)cols, nullptr);
	return r->layout.stripeIdentifier;
}

// Expects sectorsPerStripeUnit to be set. Four RAID 5 columns with 64-sector units and 1000 units
// per disk give 192 data sectors per stripe and 192000 in all.
void
rf_geometry(RaidArray *r, uint64_t d, uint64_t p, uint64_t stripes)
{
	RaidLayout *l = &r->layout;
	l->numDataColumns = d;
	l->numParityColumns = p;
	l->totalStripes = stripes;
	l->dataSectorsPerStripe = d * l->sectorsPerStripeUnit;
	r->totalSectors = stripes * l->dataSectorsPerStripe;
}

int
rf_ConfigureRAID0(RaidArray *r)
{
	int **t = rf_alloc_ident(r, 1, r->numColumns);
	for (u_int i = 0; i < r->numColumns; i++)
		t[0][i] = (int)i;
	rf_geometry(r, r->numColumns, 0, r->layout.stripeUnitsPerDisk);
	return 0;
}

int
rf_ConfigureRAID1(RaidArray *r)
{
	u_int pairs = r->numColumns / 2;
	int **t = rf_alloc_ident(r, pairs, 2);
	for (u_int i = 0; i < pairs; i++) {
		t[i][0] = (int)(2 * i);
		t[i][1] = (int)(2 * i + 1);
	}
	// Each pair is a stripe of its own, so the stripe count grows with the pairs and not the data
	// columns.
	rf_geometry(r, 1, 1, r->layout.stripeUnitsPerDisk * pairs);
	return 0;
}

int
rf_ConfigureRAID4(RaidArray *r)
{
	int **t = rf_alloc_ident(r, 1, r->numColumns);
	for (u_int i = 0; i < r->numColumns; i++)
		t[0][i] = (int)i;
	rf_geometry(r, r->numColumns - 1, 1, r->layout.stripeUnitsPerDisk);
	return 0;
}

int
rf_ConfigureRAID5(RaidArray *r)
{
	u_int n = r->numColumns;
	int **t = rf_alloc_ident(r, n, n);
	int start = 0;
	// Each row starts one column further left than the row before. Four columns give 0 1 2 3, 3 0
	// 1 2, 2 3 0 1 and 1 2 3 0; the last entry is the parity column and agrees with
	// rf_MapParityRAID5.
	for (u_int i = 0; i < n; i++) {
		for (u_int j = 0; j < n; j++)
			t[i][j] = (int)((start + j) % n);
		start = start == 0 ? (int)n - 1 : start - 1;
	}
	rf_geometry(r, n - 1, 1, r->layout.stripeUnitsPerDisk);
	r->layout.dataStripeUnitsPerDisk = r->layout.stripeUnitsPerDisk;
	return 0;
}

// Levels 0 and 4 share an identify function because one row serves all their stripes. The entry
// with a zero letter ends the search in rf_GetLayout.
const LayoutSwitchEntry mapsw[] = {
	{'0', "RAID Level 0", rf_ConfigureRAID0, rf_MapSectorRAID0, rf_MapParityRAID0,
	    rf_IdentifyStripeRAID0, 0},
	{'1', "RAID Level 1", rf_ConfigureRAID1, rf_MapSectorRAID1, rf_MapParityRAID1,
	    rf_IdentifyStripeRAID1, 1},
	{'4', "RAID Level 4", rf_ConfigureRAID4, rf_MapSectorRAID4, rf_MapParityRAID4,
	    rf_IdentifyStripeRAID0, 1},
	{'5', "RAID Level 5", rf_ConfigureRAID5, rf_MapSectorRAID5, rf_MapParityRAID5,
	    rf_IdentifyStripeRAID5, 1},
	{0, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

} // namespace

const LayoutSwitchEntry *
rf_GetLayout(char parityConfig)
{
	for (const LayoutSwitchEntry *p = mapsw; p->parityConfig != 0; p++)
		if (p->parityConfig == parityConfig)
			return p;
	return nullptr;
}

// sectorsPerDisk and numColumns must be known on entry. The zero checks come before the divisions
// that use these values.
int
rf_ConfigureLayout(RaidArray *r, const RaidConfig *cfg)
{
	RaidLayout *l = &r->layout;
	l->sectorsPerStripeUnit = cfg->sectPerSU;
	l->stripeUnitsPerParityUnit = cfg->SUsPerPU;
	l->stripeUnitsPerReconUnit = cfg->SUsPerRU;
	if (l->sectorsPerStripeUnit == 0) {
		printf("raid%d: Invalid sectorsPerStripeUnit: %d\n", r->raidid,
		    (int)l->sectorsPerStripeUnit);
		return EINVAL;
	}
	if (l->stripeUnitsPerParityUnit == 0) {
		printf("raid%d: Invalid StripeUnitsPerParityUnit: %d\n", r->raidid,
		    (int)l->stripeUnitsPerParityUnit);
		return EINVAL;
	}
	if (l->stripeUnitsPerReconUnit == 0) {
		printf("raid%d: Invalid StripeUnitsPerReconstructUnit: %d\n", r->raidid,
		    (int)l->stripeUnitsPerReconUnit);
		return EINVAL;
	}
	// A parity unit is rebuilt in whole reconstruction units: one larger
	// than the parity unit, or one that does not divide it, leaves units
	// that a rebuild never reads.
	if (l->stripeUnitsPerReconUnit > l->stripeUnitsPerParityUnit ||
	    l->stripeUnitsPerParityUnit % l->stripeUnitsPerReconUnit != 0) {
		printf("raid%d: Invalid StripeUnitsPerReconstructUnit: %d\n", r->raidid,
		    (int)l->stripeUnitsPerReconUnit);
		return EINVAL;
	}
	l->stripeUnitsPerDisk = r->sectorsPerDisk / l->sectorsPerStripeUnit;
	const LayoutSwitchEntry *p = rf_GetLayout(cfg->parityConfig);
	if (p == nullptr) {
		printf("Unknown parity configuration '%c'", cfg->parityConfig);
		return EINVAL;
	}
	// Levels with redundancy divide by the pairs or data columns.
	if (p->faultsTolerated > 0 && r->numColumns < 2)
		return EINVAL;
	// The map and stripeUnitsPerDisk are in place before Configure runs, which takes the latter
	// for its totals.
	l->map = p;
	int error = p->Configure(r);
	if (error)
		return error;
	// A remainder too small for a whole unit is given up: 1000 sectors with 64-sector units leave
	// 15 units, or 960 sectors.
	r->sectorsPerDisk = l->stripeUnitsPerDisk * l->sectorsPerStripeUnit;
	return 0;
}

void
rf_ShutdownLayout(RaidArray *r)
{
	rf_free_2d_array(r->layout.stripeIdentifier, (int)r->layout.stripeIdentifierRows,
	    (int)r->layout.stripeIdentifierCols);
	r->layout.stripeIdentifier = nullptr;
	rf_FreeSpareTable(r);
}

void
rf_FreeSpareTable(RaidArray *r)
{
	RaidLayout *l = &r->layout;
	// Levels without a spare table, and a second call, end here. The pointer is cleared after
	// freeing for that reason.
	if (l->SpareTable == nullptr)
		return;
	// kmem_free needs the size used at allocation, so count and entries must not change while the
	// table exists.
	for (u_int i = 0; i < l->spareTableCount; i++)
		kmem_free(l->SpareTable[i], l->spareTableEntries * sizeof(SpareTableEntry));
	kmem_free(l->SpareTable, l->spareTableCount * sizeof(SpareTableEntry *));
	l->SpareTable = nullptr;
}
