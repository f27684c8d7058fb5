// The cryptographic framework: the driver table, sessions, the pending
// queues with their soft interrupt and the return queues with the
// "cryptoret" thread.
//
// Locks, never two held together:
//   crypto_mtx (adaptive): the driver table, session counts, registrations;
//     held across a driver's newsession and freesession only.
//   crypto_q_mtx (spin, IPL_VM): crp_q, crp_kq and the blocked flags;
//     released around every process and kprocess call.
//   crypto_ret_q_mtx (spin, IPL_VM): the return queues and the DONE and
//     ONRETQ request flags.

#include "opencrypto/cryptodev.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/pool.h"
#include "sys/intr.h"
#include "sys/kthread.h"
#include "sys/reboot.h"
#include "sys/sched.h"
#include "lib/libkern/libkern.h"

// Routes cryptographic requests from consumers to driver slots and carries the results back. A
// session id holds the slot number in its upper 32 bits, and every later step finds the driver
// through it. crypto_dispatch calls the driver at once through crypto_invoke, or leaves the
// request on a queue for cryptointr. A finished request comes to crypto_done, which runs its
// callback, only marks it, or queues it for cryptoret. The first call must be crypto_get_driverid,
// because it sets up the locks, pools, soft interrupt and thread that the rest use.
MALLOC_DEFINE(M_CRYPTO_DATA, "crypto", "crypto session records");

kmutex_t crypto_mtx;
static kmutex_t crypto_q_mtx;
static kmutex_t crypto_ret_q_mtx;
static kcondvar_t cryptoret_cv;

// The table can move when crypto_get_driverid enlarges it, so keep slot numbers, not slot
// pointers, across a release of the lock.
struct cryptocap *crypto_drivers;
int crypto_drivers_num;

// A request has one link, crp_next, for both the pending and the return queue, so it can be on
// only one of them at a time. The key requests share krp_next in the same way.
static TAILQ_HEAD(, cryptop) crp_q = TAILQ_HEAD_INITIALIZER(crp_q);
static TAILQ_HEAD(, cryptkop) crp_kq = TAILQ_HEAD_INITIALIZER(crp_kq);
static TAILQ_HEAD(, cryptop) crp_ret_q = TAILQ_HEAD_INITIALIZER(crp_ret_q);
static TAILQ_HEAD(, cryptkop) crp_ret_kq = TAILQ_HEAD_INITIALIZER(crp_ret_kq);

static struct pool cryptop_pool, cryptodesc_pool, cryptkop_pool;
static void *softintr_cookie;
static bool crypto_initialized;

int crypto_usercrypto = 1;
int crypto_userasymcrypto = 1;
// When zero, crypto_kinvoke and crypto_getfeat pass over software drivers. crypto_newsession does
// not look at it; there the hard argument decides.
int crypto_devallowsoft = 1;
struct cryptostats cryptostats;

static void cryptointr(void *);
static void cryptoret(void *);
static int crypto_invoke(struct cryptop *, int);
static int crypto_kinvoke(struct cryptkop *, int);

// Runs once, from the first crypto_get_driverid. The locks and pools come first because the soft
// interrupt and the thread use them as soon as they exist.
static void
crypto_init(void)
{
	mutex_init(&crypto_mtx, MUTEX_DEFAULT, IPL_NONE);
	// The queue locks are spin locks at IPL_VM so that code running in interrupt context up to
	// that level, such as a driver's completion, can take them. crypto_mtx is adaptive and may
	// sleep, so it must not be taken there.
	mutex_init(&crypto_q_mtx, MUTEX_DEFAULT, IPL_VM);
	mutex_init(&crypto_ret_q_mtx, MUTEX_DEFAULT, IPL_VM);
	cv_init(&cryptoret_cv, "crypto_w");
	pool_init(&cryptop_pool, sizeof(struct cryptop), 0, 0, 0, "cryptop", nullptr, IPL_VM);
	pool_init(&cryptodesc_pool, sizeof(struct cryptodesc), 0, 0, 0, "cryptodesc", nullptr,
	    IPL_VM);
	pool_init(&cryptkop_pool, sizeof(struct cryptkop), 0, 0, 0, "cryptkop", nullptr, IPL_VM);

	crypto_drivers = (struct cryptocap *)malloc(4 * sizeof(struct cryptocap), M_CRYPTO_DATA,
	    M_NOWAIT | M_ZERO);
	if (crypto_drivers == nullptr) {
		printf("crypto_init: cannot malloc driver table\n");
		// The table stays null, and crypto_get_driverid then returns -1 from now on, since
		// initialization is not tried again.
		return;
	}
	crypto_drivers_num = 4;
	softintr_cookie = softint_establish(SOFTINT_NET | SOFTINT_MPSAFE, cryptointr, nullptr);
	int error = kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, cryptoret, nullptr, nullptr,
	    "cryptoret");
	if (error) {
		printf("crypto_init: cannot start cryptoret thread; error %d", error);
		// Without the thread no queued result would be delivered, so the table goes too and no
		// driver can get a slot.
		free(crypto_drivers, M_CRYPTO_DATA);
		crypto_drivers = nullptr;
		crypto_drivers_num = 0;
		softint_disestablish(softintr_cookie);
		softintr_cookie = nullptr;
	}
}

