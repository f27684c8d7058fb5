// The interprocess calls of earlier releases against recording facilities:
// the release-1.0 multiplexers by their selector, the control calls'
// release-1.4 and release-5.0 records byte by byte at the offsets those
// releases have, the semaphore argument word, and the release-5.0 export
// records with their length rules.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_ipc.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

// Runs the old message, semaphore and shared-memory calls on top of fake native entries, so a test
// sees which arguments and records reached the native side. A test fills user memory, calls an old
// entry through csys(), then reads fac for what arrived and user memory for what was written back.
// The control fakes hand out a native record on IPC_STAT and keep a copy of the one they get on
// IPC_SET. This state is global and boot() clears fac, so fac.rv and fac.error have to be set
// after it. The export test instead reads records made up by the three slot functions.
extern bool compat_sysvipc50_on;

namespace {

// What a facility's entry was handed, and what it answers.
struct {
	// The fakes return error as they find it. It stays in force until it is changed or boot()
	// clears it, so the tests set it after the calls that must succeed.
	int calls, error;
	// 1 to 9 are the sys_ fakes in the order they stand below; 10, 11 and 12 are msgctl1, shmctl1
	// and semctl1.
	int which;		// the entry: 1 msgget ... 
	// Arguments in the order the fake hands them to saw(). Slots past its last argument become 0
	// and are not left from the call before.
	int32_t w[5];
	// Set by the three control fakes and untouched by the others, so it can hold a pointer from an
	// earlier call. The tests compare it and do not follow it.
	void *arg;
	// Handed back in rv[0] by the fakes that take a result pointer; msgctl1 and shmctl1 have none.
	register_t rv;
} fac;

// Replaces all five argument words on each call. Five are enough for sys_msgrcv, the longest
// argument list here.
void
saw(int which, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0, int32_t e = 0)
{
	fac.calls++;
	fac.which = which;
	fac.w[0] = a;
	fac.w[1] = b;
	fac.w[2] = c;
	fac.w[3] = d;
	fac.w[4] = e;
}

// The native records the control cores fill for IPC_STAT, and saw for
// IPC_SET.
struct msqid_ds msg_rec, msg_seen;
// boot() does not clear these records, so a test zeroes its own before filling it; otherwise a
// field it leaves out would carry over from an earlier test.
struct shmid_ds shm_rec, shm_seen;
struct semid_ds sem_rec, sem_seen;

// The ids and the mode have bits above the low 16, so a narrowing copy shows: uid 0x10001 becomes
// 1 in a 16-bit field and mode 0x101A4 becomes 0x01A4, while a 32-bit field keeps the whole value.
// The four ids differ, so swapped fields show as well.
struct ipc_perm
perm(void)
{
	struct ipc_perm p;
	memset(&p, 0, sizeof(p));
	p.uid = 0x10001;
	p.gid = 0x10002;
	p.cuid = 0x10003;
	p.cgid = 0x10004;
	p.mode = 0x101A4;
	p._seq = 0x55;
	p._key = 0x12345678;
	return p;
}

} // namespace

