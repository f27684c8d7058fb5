// The access engine's records: stripe maps of an access, the DAGs that
// carry out one stripe, their nodes and the routines that build, select
// and run them; stripe locks.
#ifndef _DEV_RAIDFRAME_RF_DAG_H_
#define _DEV_RAIDFRAME_RF_DAG_H_

#include "dev/raidframe/rf_raid.h"
#include "sys/pool.h"

inline constexpr int RF_MAX_FAILED_PDA = 40;
inline constexpr int RF_MAX_ANTECEDENTS = 20;
inline constexpr int RF_NODE_PTR_CACHE = 40;
inline constexpr int RF_NODE_PARAM_CACHE = 12;
inline constexpr int RF_IO_NORMAL_PRIORITY = 1;

enum : int {
	ASM_REDIR_LARGE_WRITE = 0x01,
	ASM_LOCK_TRIED = 0x04,
	ASM_FORCE_TRIED = 0x10,
	ASM_RECON_BLOCKED = 0x20,
};

struct PhysDiskAddr {
	int	column;		// disk index serving the run
	uint64_t startSector;
	uint64_t numSectors;
	int	pdaType;	// 0 data, 1 parity
	uint8_t	*bufPtr;
	uint64_t raidAddress;
	PhysDiskAddr *next;
};

struct LockRequest {
	char	type;
	int64_t	start, stop, start2, stop2;
	void	(*cbFunc)(void *);
	void	*cbArg;
	LockRequest *next;	// queue link
	LockRequest *grantLink;
};

struct AccessStripeMap {
	uint64_t stripeID;
	uint64_t raidAddress;
	uint64_t endRaidAddress;
	uint64_t totalSectorsAccessed;
	uint64_t numStripeUnitsAccessed;
	int	numDataFailed;
	int	numParityFailed;
	int	numQFailed;
	int	flags;
	int	numFailedPDAs;
	PhysDiskAddr *failedPDAs[RF_MAX_FAILED_PDA];
	PhysDiskAddr *physInfo;
	PhysDiskAddr *parityInfo;
	LockRequest lockReqDesc;	// the access's lock on this stripe
	AccessStripeMap *next;
};

struct AccessStripeMapHeader {
	uint64_t numStripes;
	AccessStripeMap *stripeMap;
	AccessStripeMapHeader *next;
};

enum : int {
	DAG_ENABLE = 0,
	DAG_ROLL_FORWARD = 1,
	DAG_ROLL_BACKWARD = 2,
};

enum : int {
	NODE_WAIT = 0,
	NODE_FIRED = 1,
	NODE_GOOD = 2,
	NODE_BAD = 3,
	NODE_SKIPPED = 4,
	NODE_RECOVER = 5,
	NODE_PANIC = 6,
	NODE_UNDONE = 7,
};

enum : int {
	ANT_TRUE_DATA = 0,
	ANT_CONTROL = 3,
};

inline constexpr int RF_NODE_YIELD = 1;
inline constexpr int RF_NODE_ISSUE = 2;	// fired while the DAG ran forward

struct DAGNode;
struct DAGHeader;

union DAGParam {
	void	*p;
	uint64_t v;
};

typedef int (*rf_NodeFunc)(DAGNode *);

struct DAGNode {
	int	status;
	rf_NodeFunc doFunc;
	rf_NodeFunc undoFunc;
	int	(*wakeFunc)(DAGNode *, int);
	int	numParams, numResults, numAntecedents, antecedentsDone;
	int	numSuccessors, successorsFired, successorsDone;
	int	commitNode;
	DAGNode	**successors;
	DAGNode	**antecedents;
	int	antType[RF_MAX_ANTECEDENTS];
	void	**results;
	DAGParam *params;
	DAGHeader *dagHeader;
	DAGNode	*next;		// engine lists
	DAGNode	*listNext;	// the DAG's nodes
	DAGNode	*pendNext;	// the DAG's running requests
	void	*requestData;	// the running request of a disk node
	const char *name;
	int	nodeFlags;
	int	succSet, antSet;	// edges laid so far while building
	void	*bigPtrs;	// pointer block beyond the inline cache
	size_t	bigPtrsSize;
	void	*bigParams;
	size_t	bigParamsSize;
	DAGNode	*ptrCache[RF_NODE_PTR_CACHE];
	DAGParam paramCache[RF_NODE_PARAM_CACHE];
};