// Checks only the range. A slot that is free, reserved or waiting for clean-up is returned as
// well, so callers must look at cc_process or the flags themselves.
static struct cryptocap *
crypto_checkdriver(uint32_t hid)
{
	if (crypto_drivers == nullptr || hid >= (uint32_t)crypto_drivers_num)
		return nullptr;
	return &crypto_drivers[hid];
}

// Whether the slot supports every algorithm of the chain.
static bool
driver_suitable(const struct cryptocap *cap, const struct cryptoini *cri)
{
	// An empty chain suits every driver. The range test comes before the lookup because cri_alg is
	// used as an index into cc_alg.
	for (; cri != nullptr; cri = cri->cri_next) {
		if (cri->cri_alg < 1 || cri->cri_alg > CRYPTO_ALGORITHM_MAX ||
		    cap->cc_alg[cri->cri_alg] == 0)
			return false;
	}
	return true;
}

// Takes the lowest-numbered slot that fits. A positive hard admits only hardware drivers, a
// negative one only software drivers, and zero admits both. With no match the result is EINVAL,
// and *sid is written only on success.
int
crypto_newsession(crypto_session_id *sid, struct cryptoini *cri, int hard)
{
	int err = EINVAL;

	mutex_enter(&crypto_mtx);
	for (uint32_t hid = 0; crypto_drivers != nullptr && hid < (uint32_t)crypto_drivers_num;
	    hid++) {
		struct cryptocap *cap = &crypto_drivers[hid];
		// A slot kept for clean-up has lost its driver and must take no new sessions, or its count
		// would never run down to zero.
		if (cap->cc_newsession == nullptr || (cap->cc_flags & CRYPTOCAP_F_CLEANUP))
			continue;
		bool soft = (cap->cc_flags & CRYPTOCAP_F_SOFTWARE) != 0;
		if ((hard > 0 && soft) || (hard < 0 && !soft))
			continue;
		if (!driver_suitable(cap, cri))
			continue;
		// The driver receives its slot number in lid and may replace it with its own session
		// number. Slot 2 and session 5 give the id 0x0000000200000005.
		uint32_t lid = hid;
		err = cap->cc_newsession(cap->cc_arg, &lid, cri);
		if (err == 0) {
			*sid = ((crypto_session_id)hid << 32) | lid;
			cap->cc_sessions++;
		}
		// The search ends at the first suitable driver even if it refuses, and its error is what
		// the caller gets.
		break;
	}
	mutex_exit(&crypto_mtx);
	return err;
}

int
crypto_freesession(crypto_session_id sid)
{
	int err = 0;

	mutex_enter(&crypto_mtx);
	if (crypto_drivers == nullptr) {
		mutex_exit(&crypto_mtx);
		return EINVAL;
	}
	uint32_t hid = CRYPTO_SESID2HID(sid);
	if (hid >= (uint32_t)crypto_drivers_num) {
		mutex_exit(&crypto_mtx);
		return ENOENT;
	}
	struct cryptocap *cap = &crypto_drivers[hid];
	// The count is unsigned, so the test keeps it from wrapping below zero.
	if (cap->cc_sessions)
		cap->cc_sessions--;
	// The pointer is null in a slot whose driver has left, because crypto_driver_gone cleared it.
	// Then only the count changes.
	if (cap->cc_freesession)
		err = cap->cc_freesession(cap->cc_arg, sid);
	// The last session of a departed driver has ended, so the slot is zeroed and
	// crypto_get_driverid can hand it out again.
	if ((cap->cc_flags & CRYPTOCAP_F_CLEANUP) && cap->cc_sessions == 0)
		memset(cap, 0, sizeof(*cap));
	mutex_exit(&crypto_mtx);
	return err;
}

