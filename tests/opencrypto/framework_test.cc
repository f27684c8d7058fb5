// The framework's driver table, session placement, dispatch, blocking and
// migration, over drivers that the tests make.

#include "opencrypto/cryptodev.h"
#include "sys/errno.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/kern/thread/thread_env.h"

namespace {

// A test sets restart before dispatching and reads the counters afterwards. The framework passes
// the structure back as arg, which is how the routines below find their driver.
struct fake_drv {
	int32_t	id;
	int	newsessions;
	int	processed;
	int	restart;	// answer the restart value this many times
	int	last_hint;
	int	more_hints;
	uint32_t next_lid;
};

// The index is the test's own choice; the framework's number for the driver is kept in id.
fake_drv drvs[16];

int
fake_newsession(void *arg, uint32_t *lid, struct cryptoini *)
{
	fake_drv *d = (fake_drv *)arg;
	d->newsessions++;
	*lid = ++d->next_lid;
	return 0;
}

int
fake_freesession(void *, crypto_session_id)
{
	return 0;
}

// Completes a request at once, or refuses it while restart is above 0. A refused request is not
// passed to crypto_done, so it remains with the framework to be tried again.
int
fake_process(void *arg, struct cryptop *crp, int hint)
{
	fake_drv *d = (fake_drv *)arg;
	if (d->restart > 0) {
		d->restart--;
		return ERESTART_DRIVER;
	}
	d->processed++;
	d->last_hint = hint;
	d->more_hints += hint == CRYPTO_HINT_MORE;
	// The status is set before crypto_done, as the callback may run inside that call.
	crp->crp_etype = 0;
	crypto_done(crp);
	return 0;
}

fake_drv *
make_driver(int n, uint32_t flags = 0)
{
	fake_drv *d = &drvs[n];
	// Reserving an id and registering an algorithm are separate steps, and the second is skipped
	// when no id was given. Passing d last makes it the arg of the three routines.
	d->id = crypto_get_driverid(flags);
	if (d->id >= 0)
		crypto_register(d->id, CRYPTO_SHA1, 0, 0, fake_newsession, fake_freesession,
		    fake_process, d);
	return d;
}

int callbacks;
struct cryptop *last_cb;

int
count_cb(struct cryptop *crp)
{
	callbacks++;
	last_cb = crp;
	return 0;
}

struct cryptoini sha1_ini = {CRYPTO_SHA1, 0, 0, nullptr, {}, nullptr};

struct cryptop *
request(crypto_session_id sid, int flags)
{
	struct cryptop *crp = crypto_getreq(1);
	crp->crp_sid = sid;
	crp->crp_flags = flags;
	crp->crp_callback = count_cb;
	// The algorithm lets the framework open a session on another driver when the request's own one
	// has gone.
	crp->crp_desc->crd_alg = CRYPTO_SHA1;
	return crp;
}

} // namespace

// The table starts with 4 slots. Drivers 4 and 8 are the first that do not fit, and take it to 8
// and then 16.
KTEST(crypto_framework, driver_table_doubles_at_the_fifth_and_ninth_driver)
{
	thread_boot();
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(make_driver(i)->id, i);
	KT_EXPECT_EQ(crypto_drivers_num, 4);
	KT_EXPECT_EQ(make_driver(4)->id, 4);
	KT_EXPECT_EQ(crypto_drivers_num, 8);
	for (int i = 5; i < 9; i++)
		KT_EXPECT_EQ(make_driver(i)->id, i);
	KT_EXPECT_EQ(crypto_drivers_num, 16);
	// The earlier drivers kept their slots and routines.
	KT_EXPECT(crypto_drivers[2].cc_arg == &drvs[2]);
	// A reserved but unregistered slot is neither reused nor chosen.
	int32_t reserved = crypto_get_driverid(0);
	KT_EXPECT_EQ(reserved, 9);
	KT_EXPECT_EQ(crypto_get_driverid(0), 10);
	// A reservation is marked by a session count of 1. Registering clears it, as the next test
	// shows by counting exactly 3 after opening three sessions.
	KT_EXPECT_EQ(crypto_drivers[reserved].cc_sessions, 1u);
}