// A DAG's allocations, freed with it: twenty to a record, records chained.
enum : int { RF_ALLOC_PLAIN, RF_ALLOC_IOBUF, RF_ALLOC_STRIPEBUF };
inline constexpr int RF_POINTERS_PER_ALLOC_LIST_ELEMENT = 20;
struct AllocList {
	void	*pointers[RF_POINTERS_PER_ALLOC_LIST_ELEMENT];
	size_t	sizes[RF_POINTERS_PER_ALLOC_LIST_ELEMENT];
	int8_t	kinds[RF_POINTERS_PER_ALLOC_LIST_ELEMENT];	// emergency list it may go back to
	int	numPointers;
	AllocList *next;
};
AllocList *rf_real_MakeAllocList(void);
void	rf_real_AddToAllocList(AllocList *, void *, size_t, int kind);
// Frees what was recorded (buffers of the array's emergency kinds may go
// back on its lists), then the records.
void	rf_FreeAllocList(AllocList *, RaidArray *);

// The spare pointer or parameter block of a node too large for its own.
inline constexpr int RF_DAGPCACHE_PTRS = 178;
inline constexpr int RF_DAGPCACHE_PARAMS = 89;

struct DAGHeader {
	int	status;
	int	numSuccessors;
	DAGNode	*successors[1];
	int	numCommitNodes, numCommits;
	DAGHeader *next;
	AllocList *allocList;
	AccessStripeMapHeader *asmList;
	int	numNodesCompleted;
	void	(*doneFunc)(void *);
	void	*doneArg;
	const char *creator;
	DAGNode	*nodes;
	PhysDiskAddr *pdaCleanupList;
	RaidArray *raidPtr;
	int	callbacks;	// completion callbacks run (one per dispatch)
	int	waitDone;	// set when the DAG run by rf_RunDAG has ended
	struct MCPair *waitPair;	// what rf_RunDAG waits on
	AccTraceEntry *tracerec;	// the access's trace, or none
};

typedef void (*rf_DagBuilder)(RaidArray *, AccessStripeMap *, DAGHeader *, int);

// Mapping.
AccessStripeMapHeader *rf_MapAccess(RaidArray *, uint64_t, uint64_t, uint8_t *, int);
void	rf_FreeAccessStripeMap(AccessStripeMapHeader *);
void	rf_PrintFullAccessStripeMap(const AccessStripeMapHeader *, int prbuf);
void	rf_MarkFailuresInASMList(RaidArray *, AccessStripeMapHeader *);
int	rf_CheckStripeForFailures(RaidArray *, AccessStripeMap *);
int	rf_CheckRUReconstructed(RaidArray *, uint64_t);
int	rf_PDAOverlap(RaidArray *, const PhysDiskAddr *, const PhysDiskAddr *);
void	rf_RangeRestrictPDA(RaidArray *, const PhysDiskAddr *, PhysDiskAddr *, int, int);
PhysDiskAddr *rf_AllocPDA(void);
void	rf_FreePDA(PhysDiskAddr *);

// DAG model.
DAGHeader *rf_InitHdrNode(RaidArray *);
DAGNode	*rf_AllocDAGNode(DAGHeader *);
void	rf_InitNode(DAGNode *, int, int, rf_NodeFunc, rf_NodeFunc, int (*)(DAGNode *, int), int,
    int, int, int, DAGHeader *, const char *);
void	rf_FreeDAG(DAGHeader *);
void	*rf_AllocBuffer(RaidArray *, DAGHeader *, size_t);
void	rf_print_panic_message(int, const char *);

// Node functions.
int	rf_NullNodeFunc(DAGNode *);
int	rf_NullNodeUndoFunc(DAGNode *);
int	rf_TerminateFunc(DAGNode *);
int	rf_TerminateUndoFunc(DAGNode *);
int	rf_DiskReadFunc(DAGNode *);
int	rf_DiskWriteFunc(DAGNode *);
int	rf_DiskUndoFunc(DAGNode *);
int	rf_DiskReadMirrorIdleFunc(DAGNode *);
int	rf_DiskReadMirrorUndoFunc(DAGNode *);
int	rf_GenericWakeupFunc(DAGNode *, int);
int	rf_RegularXorFunc(DAGNode *);
int	rf_SimpleXorFunc(DAGNode *);
int	rf_RecoveryXorFunc(DAGNode *);
int	rf_bxor(const void *, void *, size_t);
uint64_t rf_us_since(const struct timeval *);
int	rf_longword_bxor(const uint32_t *, uint32_t *, size_t);

// A reconstruction buffer: one unit of a surviving column's data, or the
// accumulation of several columns' for the failed one.
enum : int { RBUF_EXCLUSIVE = 0, RBUF_FLOATING = 1, RBUF_FORCED = 2 };
struct ParityStripeStatus;
struct ReconBuffer {
	RaidArray *raidPtr;
	uint8_t	*buffer;
	int64_t	parityStripeId;
	int	reconUnit;
	uint64_t failedOffset;
	int	column;
	int64_t	count;
	int	priority;
	int	bufType;
	ReconBuffer *next;
	DiskQueueData *request;
	int	spareCol;
	uint64_t spareOffset;
	ParityStripeStatus *statusEntry;
	ReconBuffer *allNext;	// the run's list of every buffer it made
};

