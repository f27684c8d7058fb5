// Version-1 (time-based) UUID generation.

#include "sys/syscallargs.h"
#include "sys/errno.h"
#include "sys/uuid.h"
#include "sys/arc4random.h"
#include "sys/endian.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/syscallvar.h"

void	nanotime(struct timespec *);
int	copyout(const void *, void *, size_t);

// The first Ethernet link-level address among the network interfaces.
// The network layer provides it; without one there is none.
__attribute__((weak)) bool
uuid_ether_node(uint8_t node[UUID_NODE_LEN])
{
	return false;
}

// 100-ns intervals from 1582-10-15 to 1970-01-01.
static constexpr uint64_t UUID_EPOCH_OFFSET = 0x01B21DD213814000ULL;
static constexpr uint64_t UUID_TIME_MASK = ((uint64_t)1 << 60) - 1;

static struct {
	uint64_t time;		// of the last UUID handed out; 0 before any
	uint16_t seq;
	uint16_t node[3];
} uuid_last;
static kmutex_t uuid_mutex;	// guards uuid_last

void
uuid_init(void)
{
	mutex_init(&uuid_mutex, MUTEX_DEFAULT, IPL_NONE);
}
INIT_STEP(uuid_init);

static void
uuid_node(uint16_t node[3])
{
	uint8_t ether[UUID_NODE_LEN];
	if (uuid_ether_node(ether)) {
		memcpy(node, ether, sizeof(ether));
		return;
	}
	node[0] = (uint16_t)_arc4random();
	node[1] = (uint16_t)_arc4random();
	node[2] = (uint16_t)_arc4random();
	// A multicast address: never that of a real card.
	((uint8_t *)node)[0] |= 0x01;
}

static uint64_t
uuid_time(void)
{
	struct timespec ts;
	nanotime(&ts);
	uint64_t t = UUID_EPOCH_OFFSET + (uint64_t)ts.tv_sec * 10000000 +
	    (uint64_t)ts.tv_nsec / 100;
	return t & UUID_TIME_MASK;
}

int
kern_uuidgen(struct uuid *store, size_t count, bool to_user)
{
	uint16_t node[3];
	uint16_t seq;

	mutex_enter(&uuid_mutex);
	uuid_node(node);
	uint64_t now = uuid_time();
	if (uuid_last.time == 0 || memcmp(node, uuid_last.node, sizeof(node)) != 0)
		seq = (uint16_t)(_arc4random() & 0x3fff);
	else if (uuid_last.time >= now)
		seq = (uint16_t)((uuid_last.seq + 1) & 0x3fff);
	else
		seq = uuid_last.seq;
	memcpy(uuid_last.node, node, sizeof(node));
	uuid_last.seq = seq;
	// The next call continues after this batch.
	uuid_last.time = (now + count - 1) & UUID_TIME_MASK;
	mutex_exit(&uuid_mutex);

	struct uuid u;
	be16enc(&u.clock_seq_hi_and_reserved, (uint16_t)(seq | 0x8000));
	memcpy(u.node, node, sizeof(u.node));
	for (size_t i = 0; i < count; i++) {
		uint64_t t = now + i;
		u.time_low = (uint32_t)t;
		u.time_mid = (uint16_t)(t >> 32);
		u.time_hi_and_version = (uint16_t)(((t >> 48) & 0x0fff) | 0x1000);
		if (to_user) {
			int error = copyout(&u, store + i, sizeof(u));
			if (error != 0)
				return error;
		} else {
			memcpy(store + i, &u, sizeof(u));
		}
	}
	return 0;
}

// The call hands out at most 2048 at a time, so one batch cannot hold the
// generator's lock for long.
int
sys_uuidgen(struct lwp *l, const struct sys_uuidgen_args *uap, register_t *retval)
{
	if (uap->count < 1 || uap->count > 2048)
		return EINVAL;
	return kern_uuidgen((struct uuid *)syscallarg_uptr(uap->store), (size_t)uap->count, true);
}

int
uuidgen(struct uuid *store, int count)
{
	return kern_uuidgen(store, (size_t)count, false);
}

int
uuid_printf(const struct uuid *uuid)
{
	char buf[UUID_STR_LEN];
	int n = uuid_snprintf(buf, sizeof(buf), uuid);
	printf("%s", buf);
	return n;
}

// Its system calls' records.
SYSCALL_RECORD(SYS_uuidgen, sys_uuidgen, const struct sys_uuidgen_args *);