// Reserves a slot and returns its number, or -1 when there is no table or it cannot grow. The
// driver's functions come later, with crypto_register or crypto_kregister.
int32_t
crypto_get_driverid(u_int32_t flags)
{
	if (!crypto_initialized) {
		crypto_initialized = true;
		crypto_init();
	}
	if (crypto_drivers == nullptr)
		return -1;

	// The message is only noted here and printed after the lock is released.
	const char *complaint = nullptr;
	int32_t hid;
	mutex_enter(&crypto_mtx);
	for (hid = 0; hid < crypto_drivers_num; hid++) {
		struct cryptocap *cap = &crypto_drivers[hid];
		// All three conditions are needed: a reserved slot has no cc_process yet but a session
		// count of 1, and a slot in clean-up has no cc_process but still has sessions that refer
		// to it.
		if (cap->cc_process == nullptr && !(cap->cc_flags & CRYPTOCAP_F_CLEANUP) &&
		    cap->cc_sessions == 0)
			break;
	}
	// The table is full, so it doubles. hid keeps the old count, which is the first new slot: with
	// four slots in use the table grows to eight and the caller gets number 4.
	if (hid == crypto_drivers_num) {
		if (2 * crypto_drivers_num <= crypto_drivers_num ||
		    (size_t)2 * crypto_drivers_num > (size_t)0x7fffffff / sizeof(struct cryptocap)) {
			complaint = "crypto: driver count wraparound!\n";
			hid = -1;
		} else {
			struct cryptocap *n = (struct cryptocap *)malloc(
			    2 * crypto_drivers_num * sizeof(struct cryptocap), M_CRYPTO_DATA,
			    M_NOWAIT | M_ZERO);
			if (n == nullptr) {
				complaint = "crypto: no space to expand driver table!\n";
				hid = -1;
			} else {
				struct cryptocap *old = crypto_drivers;
				memcpy(n, old, crypto_drivers_num * sizeof(struct cryptocap));
				// Table and count are in place before the old table goes.
				crypto_drivers = n;
				crypto_drivers_num *= 2;
				free(old, M_CRYPTO_DATA);
			}
		}
	}
	if (hid >= 0) {
		// The false session count keeps a second caller from getting this slot before its driver
		// registers. The first crypto_register sets it back to zero.
		crypto_drivers[hid].cc_sessions = 1;	// reserved
		crypto_drivers[hid].cc_flags = (uint8_t)flags;
	}
	mutex_exit(&crypto_mtx);
	if (complaint != nullptr)
		printf("%s", complaint);
	else if (boothowto & AB_VERBOSE)
		printf("crypto: assign driver %u, flags %u\n", hid, flags);
	return hid;
}

// Called once for each algorithm. EINVAL means a bad slot number or an algorithm outside 1 to
// CRYPTO_ALGORITHM_MAX.
int
crypto_register(u_int32_t driverid, int alg, u_int16_t maxoplen, u_int32_t flags,
    int (*newses)(void *, u_int32_t *, struct cryptoini *),
    int (*freeses)(void *, crypto_session_id), int (*process)(void *, struct cryptop *, int),
    void *arg)
{
	int err = EINVAL;
	mutex_enter(&crypto_mtx);
	struct cryptocap *cap = crypto_checkdriver(driverid);
	if (cap != nullptr && alg >= 1 && alg <= CRYPTO_ALGORITHM_MAX) {
		// The added flag makes the entry nonzero even when flags is 0, and driver_suitable relies
		// on that. Only the low eight bits of flags are kept.
		cap->cc_alg[alg] = (uint8_t)(flags | CRYPTO_ALG_FLAG_SUPPORTED);
		cap->cc_max_op_len[alg] = maxoplen;
		if (boothowto & AB_VERBOSE)
			printf("crypto: driver %u registers alg %u flags %u maxoplen %u\n", driverid,
			    alg, flags, maxoplen);
		// Only the first registration stores the functions and the argument; those passed with
		// later algorithms are ignored. It also ends the reservation, so it must not run again
		// once sessions are being counted.
		if (cap->cc_process == nullptr) {
			cap->cc_sessions = 0;
			cap->cc_arg = arg;
			cap->cc_newsession = newses;
			cap->cc_process = process;
			cap->cc_freesession = freeses;
		}
		err = 0;
	}
	mutex_exit(&crypto_mtx);
	return err;
}