// n-way XOR: the destination takes the XOR of n sources (1..9) over len
// 32-bit words; callcount[n] counts the calls of each width.
enum { RF_NWAYXOR_MAX = 9 };
typedef void (*RF_NWayXorFunc)(ReconBuffer **, ReconBuffer *, int);
extern const RF_NWayXorFunc nWayXorFuncs[RF_NWAYXOR_MAX + 1];
extern int callcount[RF_NWAYXOR_MAX + 1];
void	rf_nWayXor1(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor2(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor3(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor4(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor5(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor6(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor7(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor8(ReconBuffer **, ReconBuffer *, int);
void	rf_nWayXor9(ReconBuffer **, ReconBuffer *, int);
int	rf_ConfigureNWayXor(void);
void	rf_ShutdownNWayXor(void *);

// Engine. A dispatched DAG continues as its component requests complete;
// its callback runs once, at its end, in the engine thread (or in the
// thread waiting for it when the array has no engine thread).
void	rf_InitEngine(RaidArray *);
void	rf_DestroyEngine(RaidArray *);
int	rf_DispatchDAG(DAGHeader *, void (*)(void *), void *);
int	rf_FinishNode(DAGNode *, int);
bool	rf_EngineRunQueue(RaidArray *);
void	rf_EngineLoop(RaidArray *);	// the engine thread's body
void	rf_StopEngine(RaidArray *);
// Waits until *flag is set (under iodone_lock, with iodone_cv broadcast),
// completing the array's finished requests meanwhile.
void	rf_WaitForFlag(RaidArray *, int *flag);
// Dispatches the DAG and waits for its end.
void	rf_RunDAG(DAGHeader *);
// A failed component request: takes the component out of service where
// the set can absorb it.
void	rf_ComponentError(RaidArray *, int idx);

// Builders and selection.
void	rf_CreateFaultFreeReadDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateRAID0WriteDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateNonRedundantWriteDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateMirrorIdleReadDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateRaidOneWriteDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateLargeWriteDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateSmallWriteDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateRaidOneDegradedReadDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateRaidFiveDegradedReadDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_CreateDegradedWriteDAG(RaidArray *, AccessStripeMap *, DAGHeader *, int);
void	rf_RAID0DagSelect(RaidArray *, char, AccessStripeMap *, rf_DagBuilder *);
void	rf_RAID1DagSelect(RaidArray *, char, AccessStripeMap *, rf_DagBuilder *);
void	rf_RaidFiveDagSelect(RaidArray *, char, AccessStripeMap *, rf_DagBuilder *);

// Selection's working records: the builder chosen for a stripe; for a
// stripe without one, the maps of its units and of the single sectors of
// units without one, each map with its builder.
struct FuncList {
	rf_DagBuilder fp;
	FuncList *next;
};
struct ASMHeaderListElem {
	AccessStripeMapHeader *asmh;
	ASMHeaderListElem *next;
};
struct VFPListElem {
	rf_DagBuilder fn;
	VFPListElem *next;
};
struct FailedStripe {
	ASMHeaderListElem *asmh_u, *asmh_b;	// unit maps, sector maps
	VFPListElem *vfple, *bvfple;		// their builders
	FailedStripe *next;
};
FuncList *rf_AllocFuncList(void);
void	rf_FreeFuncList(FuncList *);
ASMHeaderListElem *rf_AllocASMHeaderListElem(void);
void	rf_FreeASMHeaderListElem(ASMHeaderListElem *);
VFPListElem *rf_AllocVFPListElem(void);
void	rf_FreeVFPListElem(VFPListElem *);
FailedStripe *rf_AllocFailedStripeStruct(void);
void	rf_FreeFailedStripeStruct(FailedStripe *);

// The DAGs of one stripe of an access, run one after the other.
struct RaidAccDesc;
struct DAGList {
	int	dagCount, dagsFired, dagsDone;
	struct timeval traceTimer;	// dispatch of the DAG running now
	DAGHeader *dags;
	RaidAccDesc *desc;
	DAGList	*next;
};
int	rf_SelectAlgorithm(RaidArray *, char, AccessStripeMapHeader *, int, DAGList **);
void	rf_FreeDAGLists(DAGList *);

// An access: its states run from the caller until one suspends, then from
// whichever callback resumes it (a DAG's end, a stripe lock's grant, the
// end of a suspension of new accesses).
enum : int { RF_ACC_SUPPRESS_LOCKS = 1, RF_ACC_NONBLOCKING = 8 };
struct RaidAccDesc {
	RaidArray *raidPtr;
	char	type;
	uint64_t startSector;
	uint64_t numSectors;
	uint8_t	*buffer;
	int	flags;
	int	stateIndex;
	int	status;		// 1 once a DAG failed or none could be built
	int	numRetries;
	DAGList	*dagLists;
	AccessStripeMapHeader *stripeMapHeader;
	void	(*doneFunc)(void *, int);
	void	*doneArg;
	AccTraceEntry trace;
	struct timeval startTime;
};
// Starts an access of [start, start + n); done(arg, error) runs once at
// its end. An access outside the array fails here (EIO) without done.
int	rf_StartAccess(RaidArray *, char, uint64_t, uint64_t, uint8_t *, int flags,
    void (*done)(void *, int), void *arg);
void	rf_ContinueRaidAccess(void *);
void	rf_ContinueDagAccess(void *);
// Runs one access and waits for its end.
int	rf_DagAccess(RaidArray *, char, uint64_t, uint64_t, uint8_t *);
// Parks accesses that have not started and waits for the running ones to
// end; resuming lets the parked ones go. Always in pairs.
int	rf_SuspendNewRequestsAndWait(RaidArray *);
void	rf_ResumeNewRequests(RaidArray *);

// Verification of the stripe holding an address.
enum : int {
	RF_PARITY_GOOD = 0,
	RF_PARITY_FIXED = 1,
	RF_PARITY_WRONG = 2,
	RF_PARITY_UNFIXABLE = 3,
	RF_PARITY_UNCHECKABLE = 4,
};
int	rf_VerifyParityRAID1(RaidArray *, uint64_t, const PhysDiskAddr *, int, int);
// The XOR levels' check of the units under one parity address.
int	rf_VerifyParityBasic(RaidArray *, uint64_t, PhysDiskAddr *, int, int);
// The worst result over every parity address of the stripe maps.
int	rf_VerifyParity(RaidArray *, AccessStripeMap *, int, int);

// Stripe locks.
struct StripeLockDesc;
struct LockTableEntry {
	kmutex_t mutex;
	StripeLockDesc *descList;
};
struct LockTable {
	int	size;
	LockTableEntry *entries;
};
LockTable *rf_MakeLockTable(int);
void	rf_FreeLockTable(LockTable *);
int	rf_AcquireStripeLock(LockTable *, uint64_t, LockRequest *);
void	rf_ReleaseStripeLock(LockTable *, uint64_t, LockRequest *);

// The global pools of the per-access records (made by rf_ConfigurePools).
struct RF_Pools {
	struct pool dqd, rad, dagh, dagnode, daglist, dagpcache, stripelock;
	struct pool asmhdr, asm_, pda, vple, alloclist, callback, mcpair;
	// Selection's working records.
	struct pool funclist, asmhle, vfple, fss;
	// Reconstruction's events, buffers, status entries and map ranges.
	struct pool revent, reconbuffer, pss, reconrange;
};
extern RF_Pools rf_pools;
void	rf_ConfigurePools(void);
void	rf_pool_init(struct pool *, size_t, const char *, int, int);
void	*rf_pool_zget(struct pool *, size_t);
size_t	rf_stripelock_size(void);

AccessStripeMapHeader *rf_AllocAccessStripeMapHeader(void);
void	rf_FreeAccessStripeMapHeader(AccessStripeMapHeader *);
AccessStripeMap *rf_AllocAccessStripeMapComponent(void);
void	rf_FreeAccessStripeMapComponent(AccessStripeMap *);
VPListElem *rf_AllocVPListElem(void);
void	rf_FreeVPListElem(VPListElem *);
void	*rf_AllocDAGPCache(void);
void	rf_FreeDAGPCache(void *);

// A routine to run later with its argument: accesses parked while new
// ones are held off, and reconstruction's stalled and waiting columns.
struct CallbackDesc {
	void	(*cbRoutine)(void *);
	union {
		int64_t	v;
		void	*p;
	} cbArg;
	int	column;
	CallbackDesc *next;
};
CallbackDesc *rf_AllocCallbackDesc(void);
void	rf_FreeCallbackDesc(CallbackDesc *);
void	rf_FreeCallbackDescList(CallbackDesc *);

// Waiting for a DAG, an access or a request: the completion sets the flag
// under the pair's mutex and wakes its condition and the array's waiters;
// the waiter completes the array's finished work while it waits
// (rf_MCPairWait).
struct MCPair {
	kmutex_t mutex;		// spin, IPL_VM; guards flag and error
	kcondvar_t cond;	// "mcpair"
	int	flag;
	int	error;
	RaidArray *raidPtr;
};
MCPair	*rf_AllocMCPair(RaidArray *);
void	rf_FreeMCPair(MCPair *);
void	rf_MCPairWakeupFunc(MCPair *);
void	rf_MCPairWait(MCPair *);

#endif