KTEST(crypto_framework, lower_index_wins_and_hard_selects_the_kind)
{
	thread_boot();
	fake_drv *hw = make_driver(0);
	fake_drv *sw = make_driver(1, CRYPTOCAP_F_SOFTWARE);
	crypto_session_id sid;
	for (int i = 0; i < 3; i++) {
		// A last argument of 0 accepts either kind of driver, so the first suitable slot wins
		// however many sessions it has. The -1 further down takes only software.
		KT_ASSERT_EQ(crypto_newsession(&sid, &sha1_ini, 0), 0);
		KT_EXPECT_EQ(CRYPTO_SESID2HID(sid), (uint32_t)hw->id);
	}
	KT_ASSERT_EQ(crypto_newsession(&sid, &sha1_ini, -1), 0);
	KT_EXPECT_EQ(CRYPTO_SESID2HID(sid), (uint32_t)sw->id);
	KT_EXPECT_EQ(CRYPTO_SESID2LID(sid), 1u);
	struct cryptoini other = {CRYPTO_MD5, 0, 0, nullptr, {}, nullptr};
	// Neither driver registered MD5, so there is nowhere to place the session.
	KT_EXPECT_EQ(crypto_newsession(&sid, &other, 0), EINVAL);
	KT_EXPECT_EQ(crypto_drivers[hw->id].cc_sessions, 3u);
}

KTEST(crypto_framework, unregistering_keeps_a_slot_with_sessions_for_clean_up)
{
	thread_boot();
	fake_drv *d = make_driver(0);
	crypto_register(d->id, CRYPTO_MD5, 0, 0, fake_newsession, fake_freesession, fake_process,
	    d);
	crypto_session_id sid;
	KT_ASSERT_EQ(crypto_newsession(&sid, &sha1_ini, 0), 0);
	KT_EXPECT_EQ(crypto_unregister(d->id, CRYPTO_MD5), 0);
	// SHA1 is still registered, so the routines have to stay.
	KT_EXPECT(crypto_drivers[d->id].cc_process != nullptr);
	KT_EXPECT_EQ(crypto_unregister(d->id, CRYPTO_MD5), EINVAL);
	KT_EXPECT_EQ(crypto_unregister(d->id, CRYPTO_SHA1), 0);
	KT_EXPECT(crypto_drivers[d->id].cc_process == nullptr);
	// Removing the last algorithm clears the routines, but the open session keeps the slot
	// reserved. Freeing that session succeeds without a driver routine and releases the slot.
	KT_EXPECT_EQ(crypto_drivers[d->id].cc_flags, CRYPTOCAP_F_CLEANUP);
	KT_EXPECT_EQ(crypto_freesession(sid), 0);
	KT_EXPECT_EQ(crypto_drivers[d->id].cc_flags, 0);
	KT_EXPECT_EQ(crypto_drivers[d->id].cc_sessions, 0u);
	// The upper 32 bits of a session id are the driver number, and 100 lies beyond the table.
	KT_EXPECT_EQ(crypto_freesession((crypto_session_id)100 << 32), ENOENT);
}

KTEST(crypto_framework, a_request_of_a_vanished_driver_moves_with_eagain)
{
	thread_boot();
	fake_drv *a = make_driver(0);
	crypto_session_id sid;
	KT_ASSERT_EQ(crypto_newsession(&sid, &sha1_ini, 0), 0);
	// The second driver is added only after the session was opened, which pins the session to the
	// first one.
	fake_drv *b = make_driver(1);
	crypto_unregister_all(a->id);

	struct cryptop *crp = request(sid, CRYPTO_F_CBIMM);
	callbacks = 0;
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(callbacks, 1);
	// The request was not run: the framework gave it a session on the other driver and left
	// resubmitting to the caller. That is why processed is only 1 after the second dispatch.
	KT_EXPECT_EQ(crp->crp_etype, EAGAIN);
	KT_EXPECT_EQ(CRYPTO_SESID2HID(crp->crp_sid), (uint32_t)b->id);
	// Resubmitted, it runs on the new driver.
	crp->crp_etype = -1;
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT_EQ(crp->crp_etype, 0);
	KT_EXPECT_EQ(b->processed, 1);
	crypto_freereq(crp);
}

KTEST(crypto_framework, completions_go_through_cryptoret_unless_the_submitter_waits)
{
	thread_boot();
	make_driver(0);
	crypto_session_id sid;
	KT_ASSERT_EQ(crypto_newsession(&sid, &sha1_ini, 0), 0);

	callbacks = 0;
	struct cryptop *crp = request(sid, 0);
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT(crp->crp_flags & CRYPTO_F_DONE);
	// The driver has finished but the callback is queued for another thread, which gets to run
	// during the sleep.
	KT_EXPECT_EQ(callbacks, 0);
	thread_sleep(1);
	KT_EXPECT_EQ(callbacks, 1);
	KT_EXPECT(!(crp->crp_flags & CRYPTO_F_ONRETQ));
	crypto_freereq(crp);

	crp = request(sid, CRYPTO_F_USER);
	KT_EXPECT_EQ(crypto_dispatch(crp), 0);
	KT_EXPECT(crp->crp_flags & CRYPTO_F_DONE);
	thread_sleep(1);
	// A CRYPTO_F_USER request is only marked done, for a submitter that waits on it, so the count
	// stays at 1 from the request before.
	KT_EXPECT_EQ(callbacks, 1);
	KT_EXPECT(!(crp->crp_flags & CRYPTO_F_ONRETQ));
	crypto_freereq(crp);
}