// Unlike crypto_register this accepts algorithm 0, and it leaves cc_sessions alone. A driver with
// key algorithms only therefore keeps its slot through the reservation count of 1.
int
crypto_kregister(u_int32_t driverid, int kalg, u_int32_t flags,
    int (*kprocess)(void *, struct cryptkop *, int), void *karg)
{
	int err = EINVAL;
	mutex_enter(&crypto_mtx);
	struct cryptocap *cap = crypto_checkdriver(driverid);
	if (cap != nullptr && kalg >= 0 && kalg <= CRK_ALGORITHM_MAX) {
		cap->cc_kalg[kalg] = (uint8_t)(flags | CRYPTO_ALG_FLAG_SUPPORTED);
		if (boothowto & AB_VERBOSE)
			printf("crypto: driver %u registers key alg %u  flags %u\n", driverid, kalg,
			    flags);
		if (cap->cc_kprocess == nullptr) {
			cap->cc_karg = karg;
			cap->cc_kprocess = kprocess;
		}
		err = 0;
	}
	mutex_exit(&crypto_mtx);
	return err;
}

// Called with crypto_mtx held: zero the slot, or keep it for clean-up
// while sessions remain.
static void
crypto_driver_gone(struct cryptocap *cap)
{
	// The count must be saved before the wipe. Sessions still carry this slot number, and
	// crypto_freesession needs the count to know when the slot can be reused.
	uint32_t ses = cap->cc_sessions;
	memset(cap, 0, sizeof(*cap));
	if (ses != 0) {
		cap->cc_sessions = ses;
		cap->cc_flags |= CRYPTOCAP_F_CLEANUP;
	}
}

int
crypto_unregister(u_int32_t driverid, int alg)
{
	int err = EINVAL;
	mutex_enter(&crypto_mtx);
	struct cryptocap *cap = crypto_checkdriver(driverid);
	if (cap != nullptr && alg >= 1 && alg <= CRYPTO_ALGORITHM_MAX && cap->cc_alg[alg] != 0) {
		cap->cc_alg[alg] = 0;
		cap->cc_max_op_len[alg] = 0;
		bool any = false;
		for (int i = 1; i <= CRYPTO_ALGORITHM_MAX; i++)
			any |= cap->cc_alg[i] != 0;
		// Only cc_alg is looked at. When its last entry goes, the whole slot is wiped, including
		// the key algorithms and cc_kprocess.
		if (!any)
			crypto_driver_gone(cap);
		err = 0;
	}
	mutex_exit(&crypto_mtx);
	return err;
}

// Open sessions do not prevent this. Their next request finds no cc_process, and crypto_invoke
// then tries to move it to another driver.
int
crypto_unregister_all(u_int32_t driverid)
{
	int err = EINVAL;
	mutex_enter(&crypto_mtx);
	struct cryptocap *cap = crypto_checkdriver(driverid);
	if (cap != nullptr) {
		for (int i = 1; i <= CRYPTO_ALGORITHM_MAX; i++) {
			cap->cc_alg[i] = 0;
			cap->cc_max_op_len[i] = 0;
		}
		crypto_driver_gone(cap);
		err = 0;
	}
	mutex_exit(&crypto_mtx);
	return err;
}

// A driver calls this when it can take work again after returning ERESTART_DRIVER. what selects
// the symmetric queue, the key queue or both.
int
crypto_unblock(u_int32_t driverid, int what)
{
	mutex_spin_enter(&crypto_q_mtx);
	struct cryptocap *cap = crypto_checkdriver(driverid);
	if (cap == nullptr) {
		mutex_spin_exit(&crypto_q_mtx);
		return EINVAL;
	}
	bool wake = false;
	if ((what & CRYPTO_SYMQ) && cap->cc_qblocked) {
		cap->cc_qblocked = 0;
		wake = true;
	}
	if ((what & CRYPTO_ASYMQ) && cap->cc_kqblocked) {
		cap->cc_kqblocked = 0;
		wake = true;
	}
	mutex_spin_exit(&crypto_q_mtx);
	// The interrupt is scheduled only if a flag really changed, so calling this for a driver that
	// is not blocked costs little.
	if (wake)
		softint_schedule(softintr_cookie);
	return 0;
}

