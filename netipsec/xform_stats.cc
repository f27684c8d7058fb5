// The transforms' counters (the kernels are uniprocessor: one array each)
// and the switches the packet paths read.

#include "sys/types.h"
#include "netipsec/xform.h"

int esp_enable = 1;
int ah_enable = 1;
int ipcomp_enable = 1;

namespace {
uint64_t ahstat[AH_NSTATS];
uint64_t espstat[ESP_NSTATS];
uint64_t ipcompstat[IPCOMP_NSTATS];
} // namespace

void
ahstat_inc(int i, uint64_t n)
{
	if (i >= 0 && i < AH_NSTATS)
		ahstat[i] += n;
}

void
espstat_inc(int i, uint64_t n)
{
	if (i >= 0 && i < ESP_NSTATS)
		espstat[i] += n;
}

void
ipcompstat_inc(int i, uint64_t n)
{
	if (i >= 0 && i < IPCOMP_NSTATS)
		ipcompstat[i] += n;
}

uint64_t
ahstat_get(int i)
{
	return i >= 0 && i < AH_NSTATS ? ahstat[i] : 0;
}

uint64_t
espstat_get(int i)
{
	return i >= 0 && i < ESP_NSTATS ? espstat[i] : 0;
}

uint64_t
ipcompstat_get(int i)
{
	return i >= 0 && i < IPCOMP_NSTATS ? ipcompstat[i] : 0;
}