KTEST(crypto_framework, batches_run_in_the_soft_interrupt_with_the_more_hint)
{
	thread_boot();
	fake_drv *d = make_driver(0);
	crypto_session_id sid;
	KT_ASSERT_EQ(crypto_newsession(&sid, &sha1_ini, 0), 0);
	callbacks = 0;
	struct cryptop *r1 = request(sid, CRYPTO_F_BATCH | CRYPTO_F_CBIMM);
	struct cryptop *r2 = request(sid, CRYPTO_F_BATCH | CRYPTO_F_CBIMM);
	KT_EXPECT_EQ(crypto_dispatch(r1), 0);
	KT_EXPECT_EQ(crypto_dispatch(r2), 0);
	// Batched requests are only queued by crypto_dispatch, so the driver has seen neither of them
	// yet.
	KT_EXPECT_EQ(d->processed, 0);
	uint32_t intrs = cryptostats.cs_intrs;
	thread_sleep(1);
	KT_EXPECT_EQ(d->processed, 2);
	KT_EXPECT_EQ(callbacks, 2);
	// The first went with the hint that the next one is for it too.
	KT_EXPECT_EQ(d->more_hints, 1);
	KT_EXPECT_EQ(d->last_hint, 0);
	KT_EXPECT_GE(cryptostats.cs_intrs, intrs + 2);
	crypto_freereq(r1);
	crypto_freereq(r2);
}

KTEST(crypto_framework, a_blocked_driver_waits_for_unblock)
{
	thread_boot();
	fake_drv *d = make_driver(0);
	crypto_session_id sid;
	KT_ASSERT_EQ(crypto_newsession(&sid, &sha1_ini, 0), 0);
	d->restart = 1;
	callbacks = 0;
	struct cryptop *r1 = request(sid, CRYPTO_F_CBIMM);
	// Dispatch still returns 0 when the driver answers with a restart: the request stays queued
	// and the driver is marked blocked.
	KT_EXPECT_EQ(crypto_dispatch(r1), 0);
	KT_EXPECT_EQ(crypto_drivers[d->id].cc_qblocked, 1);
	KT_EXPECT_EQ(cryptostats.cs_blocks, 1u);
	struct cryptop *r2 = request(sid, CRYPTO_F_CBIMM);
	KT_EXPECT_EQ(crypto_dispatch(r2), 0);
	thread_sleep(1);
	// The fake driver would accept work by now, as restart is used up, but nothing is sent to it
	// until crypto_unblock is called. Then both requests run.
	KT_EXPECT_EQ(d->processed, 0);
	KT_EXPECT_EQ(crypto_unblock(d->id, CRYPTO_SYMQ), 0);
	thread_sleep(1);
	KT_EXPECT_EQ(d->processed, 2);
	KT_EXPECT_EQ(callbacks, 2);
	crypto_freereq(r1);
	crypto_freereq(r2);
}

KTEST(crypto_framework, key_operations_without_a_driver_end_with_enodev)
{
	thread_boot();
	// This driver registers only a symmetric algorithm, so no slot can take the key operation. The
	// error arrives in krp_status, while crypto_kdispatch itself returns 0.
	make_driver(0);
	struct cryptkop *krp = crypto_kgetreq(1);
	krp->krp_op = CRK_MOD_EXP;
	krp->krp_flags = CRYPTO_F_CBIMM;
	static int kdone;
	krp->krp_callback = [](struct cryptkop *) { kdone++; return 0; };
	KT_EXPECT_EQ(crypto_kdispatch(krp), 0);
	KT_EXPECT_EQ(kdone, 1);
	KT_EXPECT_EQ(krp->krp_status, ENODEV);
	crypto_kfreereq(krp);
	// Starting from -1 shows that the 0 was really written by the call.
	int feat = -1;
	crypto_userasymcrypto = 0;
	KT_EXPECT_EQ(crypto_getfeat(&feat), 0);
	KT_EXPECT_EQ(feat, 0);
}
