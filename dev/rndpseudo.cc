// /dev/random and /dev/urandom: each open clones a descriptor onto the
// random file operations with a context of its own. Reads come from
// generators, never from the pool: one per open (created on first use),
// except that small /dev/urandom reads share one generator per CPU.
// /dev/random forces a reseed after every 16 bytes it hands out.

#include "sys/rnd.h"
#include "sys/rndsink.h"
#include "sys/cprng.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/poll.h"
#include "sys/event.h"
#include "sys/stat.h"
#include "sys/uio.h"
#include "sys/atomic.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

#pragma weak compat_50_rnd_ioctl

extern const struct cdevsw rnd_cdevsw;

namespace {

constexpr size_t RND_TEMP_BUFFER_SIZE = 512;

struct rnd_ctx_t {
	// Null until a read, poll or kqueue filter needs it; owned by this context and destroyed in
	// rnd_close.
	cprng_strong_t	*cprng;
	int		hard;
	// Bytes handed out since the last forced reseed; only counted when hard is set.
	volatile u_int	bytesonkey;
	// Held while cprng is created, so threads sharing a descriptor make just one.
	kmutex_t	interlock;
};

pool_cache_t rp_pc;	// "rndtemp": output buffers
pool_cache_t rp_cpc;	// "rndctx": open contexts
// One slot per possible CPU, null until that CPU serves its first small read.
cprng_strong_t **rp_cpurngs;

int
rnd_alloc_cprng(rnd_ctx_t *ctx)
{
	mutex_enter(&ctx->interlock);
	// Tested again under the lock, as callers look at cprng without it and another thread may have
	// created it meanwhile.
	if (ctx->cprng == nullptr) {
		char personalization_buf[64];
		struct lwp *l = curlwp;
		// Process id, context switches and ticks make the string differ between opens; it is not
		// the source of the key's strength.
		snprintf(personalization_buf, sizeof(personalization_buf), "%d%llud%d",
		    (int)l->l_proc->p_pid, (unsigned long long)l->l_ncsw, (int)l->l_cpticks);
		const int cflags = ctx->hard ? CPRNG_F_BLOCKING
		    : CPRNG_F_INITANY | CPRNG_F_REKEYANY;
		ctx->cprng = cprng_strong_create(personalization_buf, IPL_NONE, cflags);
	}
	mutex_exit(&ctx->interlock);
	return ctx->cprng != nullptr ? 0 : EIO;
}

cprng_strong_t *
rnd_cpu_cprng(void)
{
	struct cpu_info *ci = curcpu();
	const u_int i = cpu_index(ci);
	if (rp_cpurngs[i] == nullptr) {
		char name[16];
		snprintf(name, sizeof(name), "%s-short", cpu_name(ci));
		rp_cpurngs[i] = cprng_strong_create(name, IPL_NONE,
		    CPRNG_F_INITANY | CPRNG_F_REKEYANY);
	}
	return rp_cpurngs[i];
}

// Picks a generator, then moves its output through a pooled buffer to the caller. A /dev/random
// read may come back short, since it ends at the reseed boundary.
int
rnd_read(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	rnd_ctx_t *ctx = (rnd_ctx_t *)fp->f_data;
	if (uio->uio_resid == 0)
		return 0;
	cprng_strong_t *cprng;
	// A 16-byte /dev/urandom read still uses the CPU's generator; a 17-byte one creates or reuses
	// the open's own.
	if (ctx->hard || uio->uio_resid > (int)NIST_BLOCK_OUTLEN_BYTES) {
		if (ctx->cprng == nullptr)
			(void)rnd_alloc_cprng(ctx);
		cprng = ctx->cprng;
	} else
		cprng = rnd_cpu_cprng();
	// Covers both branches, which is why the result of rnd_alloc_cprng can be dropped above.
	if (cprng == nullptr) {
		printf("NULL rng!\n");
		return EIO;
	}

	uint8_t *bf = (uint8_t *)pool_cache_get(rp_pc, PR_WAITOK);
	int ret = 0;
	while (uio->uio_resid > 0) {
		const size_t n = (size_t)uio->uio_resid < RND_TEMP_BUFFER_SIZE ? (size_t)uio->uio_resid
		    : RND_TEMP_BUFFER_SIZE;
		size_t want;
		if (ctx->hard) {
			// With 10 bytes already on the key, a 20-byte request gets 6 and the read ends; the
			// next one finds left at 0, forces the reseed and may take 16.
			const int left = (int)NIST_BLOCK_OUTLEN_BYTES - (int)ctx->bytesonkey;
			want = left > 0 ? (n < (size_t)left ? n : (size_t)left) : 0;
			if (left <= 0) {
				cprng_strong_deplete(cprng);
				ctx->bytesonkey = 0;
				want = n < NIST_BLOCK_OUTLEN_BYTES ? n : NIST_BLOCK_OUTLEN_BYTES;
			}
		} else
			want = n;
		const size_t got = cprng_strong(cprng, bf, want, fp->f_flag & FNONBLOCK);
		// Atomic because threads may read through one open file at once; got is counted, not want,
		// as the generator may deliver less.
		if (ctx->hard)
			atomic_add_int(&ctx->bytesonkey, (int)got);
		// No output means the generator would have blocked, or the wait for it was broken off.
		if (got == 0) {
			ret = (fp->f_flag & FNONBLOCK) ? EWOULDBLOCK : EINTR;
			break;
		}
		ret = uiomove(bf, got, uio);
		// want is below n only for /dev/random, where going on would run past the reseed boundary.
		if (ret != 0 || want < n)
			break;
	}
	// Every way out of the loop passes here, so random output handed to the caller does not linger
	// in the cached buffer.
	memset(bf, 0, RND_TEMP_BUFFER_SIZE);
	pool_cache_put(rp_pc, bf);
	return ret;
}

int
rnd_write(struct file *fp, off_t *, struct uio *uio, kauth_cred_t, int)
{
	int ret = kauth_authorize_device(curlwp->l_cred, KAUTH_DEVICE_RND_ADDDATA, nullptr,
	    nullptr, nullptr, nullptr);
	if (ret != 0)
		return ret;
	// Lacking this privilege does not refuse the write: the data is still mixed in, but credited
	// with no entropy.
	const bool estimate_ok = kauth_authorize_device(curlwp->l_cred,
	    KAUTH_DEVICE_RND_ADDDATA_ESTIMATE, nullptr, nullptr, nullptr, nullptr) == 0;
	(void)fp;
	if (uio->uio_resid == 0)
		return 0;
	uint8_t *bf = (uint8_t *)pool_cache_get(rp_pc, PR_WAITOK);
	size_t added = 0;
	// The limit is tested before each chunk, so a 2000-byte write takes two chunks of 512 and
	// leaves 976 bytes in uio as a short write.
	while (uio->uio_resid > 0 && added <= RND_TEMP_BUFFER_SIZE) {
		const size_t n = (size_t)uio->uio_resid < RND_TEMP_BUFFER_SIZE ? (size_t)uio->uio_resid
		    : RND_TEMP_BUFFER_SIZE;
		ret = uiomove(bf, n, uio);
		if (ret != 0)
			break;
		// Only the first 64 bytes' chunk is credited: writers are not sources.
		const uint32_t entropy = estimate_ok && added <= 64 ? (uint32_t)n * 4 : 0;
		// Taken only after uiomove, which may fault and sleep and so must not run under a spin
		// mutex.
		mutex_spin_enter(&rndpool_mtx);
		rndpool_add_data(&rnd_pool, bf, (uint32_t)n, entropy);
		mutex_spin_exit(&rndpool_mtx);
		added += n;
	}
	memset(bf, 0, RND_TEMP_BUFFER_SIZE);
	pool_cache_put(rp_pc, bf);
	return ret;
}

void
krndsource_to_rndsource(const krndsource_t *kr, rndsource_t *r)
{
	// Cleared first so that no stale kernel memory reaches the user through the tail of the name
	// or padding.
	memset(r, 0, sizeof(*r));
	strlcpy(r->name, kr->name, sizeof(r->name));
	r->total = kr->total;
	r->type = kr->type;
	r->flags = kr->flags;
}

int
rnd_ioctl(struct file *fp, u_long cmd, void *addr)
{
	kauth_cred_t cred = curlwp->l_cred;
	int ret = 0;
	// This first switch only checks privileges and the second does the work, so a new privileged
	// command needs a case in both. RNDGETENTCNT needs no privilege.
	switch (cmd) {
	// Nothing to store here: rnd_read looks at the file's own FNONBLOCK flag each time.
	case FIONBIO:
	case FIOASYNC:
		return 0;
	case RNDGETPOOLSTAT:
	case RNDGETSRCNUM:
	case RNDGETSRCNAME:
		if ((ret = kauth_authorize_device(cred, KAUTH_DEVICE_RND_GETPRIV, nullptr, nullptr,
		    nullptr, nullptr)) != 0)
			return ret;
		break;
	case RNDCTL:
		if ((ret = kauth_authorize_device(cred, KAUTH_DEVICE_RND_SETPRIV, nullptr, nullptr,
		    nullptr, nullptr)) != 0)
			return ret;
		break;
	case RNDADDDATA:
		if ((ret = kauth_authorize_device(cred, KAUTH_DEVICE_RND_ADDDATA, nullptr, nullptr,
		    nullptr, nullptr)) != 0)
			return ret;
		break;
	default:
		break;
	}

	switch (cmd) {
	case RNDGETENTCNT:
		mutex_spin_enter(&rndpool_mtx);
		*(uint32_t *)addr = rndpool_get_entropy_count(&rnd_pool);
		mutex_spin_exit(&rndpool_mtx);
		return 0;
	case RNDGETPOOLSTAT:
		mutex_spin_enter(&rndpool_mtx);
		rndpool_get_stats(&rnd_pool, addr, sizeof(rndpoolstat_t));
		mutex_spin_exit(&rndpool_mtx);
		return 0;
	case RNDGETSRCNUM: {
		rndstat_t *rst = (rndstat_t *)addr;
		if (rst->count == 0)
			return 0;
		// Bounds the writes to source[] below, as count comes from the caller.
		if (rst->count > RND_MAXSTATCOUNT)
			return EINVAL;
		mutex_spin_enter(&rndpool_mtx);
		krndsource_t *kr = LIST_FIRST(&rnd_sources);
		// With four sources, start 2 and count 3 return the last two and set count to 2; a start
		// past the end gives count 0.
		for (uint32_t start = rst->start; kr != nullptr && start > 0; start--)
			kr = LIST_NEXT(kr, list);
		uint32_t count = 0;
		for (; count < rst->count && kr != nullptr; count++, kr = LIST_NEXT(kr, list))
			krndsource_to_rndsource(kr, &rst->source[count]);
		mutex_spin_exit(&rndpool_mtx);
		rst->count = count;
		return 0;
	}
	case RNDGETSRCNAME: {
		rndstat_name_t *rstnm = (rndstat_name_t *)addr;
		mutex_spin_enter(&rndpool_mtx);
		krndsource_t *kr;
		LIST_FOREACH(kr, &rnd_sources, list)
			if (strncmp(kr->name, rstnm->name, sizeof(kr->name)) == 0) {
				krndsource_to_rndsource(kr, &rstnm->source);
				mutex_spin_exit(&rndpool_mtx);
				return 0;
			}
		mutex_spin_exit(&rndpool_mtx);
		return ENOENT;
	}
	case RNDCTL: {
		rndctl_t *rctl = (rndctl_t *)addr;
		mutex_spin_enter(&rndpool_mtx);
		krndsource_t *kr;
		// Any type but 0xff changes all sources of that type and succeeds even if there are none;
		// 0xff selects one source by name, or ENOENT.
		if (rctl->type != 0xff) {
			LIST_FOREACH(kr, &rnd_sources, list)
				if (kr->type == rctl->type)
					kr->flags = (kr->flags & ~rctl->mask) |
					    (rctl->flags & rctl->mask);
			mutex_spin_exit(&rndpool_mtx);
			return 0;
		}
		LIST_FOREACH(kr, &rnd_sources, list)
			if (strncmp(kr->name, rctl->name, sizeof(kr->name)) == 0) {
				// Only bits in mask change: flags 0101 with mask 0011 and new flags 0010 become
				// 0110.
				kr->flags = (kr->flags & ~rctl->mask) | (rctl->flags & rctl->mask);
				mutex_spin_exit(&rndpool_mtx);
				return 0;
			}
		mutex_spin_exit(&rndpool_mtx);
		return ENOENT;
	}
	case RNDADDDATA: {
		return rnd_add_user_data((const rnddata_t *)addr,
		    kauth_authorize_device(cred, KAUTH_DEVICE_RND_ADDDATA_ESTIMATE, nullptr, nullptr,
		    nullptr, nullptr) == 0);
	}
	default:
		// A weak symbol, null when the compatibility code is not linked in.
		if (compat_50_rnd_ioctl != nullptr)
			return compat_50_rnd_ioctl(fp, cmd, addr);
		return EPASSTHROUGH;
	}
}

// Writing is always ready. Readiness to read is judged by the open's own generator, created here
// if need be, even for /dev/urandom.
int
rnd_poll(struct file *fp, int events)
{
	rnd_ctx_t *ctx = (rnd_ctx_t *)fp->f_data;
	int revents = events & (POLLOUT | POLLWRNORM);
	if ((events & (POLLIN | POLLRDNORM)) == 0)
		return revents;
	if (ctx->cprng == nullptr && rnd_alloc_cprng(ctx) != 0)
		return revents | POLLERR;
	mutex_enter(&ctx->cprng->mtx);
	// Test and selrecord share one hold of mtx, so a change made under that mutex cannot slip
	// between them and leave the poller asleep.
	if (ctx->cprng->drbg.reseed_counter < CPRNG_RESEED_LIMIT)
		revents |= events & (POLLIN | POLLRDNORM | POLLOUT);
	else
		selrecord(curlwp, &ctx->cprng->selq);
	mutex_exit(&ctx->cprng->mtx);
	return revents;
}

// With the generator's mtx held unless the hint says the caller has it.
int
filt_rndread(struct knote *kn, long hint)
{
	cprng_strong_t *c = (cprng_strong_t *)kn->kn_hook;
	if (hint != NOTE_SUBMIT)
		mutex_enter(&c->mtx);
	const int ready = c->drbg.reseed_counter < CPRNG_RESEED_LIMIT;
	// A nominal amount, one buffer's worth, not a count of bytes waiting.
	kn->kn_data = ready ? (int64_t)RND_TEMP_BUFFER_SIZE : 0;
	if (hint != NOTE_SUBMIT)
		mutex_exit(&c->mtx);
	return ready;
}

// Serves both filters, since rnd_kqfilter links read and write knotes on the same list.
void
filt_rnddetach(struct knote *kn)
{
	cprng_strong_t *c = (cprng_strong_t *)kn->kn_hook;
	mutex_enter(&c->mtx);
	SLIST_REMOVE(&c->selq.sel_klist, kn, knote, kn_selnext);
	mutex_exit(&c->mtx);
}

int
filt_rndwrite(struct knote *kn, long)
{
	kn->kn_data = 0;
	return 1;
}

const struct filterops rndread_filtops = {1, nullptr, filt_rnddetach, filt_rndread};
const struct filterops rnd_seltrue_filtops = {1, nullptr, filt_rnddetach, filt_rndwrite};

int
rnd_stat(struct file *fp, struct stat *st)
{
	rnd_ctx_t *ctx = (rnd_ctx_t *)fp->f_data;
	memset(st, 0, sizeof(*st));
	const int major = cdevsw_lookup_major(&rnd_cdevsw);
	st->st_dev = makedev(major < 0 ? 0 : (uint32_t)major,
	    ctx->hard ? RND_DEV_RANDOM : RND_DEV_URANDOM);
	st->st_mode = S_IFCHR;
	st->st_uid = kauth_cred_geteuid(fp->f_cred);
	st->st_gid = kauth_cred_getegid(fp->f_cred);
	return 0;
}

int
rnd_close(struct file *fp)
{
	rnd_ctx_t *ctx = (rnd_ctx_t *)fp->f_data;
	// Never a per-CPU generator: those are not stored in a context and outlive each open.
	if (ctx->cprng != nullptr)
		cprng_strong_destroy(ctx->cprng);
	fp->f_data = nullptr;
	mutex_destroy(&ctx->interlock);
	pool_cache_put(rp_cpc, ctx);
	return 0;
}

int
rnd_kqfilter(struct file *fp, struct knote *kn)
{
	rnd_ctx_t *ctx = (rnd_ctx_t *)fp->f_data;
	// The knote hangs on the generator's own queue, so one must exist first.
	if (ctx->cprng == nullptr && rnd_alloc_cprng(ctx) != 0)
		return EIO;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &rndread_filtops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &rnd_seltrue_filtops;
		break;
	default:
		return EINVAL;
	}
	// Set before the knote is linked, because the filter and detach routines find the generator
	// and its mutex through it.
	kn->kn_hook = ctx->cprng;
	mutex_enter(&ctx->cprng->mtx);
	SLIST_INSERT_HEAD(&ctx->cprng->selq.sel_klist, kn, kn_selnext);
	mutex_exit(&ctx->cprng->mtx);
	return 0;
}