// Returns 0 when the request was queued or accepted. Another value comes from crypto_invoke or the
// driver.
int
crypto_dispatch(struct cryptop *crp)
{
	mutex_spin_enter(&crypto_q_mtx);
	cryptostats.cs_ops++;
	// A batched request always goes through the queue, where cryptointr can see whether more work
	// for the same driver follows and pass that on as a hint.
	if (crp->crp_flags & CRYPTO_F_BATCH) {
		bool was_empty = TAILQ_EMPTY(&crp_q);
		TAILQ_INSERT_TAIL(&crp_q, crp, crp_next);
		mutex_spin_exit(&crypto_q_mtx);
		if (was_empty)
			softint_schedule(softintr_cookie);
		return 0;
	}
	struct cryptocap *cap = crypto_checkdriver(CRYPTO_SESID2HID(crp->crp_sid));
	if (cap == nullptr || cap->cc_qblocked) {
		TAILQ_INSERT_TAIL(&crp_q, crp, crp_next);
		mutex_spin_exit(&crypto_q_mtx);
		return 0;
	}
	// The lock must go before the driver runs, since crypto_invoke takes the adaptive crypto_mtx,
	// which cannot be done while holding a spin lock.
	mutex_spin_exit(&crypto_q_mtx);
	int result = crypto_invoke(crp, 0);
	// The driver is full and has not taken the request. It goes to the head of the queue to stay
	// ahead of later ones, and the driver is marked blocked until crypto_unblock. The caller sees
	// success, as the request is still pending.
	if (result == ERESTART_DRIVER) {
		mutex_spin_enter(&crypto_q_mtx);
		cap = crypto_checkdriver(CRYPTO_SESID2HID(crp->crp_sid));
		if (cap != nullptr)
			cap->cc_qblocked = 1;
		TAILQ_INSERT_HEAD(&crp_q, crp, crp_next);
		cryptostats.cs_blocks++;
		mutex_spin_exit(&crypto_q_mtx);
		result = 0;
	}
	return result;
}

int
crypto_kdispatch(struct cryptkop *krp)
{
	cryptostats.cs_kops++;
	mutex_spin_enter(&crypto_q_mtx);
	struct cryptocap *cap = crypto_checkdriver(krp->krp_hid);
	if (cap == nullptr || cap->cc_kqblocked) {
		TAILQ_INSERT_TAIL(&crp_kq, krp, krp_next);
		mutex_spin_exit(&crypto_q_mtx);
		return 0;
	}
	mutex_spin_exit(&crypto_q_mtx);
	return crypto_kinvoke(krp, 0);
}

// Picks the lowest slot that supports krp_op and runs its kprocess. Failures of the driver or of
// the search are reported through krp_status and crypto_kdone, with a return value of 0.
static int
crypto_kinvoke(struct cryptkop *krp, int hint)
{
	if (krp == nullptr)
		return EINVAL;
	// Nobody could be told of the result, so the request is destroyed here and the caller must not
	// touch it after EINVAL. Its krp_cv must already be initialized, which crypto_kgetreq does not
	// do.
	if (krp->krp_callback == nullptr) {
		cv_destroy(&krp->krp_cv);
		pool_put(&cryptkop_pool, krp);
		return EINVAL;
	}
	mutex_enter(&crypto_mtx);
	uint32_t hid;
	for (hid = 0; crypto_drivers != nullptr && hid < (uint32_t)crypto_drivers_num; hid++) {
		struct cryptocap *cap = &crypto_drivers[hid];
		if ((cap->cc_flags & CRYPTOCAP_F_SOFTWARE) && crypto_devallowsoft == 0)
			continue;
		if (cap->cc_kprocess == nullptr || krp->krp_op > CRK_ALGORITHM_MAX ||
		    !(cap->cc_kalg[krp->krp_op] & CRYPTO_ALG_FLAG_SUPPORTED))
			continue;
		break;
	}
	if (crypto_drivers != nullptr && hid < (uint32_t)crypto_drivers_num) {
		struct cryptocap *cap = &crypto_drivers[hid];
		// The function and argument are copied under the lock so that the driver can run without
		// it.
		int (*kprocess)(void *, struct cryptkop *, int) = cap->cc_kprocess;
		void *karg = cap->cc_karg;
		krp->krp_hid = hid;
		mutex_exit(&crypto_mtx);
		int error = kprocess(karg, krp, hint);
		if (error) {
			krp->krp_status = error;
			crypto_kdone(krp);
		}
		return 0;
	}
	mutex_exit(&crypto_mtx);
	krp->krp_status = ENODEV;
	crypto_kdone(krp);
	return 0;
}

