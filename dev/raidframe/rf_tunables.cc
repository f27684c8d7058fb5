// The table of tunables: named integers a configuration may set through
// its debug settings, each back to its default at every configuration of
// a first array; and the small string routines those settings need.

#include "dev/raidframe/rf_raid.h"
#include "sys/types.h"
#include "sys/systm.h"
#include "lib/libkern/libkern.h"

// Holds tunables as plain global ints and maps each settings name to its variable and default
// through one table. rf_ResetDebugOptions writes the defaults back; rf_ApplyDebugSettings parses
// entries of a name and a value and overwrites the variables they name, so a reset has to come
// before it. Defaults stand both in the initialisers and in the table, so a change belongs in both
// places.
int rf_accessDebug = 0;
int rf_cscanDebug = 0;
int rf_dagDebug = 0;
int rf_degDagDebug = 0;
int rf_diskDebug = 0;
int rf_engineDebug = 0;
int rf_fifoDebug = 0;
int rf_floatingRbufDebug = 0;
int rf_forceHeadSepLimit = -1;
int rf_forceNumFloatingReconBufs = -1;
int rf_lockTableSize = 256;
int rf_mapDebug = 0;
int rf_memDebug = 0;
int rf_memDebugAddress = 0;
int rf_numBufsToAccumulate = 1;
int rf_prReconSched = 0;
int rf_printDAGsDebug = 0;
int rf_printStatesDebug = 0;
int rf_protectedSectors = rf_protectedSectors_default;
int rf_pssDebug = 0;
int rf_queueDebug = 0;
int rf_quiesceDebug = 0;
int rf_raidSectorOffset = 0;
int rf_reconDebug = 0;
int rf_reconbufferDebug = 0;
int rf_scanDebug = 0;
int rf_showXorCallCounts = 0;
int rf_shutdownDebug = 0;
int rf_sizePercentage = 100;
int rf_sstfDebug = 0;
int rf_stripeLockDebug = 0;
int rf_suppressLocksAndLargeWrites = 0;
int rf_validateDAGDebug = 0;
int rf_validateVisitedDebug = 1;
int rf_verifyParityDebug = 0;
int rf_debugKernelAccess = 0;

namespace {

struct DebugName {
	const char *name;
	int	*ptr;
	int	dflt;
};

// The null name ends both walks over the table, so new rows go before it. Names must match
// exactly, case included.
const DebugName rf_debugNames[] = {
	{"accessDebug", &rf_accessDebug, 0},
	{"cscanDebug", &rf_cscanDebug, 0},
	{"dagDebug", &rf_dagDebug, 0},
	{"degDagDebug", &rf_degDagDebug, 0},
	{"diskDebug", &rf_diskDebug, 0},
	{"engineDebug", &rf_engineDebug, 0},
	{"fifoDebug", &rf_fifoDebug, 0},
	{"floatingRbufDebug", &rf_floatingRbufDebug, 0},
	{"forceHeadSepLimit", &rf_forceHeadSepLimit, -1},
	{"forceNumFloatingReconBufs", &rf_forceNumFloatingReconBufs, -1},
	{"keepAccTotals", &rf_keepAccTotals, 0},
	{"lockTableSize", &rf_lockTableSize, 256},
	{"mapDebug", &rf_mapDebug, 0},
	{"maxNumTraces", &rf_maxNumTraces, -1},
	{"memDebug", &rf_memDebug, 0},
	{"memDebugAddress", &rf_memDebugAddress, 0},
	{"numBufsToAccumulate", &rf_numBufsToAccumulate, 1},
	{"prReconSched", &rf_prReconSched, 0},
	{"printDAGsDebug", &rf_printDAGsDebug, 0},
	{"printStatesDebug", &rf_printStatesDebug, 0},
	{"protectedSectors", &rf_protectedSectors, 64},
	{"pssDebug", &rf_pssDebug, 0},
	{"queueDebug", &rf_queueDebug, 0},
	{"quiesceDebug", &rf_quiesceDebug, 0},
	{"raidSectorOffset", &rf_raidSectorOffset, 0},
	{"reconDebug", &rf_reconDebug, 0},
	{"reconbufferDebug", &rf_reconbufferDebug, 0},
	{"scanDebug", &rf_scanDebug, 0},
	{"showXorCallCounts", &rf_showXorCallCounts, 0},
	{"shutdownDebug", &rf_shutdownDebug, 0},
	{"sizePercentage", &rf_sizePercentage, 100},
	{"sstfDebug", &rf_sstfDebug, 0},
	{"stripeLockDebug", &rf_stripeLockDebug, 0},
	{"suppressLocksAndLargeWrites", &rf_suppressLocksAndLargeWrites, 0},
	{"validateDAGDebug", &rf_validateDAGDebug, 0},
	{"validateVisitedDebug", &rf_validateVisitedDebug, 1},
	{"verifyParityDebug", &rf_verifyParityDebug, 0},
	{"debugKernelAccess", &rf_debugKernelAccess, 0},
	{nullptr, nullptr, 0},
};

} // namespace

