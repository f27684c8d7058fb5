// Reconstruction of a failed column: the run's control record, its events,
// the map of rebuilt units, the buffers the surviving columns read into and
// the table of the parity stripes being rebuilt or held by user writes.
#ifndef _DEV_RAIDFRAME_RF_RECON_H_
#define _DEV_RAIDFRAME_RF_RECON_H_

#include "dev/raidframe/rf_dag.h"
#include "dev/raidframe/rf_diskqueue.h"
#include "sys/time.h"

enum : int {
	RECON_EV_READ_DONE = 0,
	RECON_EV_WRITE_DONE = 1,
	RECON_EV_BUFFER_READY = 2,
	RECON_EV_BLOCK_CLEAR = 3,
	RECON_EV_BUFFER_CLEAR = 4,
	RECON_EV_HEADSEP_CLEAR = 5,
	RECON_EV_SKIP = 6,
	RECON_EV_FORCED_READ_DONE = 7,
	RECON_EV_READ_FAILED = 8,
	RECON_EV_WRITE_FAILED = 9,
	RECON_EV_FORCED_READ_FAILED = 10,
};

enum : int {
	RECON_CONTINUE = 0,
	RECON_DONE_READS = 1,
	RECON_READ_ERROR = 2,
	RECON_WRITE_ERROR = 3,
	RECON_READ_STOPPED = 4,
	RECON_WRITE_DONE = 5,
};

inline constexpr int RECONMAP_WINDOW = 32;

struct ReconEvent {
	uint32_t type;
	int	column;
	void	*arg;
	ReconEvent *next;
};

// Units of the failed column rebuilt so far: a window of units tracked in
// detail, those below it rebuilt, those above it not.
struct ReconMapRange {
	uint64_t startSector, stopSector;	// inclusive
	ReconMapRange *next;
};
struct ReconMap {
	uint64_t sectorsPerUnit;
	uint64_t sectorsInDisk;
	int64_t	unitsLeft;
	uint64_t totalUnits;
	uint64_t spareUnits;
	uint64_t lowUnit, highUnit;
	uint64_t windowHead, windowSize;
	ReconMapRange **unitStatus;	// windowSize slots
	kmutex_t mapMutex;
	kcondvar_t mapCond;
	int	mapLock;
	int	unit;	// the array's unit number, for messages
};
// A slot whose whole unit is rebuilt.
#define RU_ALL ((ReconMapRange *)~(uintptr_t)0)

enum : int {
	PSS_UNDER_RECON = 0x1,
	PSS_FORCED_ON_WRITE = 0x2,
	PSS_FORCED_ON_READ = 0x4,
	PSS_RECON_BLOCKED = 0x8,
	PSS_CREATE = 0x10,
	PSS_BUFFER_WAIT = 0x20,
};
inline constexpr int RF_PSS_XORBUFS = 10;

// One unit under reconstruction or held by user writes.
struct ParityStripeStatus {
	int64_t	parityStripeId;
	int	reconUnit;
	int	flags;
	ReconBuffer *accumBuffer;
	ReconBuffer *writeBuffer;
	ReconBuffer *xorBuffers[RF_PSS_XORBUFS];
	int	xorBufCount;
	int	blockCount;
	uint8_t	issued[RF_MAXCOL];
	CallbackDesc *procWaitList;
	CallbackDesc *blockWaitList;
	CallbackDesc *bufWaitList;
	ParityStripeStatus *next;
};
struct StatusBucket {
	kmutex_t bucketMutex;
	kcondvar_t bucketCond;
	int	busy;
	ParityStripeStatus *chain;
};

struct ReconControl;
struct PerDiskRecon {
	ReconControl *reconCtrl;
	int	column;
	int64_t	curPSID;
	int64_t	headSepCounter;
	uint64_t diskOffset;
	int	unitIndex;
	ReconBuffer *reconBuffer;
	struct timeval traceTimer;	// the column's trace timer
};

struct ReconDescriptor {
	RaidArray *raidPtr;
	int	failedColumn;
	RaidDisk *spareDisk;
	int	disksDone;
	int	spareCol;
	struct timeval execTimer;
	uint64_t execTimerRunning;
	uint64_t execRunUs;
	uint64_t maxExecRunUs;
	uint64_t headSepStalls, execDelays, eventWaits;
	ReconDescriptor *next;
};

struct ReconControl {
	ReconDescriptor *reconDescriptor;
	int	failedColumn;
	PerDiskRecon *perDisk;
	ReconMap *reconMap;
	int	spareCol;
	int64_t	lastPSID;
	int	percentComplete;
	int64_t	unitsComplete, unitsTotal;
	int	reconError;
	ReconEvent *eventQueue;
	kmutex_t eventMutex;
	kcondvar_t eventCond;
	int	eventCount;
	kmutex_t bufMutex;
	kcondvar_t bufCond;
	int	bufLock;
	int	pendingWrites;	// under bufMutex
	int	pendingIO;	// every request issued and not yet processed, under bufMutex
	ReconBuffer *floatingBuffers, *committedBuffers, *fullBuffers;
	CallbackDesc *bufferWaitList;
	ReconBuffer *allBuffers;	// every buffer of the run, to free them all at its end
	StatusBucket *statusTable;
	int64_t	minHeadSepCounter;
	CallbackDesc *headSepWaiters;
	struct timeval startTime;
	AccTraceEntry *traces;	// one per column
};