// Has external linkage, like the other native fakes, so that the old entries can link to it. The
// result is stored even when fac.error is set; csys() drops it in that case.
int
sys_msgget(struct lwp *, const struct sys_msgget_args *a, register_t *rv)
{
	saw(1, a->key, a->msgflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_msgsnd(struct lwp *, const struct sys_msgsnd_args *a, register_t *rv)
{
	// User addresses and sizes are cut to int32_t to fit fac.w, so the tests cast their expected
	// values the same way.
	saw(2, a->msqid, (int32_t)a->msgp, (int32_t)a->msgsz, a->msgflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_msgrcv(struct lwp *, const struct sys_msgrcv_args *a, register_t *rv)
{
	saw(3, a->msqid, (int32_t)a->msgp, (int32_t)a->msgsz, a->msgtyp, a->msgflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_semget(struct lwp *, const struct sys_semget_args *a, register_t *rv)
{
	saw(4, a->key, a->nsems, a->semflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_semop(struct lwp *, const struct sys_semop_args *a, register_t *rv)
{
	saw(5, a->semid, (int32_t)a->sops, (int32_t)a->nsops);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_semconfig(struct lwp *, const struct sys_semconfig_args *a, register_t *rv)
{
	saw(6, a->flag);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_shmat(struct lwp *, const struct sys_shmat_args *a, register_t *rv)
{
	saw(7, a->shmid, (int32_t)a->shmaddr, a->shmflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_shmdt(struct lwp *, const struct sys_shmdt_args *a, register_t *rv)
{
	saw(8, (int32_t)a->shmaddr);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_shmget(struct lwp *, const struct sys_shmget_args *a, register_t *rv)
{
	saw(9, a->key, (int32_t)a->size, a->shmflg);
	rv[0] = fac.rv;
	return fac.error;
}
// Plays the native control core. The record travels through ds: IPC_SET keeps a copy of it,
// IPC_STAT fills it from msg_rec, and other commands do not touch it, so a null ds is fine for
// IPC_RMID.
int
msgctl1(struct lwp *, int id, int cmd, struct msqid_ds *ds)
{
	saw(10, id, cmd);
	fac.arg = ds;
	if (cmd == IPC_SET)
		msg_seen = *ds;
	// A failing IPC_STAT leaves the record unfilled, and the tests then expect user memory to be
	// unchanged.
	if (cmd == IPC_STAT && fac.error == 0)
		*ds = msg_rec;
	return fac.error;
}
int
shmctl1(struct lwp *, int id, int cmd, struct shmid_ds *ds)
{
	saw(11, id, cmd);
	fac.arg = ds;
	if (cmd == IPC_SET)
		shm_seen = *ds;
	if (cmd == IPC_STAT && fac.error == 0)
		*ds = shm_rec;
	return fac.error;
}
// arg has no fixed meaning. For IPC_SET and IPC_STAT it points to a struct semid_ds; for other
// commands it may be a user address, a plain value or null, so it must be followed for those two
// commands alone.
int
semctl1(struct lwp *, int id, int num, int cmd, void *arg, register_t *rv)
{
	saw(12, id, num, cmd);
	fac.arg = arg;
	if (cmd == IPC_SET)
		sem_seen = *(struct semid_ds *)arg;
	if (cmd == IPC_STAT && fac.error == 0)
		*(struct semid_ds *)arg = sem_rec;
	rv[0] = fac.rv;
	return fac.error;
}

// The facilities' exports: a limits record of 12 bytes, three slots.
namespace {
int
three(void)
{
	return 3;
}
// Writes exactly the 12 bytes that the export tables give as the limits length; a longer fill
// would run past a buffer of that size.
void
limits(void *buf)
{
	memset(buf, 0x4C, 12);
}
// Key and process numbers depend on i, so a test can tell which slot a record came from: slot 2
// has key 0x102, lspid 12 and lrpid 22.
bool
msg_slot(int i, void *rec)
{
	struct msgid_ds_sysctl *m = (struct msgid_ds_sysctl *)rec;
	m->msg_perm._key = 0x100 + i;
	m->msg_perm.mode = 0600;
	// Both halves of the 64-bit count are nonzero. Slot 2 holds 0x300000003, which reads back as 3
	// in the low word and 3 in the high word.
	m->msg_qnum = 0x100000001ull * (uint64_t)(i + 1);
	m->msg_qbytes = 2048;
	m->_msg_cbytes = 77;
	m->msg_lspid = 10 + i;
	m->msg_lrpid = 20 + i;
	// Bit 32 is set so that the cut to 32 bits shows: the old record has 0x30.
	m->msg_stime = 0x100000030ll;
	m->msg_rtime = 0x31;
	m->msg_ctime = 0x32;
	// The padding must not come through; the test expects 0 in the last word of the old record.
	m->_pad = 0x7777;
	return true;
}
bool
sem_slot(int i, void *rec)
{
	struct semid_ds_sysctl *s = (struct semid_ds_sysctl *)rec;
	s->sem_perm._key = 0x200 + i;
	s->sem_nsems = 5;
	// The test reads 0 at offsets 34 and 36 of the old record, so neither padding may be copied.
	s->_pad1 = 0x7777;
	s->_pad2 = 0x7777;
	s->sem_otime = 0x100000040ll;
	s->sem_ctime = 0x41;
	return true;
}
bool
shm_slot(int i, void *rec)
{
	struct shmid_ds_sysctl *s = (struct shmid_ds_sysctl *)rec;
	s->shm_perm._key = 0x300 + i;
	// Needs more than 32 bits, to show that the old export record keeps the size in 64: the words
	// at 32 and 36 read 0x2000 and 1.
	s->shm_segsz = 0x100002000ull;
	s->shm_lpid = 3;
	s->shm_cpid = 4;
	s->shm_atime = 0x50;
	s->shm_dtime = 0x51;
	s->shm_ctime = 0x100000052ll;
	s->shm_nattch = 6;
	return true;
}
} // namespace
// The record size given here is that of the current record, while the test expects old records of
// 80, 48 and 64 bytes for the three facilities.
const struct sysvipc_export msg_export = {12, sizeof(struct msgid_ds_sysctl), three, limits,
    msg_slot};
const struct sysvipc_export sem_export = {12, sizeof(struct semid_ds_sysctl), three, limits,
    sem_slot};
const struct sysvipc_export shm_export = {12, sizeof(struct shmid_ds_sysctl), three, limits,
    shm_slot};

namespace {

// U2 lies 0x400 above U, beyond the largest fill of 512 bytes, so both can be in use at once. BAD
// is an address where the tests expect a copy to fail with EFAULT.
constexpr vaddr_t U = UBASE, U2 = UBASE + 0x400, BAD = 0x300000;

// ukva() gives the kernel's view of a user address, so a test can look at user memory without a
// copy call.
const uint8_t *
ub(vaddr_t a)
{
	return (const uint8_t *)ukva(a);
}

// Goes through memcpy, so the address need not be aligned for a 32-bit load.
uint32_t
w32(vaddr_t a)
{
	uint32_t v;
	memcpy(&v, ukva(a), 4);
	return v;
}

uint16_t
w16(vaddr_t a)
{
	uint16_t v;
	memcpy(&v, ukva(a), 2);
	return v;
}

// Folds the two outcomes of a call into one number: an errno comes back negated, success gives
// rv[0]. A is deduced from both parameters, so an argument record of the wrong type for fn does
// not compile.
template <typename A>
long
csys(int (*fn)(struct lwp *, const A *, register_t *), const A &args)
{
	register_t rv[2] = {0, 0};
	const int error = fn(curlwp, &args, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

// Goes first in each test, since csys() passes curlwp and the new child of proc0 becomes the
// current process here. After it, a fake succeeds with result 0 unless the test says otherwise.
void
boot(void)
{
	proc_boot(true);
	proc_become(proc_spawn(&proc0, 0, 0));
	memset(&fac, 0, sizeof(fac));
}

// The release-1.4 permission record at a: cuid, cgid, uid, gid, mode, seq
// in 16 bits, the key in 32.
void
expect_perm14(vaddr_t a)
{
	// These are the values of perm() cut to 16 bits, the creator's ids ahead of the owner's: cuid
	// 0x10003 reads as 3 at offset 0, uid 0x10001 as 1 at offset 4.
	KT_EXPECT_EQ(w16(a + 0), 3u);
	KT_EXPECT_EQ(w16(a + 2), 4u);
	KT_EXPECT_EQ(w16(a + 4), 1u);
	KT_EXPECT_EQ(w16(a + 6), 2u);
	KT_EXPECT_EQ(w16(a + 8), 0x01A4u);
	KT_EXPECT_EQ(w16(a + 10), 0x55u);
	KT_EXPECT_EQ(w32(a + 12), 0x12345678u);
}

// Builds the 16 bytes whose converted form expect_perm_from14() checks, so the two must change
// together. In the old order 13 is the cuid and 11 the uid.
void
put_perm14(uint8_t *b)
{
	const uint16_t h[6] = {13, 14, 11, 12, 0644, 9};
	memcpy(b, h, 12);
	const int32_t key = 0x7654321;
	memcpy(b + 12, &key, 4);
}

// Checks by field name. A conversion that kept the old order would put 13 in uid instead of 11.
void
expect_perm_from14(const struct ipc_perm &p)
{
	KT_EXPECT_EQ(p.cuid, 13u);
	KT_EXPECT_EQ(p.cgid, 14u);
	KT_EXPECT_EQ(p.uid, 11u);
	KT_EXPECT_EQ(p.gid, 12u);
	KT_EXPECT_EQ(p.mode, 0644u);
	KT_EXPECT_EQ(p._seq, 9u);
	KT_EXPECT_EQ(p._key, 0x7654321);
}

} // namespace

// Each row gives a selector, the fake it must reach, the arguments, and in n how many of them that
// call takes; arguments past n are not compared. The control selectors, 0 for semaphores and
// messages and 1 for shared memory, are left to the record tests.
KTEST(compat_ipc, the_multiplexers_by_their_selector)
{
	boot();
	// Nonzero, so that 42 coming back shows the native answer was passed up.
	fac.rv = 42;
	const struct {
		int which, entry;
		int32_t a2, a3, a4;
		uint32_t a5;
		int n;
	} sem[] = {{1, 4, 7, 8, 9, 0, 3}, {2, 5, 7, 0x1000, 3, 0, 3}, {3, 6, 1, 0, 0, 0, 1}};
	// The first row, for example, sends selector 1 and must arrive at fake 4, sys_semget, with 7,
	// 8 and 9 in w[0] to w[2].
	for (const auto &c : sem) {
		fac.calls = 0;
		KT_EXPECT_EQ(csys(compat_10_sys_semsys, compat_10_sys_semsys_args{c.which, c.a2, c.a3,
		    c.a4, c.a5}), 42L);
		KT_EXPECT_EQ(fac.calls, 1);
		KT_EXPECT_EQ(fac.which, c.entry);
		const int32_t want[3] = {c.a2, c.a3, c.a4};
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(fac.w[i], want[i]);
	}
	const struct {
		int which, entry;
		int32_t a2;
		uint32_t a3;
		int32_t a4;
		int n;
	} shm[] = {{0, 7, 5, 0x20000, 0x1000, 3}, {2, 8, 0x30000, 0, 0, 1}, {3, 9, 6, 8192, 0600, 3}};
	for (const auto &c : shm) {
		fac.calls = 0;
		KT_EXPECT_EQ(csys(compat_10_sys_shmsys, compat_10_sys_shmsys_args{c.which, c.a2, c.a3,
		    c.a4}), 42L);
		KT_EXPECT_EQ(fac.which, c.entry);
		const int32_t want[3] = {c.a2, (int32_t)c.a3, c.a4};
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(fac.w[i], want[i]);
	}
	const struct {
		int which, entry;
		int32_t a2;
		uint32_t a3, a4;
		int32_t a5, a6;
		int n;
	} msg[] = {{1, 1, 5, 0x1FF, 0, 0, 0, 2}, {2, 2, 5, 0x2000, 64, 0x800, 0, 4},
	    {3, 3, 5, 0x2000, 64, 3, 0x1000, 5}};
	for (const auto &c : msg) {
		fac.calls = 0;
		KT_EXPECT_EQ(csys(compat_10_sys_msgsys, compat_10_sys_msgsys_args{c.which, c.a2, c.a3,
		    c.a4, c.a5, c.a6}), 42L);
		KT_EXPECT_EQ(fac.which, c.entry);
		const int32_t want[5] = {c.a2, (int32_t)c.a3, (int32_t)c.a4, c.a5, c.a6};
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(fac.w[i], want[i]);
	}
	// Selectors past the last, and negative ones.
	fac.calls = 0;
	const int bad[] = {4, 5, -1};
	for (int which : bad) {
		KT_EXPECT_EQ(csys(compat_10_sys_semsys, compat_10_sys_semsys_args{which, 0, 0, 0, 0}),
		    -(long)EINVAL);
		KT_EXPECT_EQ(csys(compat_10_sys_shmsys, compat_10_sys_shmsys_args{which, 0, 0, 0}),
		    -(long)EINVAL);
		KT_EXPECT_EQ(csys(compat_10_sys_msgsys, compat_10_sys_msgsys_args{which, 0, 0, 0, 0,
		    0}), -(long)EINVAL);
	}
	// None of the nine refused calls may have reached a fake.
	KT_EXPECT_EQ(fac.calls, 0);
	// The native error must come back unchanged, not turned into the EINVAL of a bad selector.
	fac.error = ENOSPC;
	KT_EXPECT_EQ(csys(compat_10_sys_shmsys, compat_10_sys_shmsys_args{3, 0, 0, 0}),
	    -(long)ENOSPC);
}

// One native record is read through each old entry and must land at that release's offsets. The
// 0xEE fill before a read marks bytes that were not written, so the first byte after the record
// shows its exact length.
KTEST(compat_ipc, queue_records_of_1_4_and_5_0)
{
	boot();
	memset(&msg_rec, 0, sizeof(msg_rec));
	msg_rec.msg_perm = perm();
	msg_rec.msg_qnum = 3;
	msg_rec.msg_qbytes = 4096;
	msg_rec.msg_lspid = 21;
	msg_rec.msg_lrpid = 22;
	// Wider than 32 bits; the old records must show the low word, 0x31.
	msg_rec.msg_stime = 0x100000031ll;
	msg_rec.msg_rtime = 0x32;
	msg_rec.msg_ctime = 0x33;
	msg_rec._msg_cbytes = 99;
	// 1.4, 84 bytes, through both entries.
	for (int via = 0; via < 2; via++) {
		memset(ukva(U), 0xEE, 128);
		fac.calls = 0;
		const long r = via == 0
		    ? csys(compat_10_sys_msgsys, compat_10_sys_msgsys_args{0, 17, IPC_STAT, U, 0, 0})
		    : csys(compat_14_sys_msgctl, compat_14_sys_msgctl_args{17, IPC_STAT, U});
		KT_ASSERT_EQ(r, 0L);
		KT_EXPECT_EQ(fac.which, 10);
		KT_EXPECT_EQ(fac.w[0], 17);
		KT_EXPECT_EQ(fac.w[1], IPC_STAT);
		expect_perm14(U);
		KT_EXPECT_EQ(w32(U + 24), 0u);	// bytes queued: 0
		KT_EXPECT_EQ(w32(U + 28), 3u);
		KT_EXPECT_EQ(w32(U + 32), 4096u);
		KT_EXPECT_EQ(w32(U + 36), 21u);
		KT_EXPECT_EQ(w32(U + 40), 22u);
		KT_EXPECT_EQ(w32(U + 44), 0x31u);
		KT_EXPECT_EQ(w32(U + 52), 0x32u);
		KT_EXPECT_EQ(w32(U + 60), 0x33u);
		// The last word of the 84 bytes reads 0 and not 0xEEEEEEEE, so the record is written to
		// its end.
		KT_EXPECT_EQ(w32(U + 80), 0u);
		KT_EXPECT_EQ(ub(U)[84], 0xEE);
	}
	// 5.0, 68 bytes: the current permission record, 32-bit times.
	memset(ukva(U), 0xEE, 128);
	// Here the ids and the mode keep all 32 bits, and the byte count that 1.4 reports as 0 shows
	// as 99 at offset 64.
	KT_ASSERT_EQ(csys(compat_50_sys___msgctl13, compat_50_sys___msgctl13_args{18, IPC_STAT, U}),
	    0L);
	KT_EXPECT_EQ(w32(U + 0), 0x10001u);
	KT_EXPECT_EQ(w32(U + 16), 0x101A4u);
	KT_EXPECT_EQ(w32(U + 24), 0x12345678u);
	KT_EXPECT_EQ(w32(U + 28), 3u);
	KT_EXPECT_EQ(w32(U + 32), 4096u);
	KT_EXPECT_EQ(w32(U + 36), 21u);
	KT_EXPECT_EQ(w32(U + 40), 22u);
	KT_EXPECT_EQ(w32(U + 44), 0x31u);
	KT_EXPECT_EQ(w32(U + 48), 0x32u);
	KT_EXPECT_EQ(w32(U + 52), 0x33u);
	KT_EXPECT_EQ(w32(U + 64), 99u);
	KT_EXPECT_EQ(ub(U)[68], 0xEE);

	// IPC_SET: the old record in, converted.
	uint8_t b[84];
	memset(b, 0, sizeof(b));
	put_perm14(b);
	const uint32_t qbytes = 1234;
	// msg_qbytes sits at offset 32 in both old layouts.
	memcpy(b + 32, &qbytes, 4);
	memcpy(ukva(U), b, sizeof(b));
	KT_ASSERT_EQ(csys(compat_14_sys_msgctl, compat_14_sys_msgctl_args{19, IPC_SET, U}), 0L);
	KT_EXPECT_EQ(fac.w[1], IPC_SET);
	expect_perm_from14(msg_seen.msg_perm);
	KT_EXPECT_EQ(msg_seen.msg_qbytes, 1234u);
	struct msqid_ds m50;
	memset(&m50, 0, sizeof(m50));
	m50.msg_perm = perm();
	m50.msg_qbytes = 555;
	uint8_t o50[68];
	memset(o50, 0, sizeof(o50));
	// The 5.0 record begins with the current permission record, so its 28 bytes go in without
	// rearranging.
	memcpy(o50, &m50.msg_perm, 28);
	memcpy(o50 + 32, &m50.msg_qbytes, 4);
	memcpy(ukva(U), o50, sizeof(o50));
	KT_ASSERT_EQ(csys(compat_50_sys___msgctl13, compat_50_sys___msgctl13_args{19, IPC_SET, U}),
	    0L);
	KT_EXPECT_EQ(msg_seen.msg_qbytes, 555u);
	KT_EXPECT_EQ(msg_seen.msg_perm.uid, 0x10001u);
	// The kernel-private words start at 0.
	KT_EXPECT_EQ(msg_seen._msg_first, 0u);
	KT_EXPECT_EQ(msg_seen._msg_last, 0u);
	// IPC_RMID: no record either way; errors: the core's, the records'.
	memset(ukva(U), 0xEE, 128);
	KT_EXPECT_EQ(csys(compat_14_sys_msgctl, compat_14_sys_msgctl_args{19, IPC_RMID, U}), 0L);
	// A null here means the old entry gave the core no record, although the caller passed U.
	KT_EXPECT(fac.arg == nullptr);
	KT_EXPECT_EQ(ub(U)[0], 0xEE);
	// IPC_SET fails on reading the old record in, IPC_STAT below on writing it out after the core
	// has answered.
	KT_EXPECT_EQ(csys(compat_14_sys_msgctl, compat_14_sys_msgctl_args{19, IPC_SET, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(csys(compat_14_sys_msgctl, compat_14_sys_msgctl_args{19, IPC_STAT, BAD}),
	    -(long)EFAULT);
	// Starts 67 bytes before the end of the user pages, so the last of the 68 bytes does not fit
	// and the call must fail.
	KT_EXPECT_EQ(csys(compat_50_sys___msgctl13, compat_50_sys___msgctl13_args{19, IPC_STAT,
	    UBASE + UPAGES * PAGE_SIZE - 67}), -(long)EFAULT);
	// From here on the core fails. The fill at U must survive, as there is no record to hand out.
	fac.error = EACCES;
	memset(ukva(U), 0xEE, 128);
	KT_EXPECT_EQ(csys(compat_14_sys_msgctl, compat_14_sys_msgctl_args{19, IPC_STAT, U}),
	    -(long)EACCES);
	KT_EXPECT_EQ(ub(U)[0], 0xEE);
}

// Follows the scheme of the queue test. The attach count differs most: 16 bits wide at offset 28
// in the 1.4 record, 32 bits at offset 40 in the 5.0 one.
KTEST(compat_ipc, segment_records_of_1_4_and_5_0)
{
	boot();
	memset(&shm_rec, 0, sizeof(shm_rec));
	shm_rec.shm_perm = perm();
	shm_rec.shm_segsz = 0x3000;
	shm_rec.shm_lpid = 31;
	shm_rec.shm_cpid = 32;
	shm_rec.shm_nattch = 2;
	shm_rec.shm_atime = 0x41;
	shm_rec.shm_dtime = 0x42;
	shm_rec.shm_ctime = 0x100000043ll;
	for (int via = 0; via < 2; via++) {
		memset(ukva(U), 0xEE, 128);
		// Control is selector 1 in shmsys, and the record's address goes in a signed word, hence
		// the cast of U.
		const long r = via == 0
		    ? csys(compat_10_sys_shmsys, compat_10_sys_shmsys_args{1, 27, IPC_STAT, (int32_t)U})
		    : csys(compat_14_sys_shmctl, compat_14_sys_shmctl_args{27, IPC_STAT, U});
		KT_ASSERT_EQ(r, 0L);
		KT_EXPECT_EQ(fac.which, 11);
		KT_EXPECT_EQ(fac.w[0], 27);
		expect_perm14(U);
		KT_EXPECT_EQ(w32(U + 16), 0x3000u);
		KT_EXPECT_EQ(w32(U + 20), 31u);
		KT_EXPECT_EQ(w32(U + 24), 32u);
		KT_EXPECT_EQ(w16(U + 28), 2u);
		// The two bytes after the 16-bit count must be written as 0, not left as they were.
		KT_EXPECT_EQ(w16(U + 30), 0u);
		KT_EXPECT_EQ(w32(U + 32), 0x41u);
		KT_EXPECT_EQ(w32(U + 36), 0x42u);
		KT_EXPECT_EQ(w32(U + 40), 0x43u);
		KT_EXPECT_EQ(w32(U + 44), 0u);
		KT_EXPECT_EQ(ub(U)[48], 0xEE);
	}
	memset(ukva(U), 0xEE, 128);
	KT_ASSERT_EQ(csys(compat_50_sys___shmctl13, compat_50_sys___shmctl13_args{28, IPC_STAT, U}),
	    0L);
	KT_EXPECT_EQ(w32(U + 4), 0x10002u);
	KT_EXPECT_EQ(w32(U + 28), 0x3000u);
	KT_EXPECT_EQ(w32(U + 32), 31u);
	KT_EXPECT_EQ(w32(U + 36), 32u);
	KT_EXPECT_EQ(w32(U + 40), 2u);
	KT_EXPECT_EQ(w32(U + 44), 0x41u);
	KT_EXPECT_EQ(w32(U + 48), 0x42u);
	KT_EXPECT_EQ(w32(U + 52), 0x43u);
	KT_EXPECT_EQ(w32(U + 56), 0u);
	KT_EXPECT_EQ(ub(U)[60], 0xEE);
	// IPC_SET from both layouts; the 16-bit attach count signed.
	uint8_t b[48];
	memset(b, 0, sizeof(b));
	put_perm14(b);
	const int32_t segsz = 0x4000;
	memcpy(b + 16, &segsz, 4);
	// Sign extension is expected: -1 in 16 bits arrives as 0xFFFFFFFF, where zero extension would
	// give 0x0000FFFF.
	const int16_t nattch = -1;
	memcpy(b + 28, &nattch, 2);
	memcpy(ukva(U), b, sizeof(b));
	KT_ASSERT_EQ(csys(compat_14_sys_shmctl, compat_14_sys_shmctl_args{29, IPC_SET, U}), 0L);
	expect_perm_from14(shm_seen.shm_perm);
	KT_EXPECT_EQ(shm_seen.shm_segsz, 0x4000u);
	KT_EXPECT_EQ(shm_seen.shm_nattch, 0xFFFFFFFFu);
	uint8_t o50[60];
	memset(o50, 0, sizeof(o50));
	const struct ipc_perm p = perm();
	memcpy(o50, &p, 28);
	const uint32_t sz50 = 0x5000;
	// Offset 28 is the first byte after the permission record.
	memcpy(o50 + 28, &sz50, 4);
	memcpy(ukva(U), o50, sizeof(o50));
	KT_ASSERT_EQ(csys(compat_50_sys___shmctl13, compat_50_sys___shmctl13_args{29, IPC_SET, U}),
	    0L);
	KT_EXPECT_EQ(shm_seen.shm_segsz, 0x5000u);
	KT_EXPECT_EQ(shm_seen.shm_perm.cgid, 0x10004u);
	KT_EXPECT_EQ(csys(compat_14_sys_shmctl, compat_14_sys_shmctl_args{29, IPC_SET, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(csys(compat_50_sys___shmctl13, compat_50_sys___shmctl13_args{29, IPC_STAT,
	    BAD}), -(long)EFAULT);
}

// What the argument word means depends on the command, and the multiplexer and __semctl differ by
// one level of indirection. Records are tested first, then the table of plain words.
KTEST(compat_ipc, semaphore_control_and_its_argument_word)
{
	boot();
	memset(&sem_rec, 0, sizeof(sem_rec));
	sem_rec.sem_perm = perm();
	sem_rec.sem_nsems = 4;
	sem_rec.sem_otime = 0x100000061ll;
	sem_rec.sem_ctime = 0x62;
	// The multiplexer takes the word itself; __semctl its address.
	memset(ukva(U), 0xEE, 128);
	KT_ASSERT_EQ(csys(compat_10_sys_semsys, compat_10_sys_semsys_args{0, 37, 2, IPC_STAT, U}),
	    0L);
	KT_EXPECT_EQ(fac.which, 12);
	KT_EXPECT_EQ(fac.w[0], 37);
	KT_EXPECT_EQ(fac.w[1], 2);
	KT_EXPECT_EQ(fac.w[2], IPC_STAT);
	expect_perm14(U);
	KT_EXPECT_EQ(w32(U + 16), 0u);
	KT_EXPECT_EQ(w16(U + 20), 4u);
	// The 1.4 times stand 8 bytes apart, at 24 and 32; in the 5.0 record below they are 4 apart,
	// at 32 and 36.
	KT_EXPECT_EQ(w32(U + 24), 0x61u);
	KT_EXPECT_EQ(w32(U + 32), 0x62u);
	KT_EXPECT_EQ(w32(U + 52), 0u);
	KT_EXPECT_EQ(ub(U)[56], 0xEE);
	uint32_t word = (uint32_t)U;
	// U2 now holds the address U, so __semctl goes from U2 to the word and from the word to the
	// record. The IPC_SET call below relies on this too, until the loop over the words overwrites
	// U2.
	memcpy(ukva(U2), &word, 4);
	memset(ukva(U), 0xEE, 128);
	KT_ASSERT_EQ(csys(compat_14_sys___semctl, compat_14_sys___semctl_args{37, 1, IPC_STAT, U2}),
	    0L);
	expect_perm14(U);
	KT_EXPECT_EQ(ub(U)[56], 0xEE);
	memset(ukva(U), 0xEE, 128);
	KT_ASSERT_EQ(csys(compat_50_sys_____semctl13, compat_50_sys_____semctl13_args{37, 1, IPC_STAT,
	    U2}), 0L);
	KT_EXPECT_EQ(w32(U + 8), 0x10003u);
	KT_EXPECT_EQ(w16(U + 28), 4u);
	KT_EXPECT_EQ(w32(U + 32), 0x61u);
	KT_EXPECT_EQ(w32(U + 36), 0x62u);
	KT_EXPECT_EQ(w32(U + 40), 0u);
	KT_EXPECT_EQ(ub(U)[44], 0xEE);
	// IPC_SET from the old record.
	uint8_t b[56];
	memset(b, 0, sizeof(b));
	put_perm14(b);
	const uint16_t n = 6;
	memcpy(b + 20, &n, 2);
	memcpy(ukva(U), b, sizeof(b));
	KT_ASSERT_EQ(csys(compat_14_sys___semctl, compat_14_sys___semctl_args{37, 0, IPC_SET, U2}),
	    0L);
	expect_perm_from14(sem_seen.sem_perm);
	KT_EXPECT_EQ(sem_seen.sem_nsems, 6u);
	// The values' address for GETALL and SETALL, the value for SETVAL,
	// nothing for the others.
	const struct {
		int cmd;
		uint32_t word;
		// What semctl1 must get as arg. The SETVAL word counts as signed, so 0xFFFFFFFF arrives as
		// -1 at full pointer width.
		void *want;
	} words[] = {{GETALL, 0x20000, (void *)0x20000}, {SETALL, 0x20004, (void *)0x20004},
	    {SETVAL, 0xFFFFFFFF, (void *)(intptr_t)-1}, {SETVAL, 7, (void *)7},
	    {GETVAL, 0x20000, nullptr}, {GETNCNT, 0x20000, nullptr}, {IPC_RMID, 5, nullptr}};
	for (const auto &c : words) {
		// A marker that matches no row, so a null found afterwards was passed by the call and is
		// not left over.
		fac.arg = (void *)1;
		KT_EXPECT_EQ(csys(compat_10_sys_semsys, compat_10_sys_semsys_args{0, 37, 0, c.cmd,
		    c.word}), 0L);
		KT_EXPECT_EQ(fac.arg, c.want);
		KT_EXPECT_EQ(fac.w[2], c.cmd);
		// The same word, now behind an address, must give the same arg.
		memcpy(ukva(U2), &c.word, 4);
		fac.arg = (void *)1;
		KT_EXPECT_EQ(csys(compat_14_sys___semctl, compat_14_sys___semctl_args{37, 0, c.cmd, U2}),
		    0L);
		KT_EXPECT_EQ(fac.arg, c.want);
	}
	// The word is read only for the commands that take it.
	KT_EXPECT_EQ(csys(compat_14_sys___semctl, compat_14_sys___semctl_args{37, 0, GETVAL, BAD}),
	    0L);
	KT_EXPECT_EQ(csys(compat_14_sys___semctl, compat_14_sys___semctl_args{37, 0, IPC_RMID, BAD}),
	    0L);
	// The address of the word itself is out of reach, so these five fail before a record or array
	// is looked at.
	const int reads[] = {IPC_SET, IPC_STAT, GETALL, SETVAL, SETALL};
	for (int cmd : reads)
		KT_EXPECT_EQ(csys(compat_14_sys___semctl, compat_14_sys___semctl_args{37, 0, cmd, BAD}),
		    -(long)EFAULT);
	// The multiplexer already has the word, so BAD is the record's address here and the copy of
	// the record fails.
	KT_EXPECT_EQ(csys(compat_10_sys_semsys, compat_10_sys_semsys_args{0, 37, 0, IPC_SET, BAD}),
	    -(long)EFAULT);
	KT_EXPECT_EQ(csys(compat_10_sys_semsys, compat_10_sys_semsys_args{0, 37, 0, IPC_STAT, BAD}),
	    -(long)EFAULT);
	// The core's answer and error.
	fac.rv = 3;
	// GETVAL answers through the return value, not through arg.
	KT_EXPECT_EQ(csys(compat_10_sys_semsys, compat_10_sys_semsys_args{0, 37, 0, GETVAL, 0}), 3L);
	fac.error = EIDRM;
	memset(ukva(U), 0xEE, 8);
	KT_EXPECT_EQ(csys(compat_14_sys___semctl, compat_14_sys___semctl_args{37, 0, IPC_STAT, U2}),
	    -(long)EIDRM);
	KT_EXPECT_EQ(ub(U)[0], 0xEE);
}

// len goes in as the size of the buffer and comes out as the bytes written, or as the bytes needed
// when there is no buffer. The output is the 12 limit bytes and then whole records, so three
// 80-byte records need 12 + 3 * 80 = 252.
KTEST(compat_ipc, export_records_of_5_0_and_their_lengths)
{
	boot();
	size_t len = 0;
	int name[2] = {1, 0};
	compat_sysvipc50_on = false;
	// Switched off, the handler declines even a valid code; switched on, it declines the codes it
	// does not know in the same way.
	KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, nullptr, &len, nullptr, 0, name, curlwp,
	    nullptr), EPASSTHROUGH);
	compat_sysvipc50_on = true;
	// The name must have exactly one component; two or none is an error and not a reason to
	// decline.
	KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 2, nullptr, &len, nullptr, 0, name, curlwp,
	    nullptr), EINVAL);
	KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 0, nullptr, &len, nullptr, 0, name, curlwp,
	    nullptr), EINVAL);
	const int others[] = {0, 4, 5, -1};
	for (int code : others) {
		name[0] = code;
		KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, nullptr, &len, nullptr, 0, name, curlwp,
		    nullptr), EPASSTHROUGH);
	}
	// The full length with no buffer: the limits and three records.
	const struct {
		int code;
		// Length of one old record. The code picks the facility: 1 messages, 2 semaphores, 3
		// shared memory.
		size_t rec;
	} kinds[] = {{1, 80}, {2, 48}, {3, 64}};
	for (const auto &k : kinds) {
		name[0] = k.code;
		len = 0;
		KT_ASSERT_EQ(sysctl_kern_sysvipc50(name, 1, nullptr, &len, nullptr, 0, name, curlwp,
		    nullptr), 0);
		KT_EXPECT_EQ(len, 12 + 3 * k.rec);
		// Less than the limits: ENOMEM and nothing.
		len = 11;
		memset(ukva(U), 0xEE, 512);
		KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)U, &len, nullptr, 0, name, curlwp,
		    nullptr), ENOMEM);
		KT_EXPECT_EQ(len, 0u);
		KT_EXPECT_EQ(ub(U)[0], 0xEE);
		// The limits only.
		len = 12;
		// Room for exactly the limits counts as success although three records are left out; the
		// next step, with room for one record, gets ENOMEM.
		KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)U, &len, nullptr, 0, name, curlwp,
		    nullptr), 0);
		KT_EXPECT_EQ(len, 12u);
		KT_EXPECT_EQ(ub(U)[11], 0x4C);
		KT_EXPECT_EQ(ub(U)[12], 0xEE);
		// Room for one record and a bit: one, ENOMEM.
		len = 12 + k.rec + 5;
		memset(ukva(U), 0xEE, 512);
		// With 80-byte records len is 97. The limits and one record take 92, and 5 bytes cannot
		// hold a second, so len comes back as 92 and the byte at 92 stays 0xEE: no partial record
		// is written.
		KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)U, &len, nullptr, 0, name, curlwp,
		    nullptr), ENOMEM);
		KT_EXPECT_EQ(len, 12 + k.rec);
		KT_EXPECT_EQ(ub(U)[12 + k.rec], 0xEE);
		// Exactly all, and more than all.
		len = 12 + 3 * k.rec;
		KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)U, &len, nullptr, 0, name, curlwp,
		    nullptr), 0);
		KT_EXPECT_EQ(len, 12 + 3 * k.rec);
		len = 500;
		memset(ukva(U), 0xEE, 512);
		KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)U, &len, nullptr, 0, name, curlwp,
		    nullptr), 0);
		KT_EXPECT_EQ(len, 12 + 3 * k.rec);
		KT_EXPECT_EQ(ub(U)[12 + 3 * k.rec], 0xEE);
	}
	// The records field by field (the last read: shared memory).
	vaddr_t r = U + 12 + 64;
	// The loop ended with code 3 and a full read, so U still holds the shared-memory records. r is
	// at the second of them, slot 1.
	KT_EXPECT_EQ(w32(r), 0x301u);		// the key, low word
	KT_EXPECT_EQ(w32(r + 32), 0x2000u);	// size, 64 bits
	KT_EXPECT_EQ(w32(r + 36), 1u);
	KT_EXPECT_EQ(w32(r + 40), 3u);
	KT_EXPECT_EQ(w32(r + 44), 4u);
	KT_EXPECT_EQ(w32(r + 48), 0x50u);
	KT_EXPECT_EQ(w32(r + 52), 0x51u);
	KT_EXPECT_EQ(w32(r + 56), 0x52u);
	KT_EXPECT_EQ(w32(r + 60), 6u);
	name[0] = 1;
	len = 500;
	KT_ASSERT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)U, &len, nullptr, 0, name, curlwp,
	    nullptr), 0);
	// The third record, slot 2, begins 12 + 160 = 172 bytes from U.
	r = U + 12 + 2 * 80;
	KT_EXPECT_EQ(w32(r), 0x102u);
	KT_EXPECT_EQ(w32(r + 24), 0600u);
	KT_EXPECT_EQ(w32(r + 32), 3u);		// queued, 64 bits
	KT_EXPECT_EQ(w32(r + 36), 3u);
	KT_EXPECT_EQ(w32(r + 40), 2048u);
	KT_EXPECT_EQ(w32(r + 48), 77u);
	KT_EXPECT_EQ(w32(r + 56), 12u);
	KT_EXPECT_EQ(w32(r + 60), 22u);
	KT_EXPECT_EQ(w32(r + 64), 0x30u);
	KT_EXPECT_EQ(w32(r + 68), 0x31u);
	KT_EXPECT_EQ(w32(r + 72), 0x32u);
	KT_EXPECT_EQ(w32(r + 76), 0u);
	name[0] = 2;
	len = 500;
	KT_ASSERT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)U, &len, nullptr, 0, name, curlwp,
	    nullptr), 0);
	r = U + 12;
	KT_EXPECT_EQ(w32(r), 0x200u);
	KT_EXPECT_EQ(w16(r + 32), 5u);
	KT_EXPECT_EQ(w16(r + 34), 0u);
	KT_EXPECT_EQ(w32(r + 36), 0u);
	KT_EXPECT_EQ(w32(r + 40), 0x40u);
	KT_EXPECT_EQ(w32(r + 44), 0x41u);
	// A buffer out of reach.
	len = 500;
	KT_EXPECT_EQ(sysctl_kern_sysvipc50(name, 1, (void *)BAD, &len, nullptr, 0, name, curlwp,
	    nullptr), EFAULT);
	// boot() does not reset this flag, so it is switched off again for tests that run later.
	compat_sysvipc50_on = false;
}