// Hands one request to its driver. Returns EINVAL if there is no callback to report to, 0 if the
// request was completed here with an error, and otherwise what the driver returned.
static int
crypto_invoke(struct cryptop *crp, int hint)
{
	if (crp == nullptr || crp->crp_callback == nullptr)
		return EINVAL;
	if (crp->crp_desc == nullptr) {
		crp->crp_etype = EINVAL;
		crypto_done(crp);
		return 0;
	}
	uint32_t hid = CRYPTO_SESID2HID(crp->crp_sid);

	mutex_enter(&crypto_mtx);
	struct cryptocap *cap = crypto_checkdriver(hid);
	bool cleanup = cap != nullptr && (cap->cc_flags & CRYPTOCAP_F_CLEANUP);
	mutex_exit(&crypto_mtx);
	// The driver has left, so this session's share of the old slot is given up. crypto_freesession
	// takes crypto_mtx itself, which is why the lock is dropped before the call.
	if (cleanup)
		crypto_freesession(crp->crp_sid);

	mutex_enter(&crypto_mtx);
	cap = crypto_checkdriver(hid);
	int (*process)(void *, struct cryptop *, int) = cap ? cap->cc_process : nullptr;
	void *arg = cap ? cap->cc_arg : nullptr;
	mutex_exit(&crypto_mtx);

	if (process == nullptr) {
		// The driver went away: move the session and have the
		// consumer resubmit.
		struct cryptodesc *crd;
		// crypto_newsession wants a chain of cryptoini records, so the ones embedded in the
		// descriptors are linked in descriptor order. For two descriptors the first record points
		// to the second, and the second ends the chain.
		for (crd = crp->crp_desc; crd->crd_next != nullptr; crd = crd->crd_next)
			crd->CRD_INI.cri_next = &crd->crd_next->CRD_INI;
		crd->CRD_INI.cri_next = nullptr;
		crypto_session_id nid;
		if (crypto_newsession(&nid, &crp->crp_desc->CRD_INI, 0) == 0)
			crp->crp_sid = nid;
		// EAGAIN is set whether or not a new session was found. If none was, crp_sid still holds
		// the old id.
		crp->crp_etype = EAGAIN;
		crypto_done(crp);
		return 0;
	}
	return process(arg, crp, hint);
}

void
crypto_freereq(struct cryptop *crp)
{
	if (crp == nullptr)
		return;
	// cryptoret would later take the freed request off its queue and call through it. A consumer
	// that wants to free it early must call crypto_ret_q_remove first.
	if (crp->crp_flags & CRYPTO_F_ONRETQ)
		panic("crypto_freereq() freeing crp on RETQ\n");
	struct cryptodesc *crd;
	while ((crd = crp->crp_desc) != nullptr) {
		crp->crp_desc = crd->crd_next;
		pool_put(&cryptodesc_pool, crd);
	}
	pool_put(&cryptop_pool, crp);
}

// Builds a zeroed request with num zeroed descriptors, or returns null if either pool is empty,
// because it never sleeps. With num 0 there are no descriptors, and crypto_invoke completes such a
// request with EINVAL.
struct cryptop *
crypto_getreq(int num)
{
	struct cryptop *crp = (struct cryptop *)pool_get(&cryptop_pool, PR_NOWAIT);
	if (crp == nullptr)
		return nullptr;
	memset(crp, 0, sizeof(*crp));
	while (num-- > 0) {
		struct cryptodesc *crd = (struct cryptodesc *)pool_get(&cryptodesc_pool, PR_NOWAIT);
		if (crd == nullptr) {
			// The request is already zeroed and links only finished descriptors, so crypto_freereq
			// can take back a partly built one.
			crypto_freereq(crp);
			return nullptr;
		}
		memset(crd, 0, sizeof(*crd));
		crd->crd_next = crp->crp_desc;
		crp->crp_desc = crd;
	}
	return crp;
}

// A nonzero waitok lets the call sleep until memory is available; otherwise the caller must handle
// null.
struct cryptkop *
crypto_kgetreq(int waitok)
{
	struct cryptkop *krp = (struct cryptkop *)pool_get(&cryptkop_pool,
	    waitok ? PR_WAITOK : PR_NOWAIT);
	if (krp != nullptr)
		memset(krp, 0, sizeof(*krp));
	return krp;
}

void
crypto_kfreereq(struct cryptkop *krp)
{
	pool_put(&cryptkop_pool, krp);
}