// Its address also marks a descriptor as one of these, which rnd_file_cprng tests before reading
// f_data as a context.
const struct fileops rnd_fileops = {
	rnd_read, rnd_write, rnd_ioctl, fnullop_fcntl, rnd_poll, rnd_stat, rnd_close,
	rnd_kqfilter, fnullop_restart, nullptr, nullptr,
};

// These refuse because rndopen gives each open a descriptor of its own, whose I/O goes through
// rnd_fileops.
int rndclose(dev_t, int, int, struct lwp *) { return ENODEV; }
int rndread(dev_t, struct uio *, int) { return ENODEV; }
int rndwrite(dev_t, struct uio *, int) { return ENODEV; }
int rndioctl(dev_t, u_long, void *, int, struct lwp *) { return ENODEV; }
void rndstop(struct tty *, int) {}
int rndpoll(dev_t, int, struct lwp *) { return ENODEV; }
paddr_t rndmmap(dev_t, off_t, int) { return (paddr_t)-1; }
int rndkqfilter(dev_t, struct knote *) { return ENODEV; }

} // namespace

struct cprng_strong *
rnd_file_cprng(struct file *fp)
{
	return fp->f_ops == &rnd_fileops ? ((rnd_ctx_t *)fp->f_data)->cprng : nullptr;
}

