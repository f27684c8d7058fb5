#ifndef _SYS_RND_H_
#define _SYS_RND_H_

// Entropy sources, their samples, the boot seed and the random device's
// control records.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/rndpool.h"
#include "sys/rngtest.h"
#include "sys/mutex.h"

constexpr int RND_DEV_RANDOM = 0;	// minors
constexpr int RND_DEV_URANDOM = 1;

enum : uint32_t {
	RND_TYPE_UNKNOWN = 0,
	RND_TYPE_DISK = 1,
	RND_TYPE_NET = 2,
	RND_TYPE_TAPE = 3,
	RND_TYPE_TTY = 4,
	RND_TYPE_RNG = 5,
	RND_TYPE_VM = 8,
	RND_TYPE_POWER = 9,
	RND_TYPE_MAX = 9,
};

enum : uint32_t {
	RND_FLAG_NO_ESTIMATE = 0x100,	// samples carry no entropy credit
	RND_FLAG_NO_COLLECT = 0x200,	// samples are dropped
};

constexpr uint32_t RND_SAMPLE_COUNT = 64;
constexpr int RND_POOLCACHE_MAX = 4096;

struct krndsource;

struct rnd_sample_t {
	SIMPLEQ_ENTRY(rnd_sample_t) next;
	struct krndsource *source;
	int		cursor;
	int		entropy;
	uint32_t	ts[RND_SAMPLE_COUNT];
	uint32_t	values[RND_SAMPLE_COUNT];
};

// Embedded in the driver that owns it.
struct krndsource {
	LIST_ENTRY(krndsource) list;
	char		name[16];
	uint32_t	last_time;
	uint32_t	last_delta;
	uint32_t	last_delta2;
	uint32_t	total;
	uint32_t	type;
	uint32_t	flags;
	rnd_sample_t	*state;
	int		test_cnt;	// bytes gathered for the start-up test, -1 none
	rngtest_t	*test;
};
typedef struct krndsource krndsource_t;

void	rnd_init(void);
void	rnd_seed(void *, size_t);
void	rnd_attach_source(krndsource_t *, const char *, uint32_t, uint32_t);
void	rnd_detach_source(krndsource_t *);
void	rnd_add_data(krndsource_t *, const void *, uint32_t, uint32_t);
void	rnd_add_data_ts(krndsource_t *, const void *, uint32_t, uint32_t, uint32_t);
void	_rnd_add_uint32(krndsource_t *, uint32_t);
void	rnd_timeout(void *);
uint32_t rnd_counter(void);

static inline void
rnd_add_uint32(krndsource_t *rs, uint32_t v)
{
	_rnd_add_uint32(rs, v);
}

// The pool and its lock, for the random device and the tests.
extern rndpool_t rnd_pool;
extern kmutex_t rndpool_mtx;
extern int rnd_ready;
LIST_HEAD(rndsource_head, krndsource);
extern struct rndsource_head rnd_sources;

// The boot seed record, written at shutdown and handed over at boot.
constexpr size_t RND_SAVEWORDS = 128;
struct rndsave_t {
	uint32_t	entropy;
	uint8_t		data[RND_SAVEWORDS * 4];
	uint8_t		digest[20];
};
static_assert(sizeof(rndsave_t) == 536);
// Set once a boot seed has been handed over.
extern int rnd_seeded;

// Control records of the random device (group 'R').
struct rndsource_t {
	char		name[16];
	uint32_t	total;
	uint32_t	type;
	uint32_t	flags;
};
static_assert(sizeof(rndsource_t) == 28);

constexpr uint32_t RND_MAXSTATCOUNT = 10;
struct rndstat_t {
	uint32_t	start;
	uint32_t	count;
	rndsource_t	source[RND_MAXSTATCOUNT];
};
static_assert(sizeof(rndstat_t) == 288);

struct rndstat_name_t {
	char		name[16];
	rndsource_t	source;
};
static_assert(sizeof(rndstat_name_t) == 44);

struct rndctl_t {
	char		name[16];
	uint32_t	type;		// 0xff: by name
	uint32_t	flags;
	uint32_t	mask;
};
static_assert(sizeof(rndctl_t) == 28);

constexpr uint32_t RND_SAVEDATA = 512;
struct rnddata_t {
	uint32_t	len;
	uint32_t	entropy;
	uint8_t		data[RND_SAVEDATA];
};
static_assert(sizeof(rnddata_t) == 520);

constexpr u_long RNDGETENTCNT = 0x40045265;
constexpr u_long RNDGETSRCNUM = 0xc1205266;
constexpr u_long RNDGETSRCNAME = 0xc02c5267;
constexpr u_long RNDCTL = 0x801c5268;
constexpr u_long RNDADDDATA = 0x82085269;
constexpr u_long RNDGETPOOLSTAT = 0x4020526a;

// The added-data command: mixes the data, crediting min(estimate, 2048,
// 4 x length) bits when allowed and no boot seed was handed over.
int	rnd_add_user_data(const rnddata_t *, bool);

// The earlier record formats' commands, where the compatibility code is in.
struct file;
int	compat_50_rnd_ioctl(struct file *, u_long, void *);
void	rndattach(int);
// The generators behind a random-device descriptor and a CPU's shared
// small-read generator (null until first use), for diagnostics and tests.
struct cprng_strong;
struct cprng_strong *rnd_file_cprng(struct file *);
struct cprng_strong *rnd_cpu_cprng_peek(u_int);

#endif