// Called once the result is in crp_etype. The EAGAIN of a moved session counts as an error in the
// statistics too.
void
crypto_done(struct cryptop *crp)
{
	if (crp->crp_etype != 0)
		cryptostats.cs_errs++;
	// This test comes before the one for CRYPTO_F_USER, so a request with both flags gets its
	// callback here. The callback may free the request, so nothing touches it afterwards.
	if (crp->crp_flags & CRYPTO_F_CBIMM) {
		mutex_spin_enter(&crypto_ret_q_mtx);
		crp->crp_flags |= CRYPTO_F_DONE;
		mutex_spin_exit(&crypto_ret_q_mtx);
		crp->crp_callback(crp);
		return;
	}
	mutex_spin_enter(&crypto_ret_q_mtx);
	crp->crp_flags |= CRYPTO_F_DONE;
	// Such a request is only marked done: it is not queued, and its callback is not called from
	// here.
	if (crp->crp_flags & CRYPTO_F_USER) {
		mutex_spin_exit(&crypto_ret_q_mtx);
		return;
	}
	bool was_empty = TAILQ_EMPTY(&crp_ret_q);
	crp->crp_flags |= CRYPTO_F_ONRETQ;
	TAILQ_INSERT_TAIL(&crp_ret_q, crp, crp_next);
	// One signal is enough, because cryptoret sleeps only when both return queues are empty and
	// drains them before it sleeps again.
	if (was_empty)
		cv_signal(&cryptoret_cv);
	mutex_spin_exit(&crypto_ret_q_mtx);
}

// Works like crypto_done for key requests, except that CRYPTO_F_USER makes no difference here.
void
crypto_kdone(struct cryptkop *krp)
{
	if (krp->krp_status != 0)
		cryptostats.cs_kerrs++;
	mutex_spin_enter(&crypto_ret_q_mtx);
	krp->krp_flags |= CRYPTO_F_DONE;
	if (krp->krp_flags & CRYPTO_F_CBIMM) {
		mutex_spin_exit(&crypto_ret_q_mtx);
		krp->krp_callback(krp);
		return;
	}
	bool was_empty = TAILQ_EMPTY(&crp_ret_kq);
	krp->krp_flags |= CRYPTO_F_ONRETQ;
	TAILQ_INSERT_TAIL(&crp_ret_kq, krp, krp_next);
	if (was_empty)
		cv_signal(&cryptoret_cv);
	mutex_spin_exit(&crypto_ret_q_mtx);
}

// Withdraws a finished request before cryptoret delivers it, and does nothing if it is not queued.
// A clear ONRETQ flag does not show that the callback has returned, since cryptoret clears the
// flag before calling it.
void
crypto_ret_q_remove(struct cryptop *crp)
{
	mutex_spin_enter(&crypto_ret_q_mtx);
	if (crp->crp_flags & CRYPTO_F_ONRETQ) {
		TAILQ_REMOVE(&crp_ret_q, crp, crp_next);
		crp->crp_flags &= ~CRYPTO_F_ONRETQ;
	}
	mutex_spin_exit(&crypto_ret_q_mtx);
}

void
crypto_ret_kq_remove(struct cryptkop *krp)
{
	mutex_spin_enter(&crypto_ret_q_mtx);
	if (krp->krp_flags & CRYPTO_F_ONRETQ) {
		TAILQ_REMOVE(&crp_ret_kq, krp, krp_next);
		krp->krp_flags &= ~CRYPTO_F_ONRETQ;
	}
	mutex_spin_exit(&crypto_ret_q_mtx);
}

// Builds a bit mask in which bit n stands for key algorithm n, merged over the drivers: support
// for 0 and 2 gives 0x5. It is 0 when crypto_userasymcrypto is off.
int
crypto_getfeat(int *featp)
{
	if (crypto_userasymcrypto == 0) {
		*featp = 0;
		return 0;
	}
	int feat = 0;
	mutex_enter(&crypto_mtx);
	for (int hid = 0; crypto_drivers != nullptr && hid < crypto_drivers_num; hid++) {
		struct cryptocap *cap = &crypto_drivers[hid];
		if ((cap->cc_flags & CRYPTOCAP_F_SOFTWARE) && !crypto_devallowsoft)
			continue;
		if (cap->cc_kprocess == nullptr)
			continue;
		for (int kalg = 0; kalg < CRK_ALGORITHM_MAX; kalg++)
			if (cap->cc_kalg[kalg] & CRYPTO_ALG_FLAG_SUPPORTED)
				feat |= 1 << kalg;
	}
	mutex_exit(&crypto_mtx);
	*featp = feat;
	return 0;
}