// Only looks: null before rndattach, for a CPU number out of range, or where no small read has
// made a generator yet.
struct cprng_strong *
rnd_cpu_cprng_peek(u_int cpu)
{
	return rp_cpurngs != nullptr && cpu < maxcpus ? rp_cpurngs[cpu] : nullptr;
}

// Must run before the first open, which draws its context from rp_cpc.
void
rndattach(int)
{
	rp_pc = pool_cache_init(RND_TEMP_BUFFER_SIZE, 0, 0, 0, "rndtemp", nullptr, IPL_NONE,
	    nullptr, nullptr, nullptr);
	rp_cpc = pool_cache_init(sizeof(rnd_ctx_t), 0, 0, 0, "rndctx", nullptr, IPL_NONE,
	    nullptr, nullptr, nullptr);
	const uint32_t c = rnd_counter();
	mutex_spin_enter(&rndpool_mtx);
	// The counter reading is credited with a single bit of entropy.
	rndpool_add_data(&rnd_pool, &c, sizeof(c), 1);
	mutex_spin_exit(&rndpool_mtx);
	// Zeroed, since rnd_cpu_cprng takes a null slot to mean not yet created.
	rp_cpurngs = (cprng_strong_t **)kmem_zalloc(maxcpus * sizeof(cprng_strong_t *), KM_SLEEP);
}