// Tunables read here.
extern int rf_forceHeadSepLimit;
extern int rf_forceNumFloatingReconBufs;
extern int rf_numBufsToAccumulate;
extern int rf_reconDebug;

// Sizes of a run.
uint64_t rf_ReconSectorsPerUnit(const RaidArray *);
int64_t	rf_ReconUnitsPerParityUnit(const RaidArray *);

// Control record and buffers.
ReconControl *rf_MakeReconControl(ReconDescriptor *, int, int);
void	rf_FreeReconControl(RaidArray *, ReconControl *);
ReconBuffer *rf_MakeReconBuffer(RaidArray *, int, int);
void	rf_FreeReconBuffer(ReconBuffer *);
int64_t	rf_GetDefaultHeadSepLimit(RaidArray *);
int	rf_GetDefaultNumFloatingReconBuffers(RaidArray *);
void	rf_LockReconBufs(ReconControl *);
void	rf_UnlockReconBufs(ReconControl *);
int	rf_SubmitReconBuffer(ReconBuffer *, int keep, int useCommitted);
int	rf_SubmitReconBufferBasic(ReconBuffer *, int, int);
int	rf_SubmitReconBufferRAID1(ReconBuffer *, int, int);
void	rf_MultiWayReconXor(RaidArray *, ParityStripeStatus *);
int	rf_CheckForFullRbuf(RaidArray *, ReconControl *, ParityStripeStatus *, int);
ReconBuffer *rf_GetFullReconBuffer(ReconControl *);
void	rf_ReleaseFloatingReconBuffer(RaidArray *, ReconBuffer *);

// Map.
ReconMap *rf_MakeReconMap(RaidArray *, uint64_t, uint64_t, uint64_t);
void	rf_FreeReconMap(ReconMap *);
void	rf_ReconMapUpdate(RaidArray *, ReconMap *, uint64_t, uint64_t);
int	rf_CheckRUReconstructed(ReconMap *, uint64_t);
int64_t	rf_UnitsLeftToReconstruct(ReconMap *);

// Status table.
inline constexpr int RF_STATUS_TABLE_SIZE = 200;
void	rf_InitPSStatus(RaidArray *);
StatusBucket *rf_MakeParityStripeStatusTable(RaidArray *);
void	rf_FreeParityStripeStatusTable(RaidArray *, StatusBucket *);
ParityStripeStatus *rf_AllocPSStatus(RaidArray *);
void	rf_FreePSStatus(RaidArray *, ParityStripeStatus *);
StatusBucket *rf_PSBucket(RaidArray *, StatusBucket *, int64_t);
void	rf_LockBucket(StatusBucket *);
void	rf_UnlockBucket(StatusBucket *);
ParityStripeStatus *rf_LookupRUStatus(RaidArray *, StatusBucket *, int64_t, int, int,
    ParityStripeStatus *);
void	rf_PSStatusDelete(RaidArray *, StatusBucket *, ParityStripeStatus *);
void	rf_RemoveFromActiveReconTable(RaidArray *, int64_t, int);
void	rf_PrintPSStatusTable(RaidArray *);

// Events and the run.
void	rf_CauseReconEvent(RaidArray *, int, void *, int);
ReconEvent *rf_GetNextReconEvent(ReconDescriptor *);
void	rf_FreeReconEventDesc(ReconEvent *);
void	rf_DrainReconEventQueue(ReconDescriptor *);
void	rf_WakeupHeadSepCBWaiters(RaidArray *);
ReconDescriptor *rf_AllocRaidReconDesc(RaidArray *, int, RaidDisk *, int, int);
void	rf_FreeReconDesc(ReconDescriptor *);
int	rf_ContinueReconstructFailedDisk(ReconDescriptor *);
int	rf_ProcessReconEvent(RaidArray *, ReconEvent *);
int	rf_IssueNextReadRequest(RaidArray *, int);
int	rf_TryToRead(RaidArray *, int);
int	rf_ComputePSDiskOffsets(RaidArray *, int64_t, int, uint64_t *, uint64_t *, int *,
    uint64_t *);
void	rf_CheckForNewMinHeadSep(RaidArray *);
void	rf_MapStripeIDToParityStripeID(RaidLayout *, uint64_t, int64_t *, int *);
// User writes meeting a stripe under reconstruction.
int	rf_ForceOrBlockRecon(RaidArray *, AccessStripeMap *, void (*)(void *), void *);
void	rf_UnblockRecon(RaidArray *, AccessStripeMap *);

// The reconstruction pools, made with the others; each shutdown routine
// destroys what its configure routine made.
int	rf_ConfigureReconEvent(ShutdownEntry **);
void	rf_ShutdownReconEvent(void *);
int	rf_ConfigureReconstruction(ShutdownEntry **);
void	rf_ShutdownReconstruction(void *);
int	rf_ConfigurePSStatus(ShutdownEntry **);
void	rf_ShutdownPSStatus(void *);

#endif