// Each pass submits at most one symmetric and one key request, until neither queue has one that
// can go. Requests for blocked drivers stay queued, and crypto_unblock schedules another run.
static void
cryptointr(void *)
{
	struct cryptop *submit;
	struct cryptkop *krp;
	int hint, result;

	mutex_spin_enter(&crypto_q_mtx);
	do {
		cryptostats.cs_intrs++;
		submit = nullptr;
		hint = 0;
		struct cryptop *crp;
		TAILQ_FOREACH(crp, &crp_q, crp_next) {
			struct cryptocap *cap = crypto_checkdriver(CRYPTO_SESID2HID(crp->crp_sid));
			// crypto_invoke will find no driver and try to move the session, so a blocked flag
			// does not matter here.
			if (cap == nullptr || cap->cc_process == nullptr) {
				// A migrating request goes now, unless one is chosen.
				if (submit == nullptr)
					submit = crp;
				break;
			}
			if (cap->cc_qblocked)
				continue;
			// A batched request is already chosen, and this is the next one that could run. With A
			// (batched, driver 1), B (blocked driver 2) and C (driver 1), A is submitted with
			// CRYPTO_HINT_MORE because C follows.
			if (submit != nullptr) {
				if (CRYPTO_SESID2HID(submit->crp_sid) == CRYPTO_SESID2HID(crp->crp_sid))
					hint = CRYPTO_HINT_MORE;
				break;
			}
			submit = crp;
			// An unbatched request goes without a look at what follows, so its hint stays 0.
			if ((submit->crp_flags & CRYPTO_F_BATCH) == 0)
				break;
		}
		if (submit != nullptr) {
			TAILQ_REMOVE(&crp_q, submit, crp_next);
			mutex_spin_exit(&crypto_q_mtx);
			result = crypto_invoke(submit, hint);
			mutex_spin_enter(&crypto_q_mtx);
			// Marking the driver blocked also keeps this loop from picking the same request again
			// at once.
			if (result == ERESTART_DRIVER) {
				struct cryptocap *cap =
				    crypto_checkdriver(CRYPTO_SESID2HID(submit->crp_sid));
				if (cap != nullptr)
					cap->cc_qblocked = 1;
				TAILQ_INSERT_HEAD(&crp_q, submit, crp_next);
				cryptostats.cs_blocks++;
			}
		}

		// If the loop finds nothing, krp ends up null, which the tests below and the loop
		// condition rely on. A request whose slot has no driver is taken as well, because
		// crypto_kinvoke searches all slots afresh.
		TAILQ_FOREACH(krp, &crp_kq, krp_next) {
			struct cryptocap *cap = crypto_checkdriver(krp->krp_hid);
			if (cap == nullptr || cap->cc_kprocess == nullptr || !cap->cc_kqblocked)
				break;
		}
		if (krp != nullptr) {
			TAILQ_REMOVE(&crp_kq, krp, krp_next);
			mutex_spin_exit(&crypto_q_mtx);
			result = crypto_kinvoke(krp, 0);
			mutex_spin_enter(&crypto_q_mtx);
			if (result == ERESTART_DRIVER) {
				struct cryptocap *cap = crypto_checkdriver(krp->krp_hid);
				if (cap != nullptr)
					cap->cc_kqblocked = 1;
				TAILQ_INSERT_HEAD(&crp_kq, krp, krp_next);
				cryptostats.cs_kblocks++;
			}
		}
	} while (submit != nullptr || krp != nullptr);
	mutex_spin_exit(&crypto_q_mtx);
}

// Delivers the callbacks in thread context, taking at most one request from each queue per pass so
// that neither kind holds up the other.
static void
cryptoret(void *)
{
	mutex_spin_enter(&crypto_ret_q_mtx);
	for (;;) {
		struct cryptop *crp = TAILQ_FIRST(&crp_ret_q);
		if (crp != nullptr) {
			TAILQ_REMOVE(&crp_ret_q, crp, crp_next);
			// Cleared before the callback runs, so that the callback may free the request without
			// the panic in crypto_freereq.
			crp->crp_flags &= ~CRYPTO_F_ONRETQ;
		}
		struct cryptkop *krp = TAILQ_FIRST(&crp_ret_kq);
		if (krp != nullptr) {
			TAILQ_REMOVE(&crp_ret_kq, krp, krp_next);
			krp->krp_flags &= ~CRYPTO_F_ONRETQ;
		}
		if (crp == nullptr && krp == nullptr) {
			cryptostats.cs_rets++;
			// The wait releases the lock while asleep and holds it again on return. Both queues
			// are then checked anew, so a wakeup without work does no harm.
			cv_wait(&cryptoret_cv, &crypto_ret_q_mtx);
			continue;
		}
		// Callbacks run unlocked because they may free the request or submit new ones, and either
		// can lead back to these locks.
		mutex_spin_exit(&crypto_ret_q_mtx);
		if (crp != nullptr)
			crp->crp_callback(crp);
		if (krp != nullptr)
			krp->krp_callback(krp);
		mutex_spin_enter(&crypto_ret_q_mtx);
	}
}