void
rf_ResetDebugOptions(void)
{
	for (const DebugName *d = rf_debugNames; d->name != nullptr; d++)
		*d->ptr = d->dflt;
}

const char *
rf_find_non_white(const char *p)
{
	while (*p == ' ' || *p == '\t')
		p++;
	return p;
}

// Stops at the terminator too, so the result can be dereferenced even when no blank follows.
const char *
rf_find_white(const char *p)
{
	while (*p != '\0' && *p != ' ' && *p != '\t')
		p++;
	return p;
}

// Reads an optional minus, then digits up to the first other character: "-12k" gives -12, and a
// string without digits gives 0.
int
rf_atoi(const char *p)
{
	bool neg = *p == '-';
	if (neg)
		p++;
	// Wraps rather than overflowing: a settings string is not to be trusted.
	unsigned v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (unsigned)(*p - '0');
	return neg ? (int)(0u - v) : (int)v;
}

// Expects the text after the 0x prefix: "1F" gives 1 * 16 + 15 = 31. Past eight digits only the
// low 32 bits remain.
int
rf_htoi(const char *p)
{
	unsigned v = 0;
	for (;; p++) {
		unsigned d;
		if (*p >= '0' && *p <= '9')
			d = (unsigned)(*p - '0');
		else if (*p >= 'a' && *p <= 'f')
			d = (unsigned)(*p - 'a' + 10);
		else if (*p >= 'A' && *p <= 'F')
			d = (unsigned)(*p - 'A' + 10);
		else
			break;
		v = v * 16 + d;
	}
	return (int)v;
}

void
rf_ApplyDebugSettings(const char (*vars)[RF_MAXDBGVLEN])
{
	for (int i = 0; i < RF_MAXDBGV; i++) {
		char entry[RF_MAXDBGVLEN + 1];
		// A row may fill all its bytes without a terminator, hence the extra byte. The copy also
		// lets the name be cut in place while vars stays const.
		memcpy(entry, vars[i], RF_MAXDBGVLEN);
		entry[RF_MAXDBGVLEN] = '\0';
		// The first empty row ends the list. A row of blanks does not: its name comes out empty
		// and is reported as unknown.
		if (entry[0] == '\0')
			break;
		char *name = (char *)rf_find_non_white(entry);
		char *end = (char *)rf_find_white(name);
		// Noted before the name is cut, since afterwards end points at a NUL either way. Without a
		// value val is empty, so a bare name sets its variable to 0.
		bool more = *end != '\0';
		*end = '\0';
		const char *val = more ? rf_find_non_white(end + 1) : end;
		// Only a lower-case prefix selects hexadecimal: 0x200 gives 512, while 0X200 is read as
		// decimal and gives 0.
		int v = (val[0] == '0' && val[1] == 'x') ? rf_htoi(val + 2) : rf_atoi(val);
		const DebugName *d = rf_debugNames;
		while (d->name != nullptr && strcmp(d->name, name) != 0)
			d++;
		if (d->name == nullptr) {
			printf("Unknown debug string \"%s\"\n", name);
			continue;
		}
		*d->ptr = v;
		printf("[Set debug variable %s to %ld]\n", d->name, (long)v);
	}
}
