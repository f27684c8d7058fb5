// The debug switches of the tunables table and what they print.
#ifndef _DEV_RAIDFRAME_RF_DEBUG_H_
#define _DEV_RAIDFRAME_RF_DEBUG_H_

#include "dev/raidframe/rf_dag.h"

extern int rf_accessDebug;	// each access's start and end
extern int rf_printStatesDebug;	// each state an access enters
extern int rf_mapDebug;		// each access's stripe map
extern int rf_dagDebug;		// the builder chosen for each stripe
extern int rf_degDagDebug;	// the failed runs a degraded builder works around
extern int rf_printDAGsDebug;	// each DAG as it is dispatched
extern int rf_validateDAGDebug;	// check each DAG's edges before it runs
extern int rf_validateVisitedDebug;	// and that every node can be reached
extern int rf_engineDebug;	// nodes fired and finished
extern int rf_queueDebug;	// requests queued, sent and completed per component
extern int rf_fifoDebug;	// the disciplines' choices
extern int rf_sstfDebug;
extern int rf_scanDebug;
extern int rf_cscanDebug;
extern int rf_quiesceDebug;	// new accesses held off and let go
extern int rf_stripeLockDebug;	// stripe locks asked, granted and released
extern int rf_verifyParityDebug;	// stripes found wrong by verification
extern int rf_shutdownDebug;	// the steps of an array's shutdown
extern int rf_memDebug;		// DAG buffers taken and given back
extern int rf_memDebugAddress;	// only the buffer at this address, when not 0
extern int rf_debugKernelAccess;	// each request of the unit
extern int rf_reconDebug;	// a reconstruction's windows and promoted requests
extern int rf_prReconSched;	// its events and the reads each column issues
extern int rf_reconbufferDebug;	// units handed in, folded together and full
extern int rf_floatingRbufDebug;	// floating buffers taken and given back
extern int rf_pssDebug;		// status entries made and removed

void	rf_debug_printf(const char *, ...) __printflike(1, 2);
const char *rf_StateName(int);
void	rf_PrintAccessStripeMap(RaidArray *, const AccessStripeMapHeader *);
void	rf_PrintDAG(const DAGHeader *);
// The number of faults found (each printed "Invalid DAG ..."); 0 for a
// DAG that may run.
int	rf_ValidateDAG(DAGHeader *);
// Whether the memory switches show a buffer at this address.
inline bool
rf_memdebug_shows(const void *p)
{
	return rf_memDebug &&
	    (rf_memDebugAddress == 0 || (uint32_t)(uintptr_t)p == (uint32_t)rf_memDebugAddress);
}

#endif