int
rndopen(dev_t dev, int flag, int, struct lwp *)
{
	bool hard;
	switch (minor(dev)) {
	case RND_DEV_URANDOM:
		hard = false;
		break;
	case RND_DEV_RANDOM:
		hard = true;
		break;
	default:
		return ENXIO;
	}
	rnd_ctx_t *ctx = (rnd_ctx_t *)pool_cache_get(rp_cpc, PR_WAITOK);
	struct file *fp;
	int fd;
	int error = fd_allocfile(&fp, &fd);
	if (error != 0) {
		// The interlock is not initialised yet, so the context goes back without mutex_destroy.
		pool_cache_put(rp_cpc, ctx);
		return error;
	}
	// Cached contexts may still hold an earlier open's values, so each field is set before
	// fd_clone publishes the context.
	ctx->cprng = nullptr;
	ctx->hard = hard;
	ctx->bytesonkey = 0;
	mutex_init(&ctx->interlock, MUTEX_DEFAULT, IPL_NONE);
	return fd_clone(fp, (unsigned)fd, flag, &rnd_fileops, ctx);
}

const struct cdevsw rnd_cdevsw = {
	rndopen, rndclose, rndread, rndwrite, rndioctl, rndstop, nullptr, rndpoll, rndmmap,
	rndkqfilter, D_OTHER | D_MPSAFE,
};
DEVSW_RECORD(rnd, nullptr, &rnd_cdevsw);

// Its record among the pseudo-devices.
PSEUDO_DEVICE(rnd);
