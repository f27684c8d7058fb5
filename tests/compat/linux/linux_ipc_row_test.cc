// The Linux IPC row against recording facilities: each call number to its
// native call with its arguments in their places, the message receive's
// two-word record, the attach address written back, the control commands
// by their Linux numbers, and the shared-memory information records.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/syscallargs.h"
#include "sys/ipc.h"
#include "sys/msg.h"
#include "sys/sem.h"
#include "sys/shm.h"
#include "lib/libkern/libkern.h"
#include "compat/linux/common/linux_ipc.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

struct linux_sys_ipc_args { uint32_t a[5]; };
int linux_sys_ipc(struct lwp *, const struct linux_sys_ipc_args *, register_t *);

namespace {

struct {
	int calls, error;
	int which;
	int32_t w[5];
	void *arg;
	register_t rv;
} fac;

// which takes the Linux call number, so a table can compare it directly. Words not given become 0,
// leaving nothing from an earlier call, but arg is not touched here and keeps its old value until
// a control entry sets it.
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

// The native side's copy of a segment and a queue: IPC_STAT copies them out, IPC_SET overwrites
// them. boot() does not clear them, so a test that reads them back zeroes or sets them first.
struct shmid_ds shm_rec;
struct msqid_ds msg_rec;

// Slots of the shared-memory table: mode, sequence, size.
struct {
	// Separate from the allocated bit in mode: a slot may be found by shm_slot_state and still not
	// be counted by shm_slots_used.
	bool used;
	uint32_t mode, segsz;
	uint16_t seq;
} slots[8];

} // namespace

struct shminfo shminfo;

int
sys_semop(struct lwp *, const struct sys_semop_args *a, register_t *rv)
{
	saw(1, a->semid, (int32_t)a->sops, (int32_t)a->nsops);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_semget(struct lwp *, const struct sys_semget_args *a, register_t *rv)
{
	saw(2, a->key, a->nsems, a->semflg);
	rv[0] = fac.rv;
	return fac.error;
}
// arg is recorded and not followed, because depending on the command it is a value (SETVAL) or an
// address (GETALL). No record is filled in for a stat, so the semaphore stat checks look at which
// bytes are written, not at field values.
int
semctl1(struct lwp *, int id, int num, int cmd, void *arg, register_t *rv)
{
	saw(3, id, num, cmd);
	fac.arg = arg;
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_msgsnd(struct lwp *, const struct sys_msgsnd_args *a, register_t *rv)
{
	saw(11, a->msqid, (int32_t)a->msgp, (int32_t)a->msgsz, a->msgflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_msgrcv(struct lwp *, const struct sys_msgrcv_args *a, register_t *rv)
{
	saw(12, a->msqid, (int32_t)a->msgp, (int32_t)a->msgsz, a->msgtyp, a->msgflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_msgget(struct lwp *, const struct sys_msgget_args *a, register_t *rv)
{
	saw(13, a->key, a->msgflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
msgctl1(struct lwp *, int id, int cmd, struct msqid_ds *ds)
{
	saw(14, id, cmd);
	fac.arg = ds;
	// A failed stat leaves *ds as the caller had it, so the error checks can tell whether the row
	// still copies a record out to the user.
	if (cmd == IPC_STAT && fac.error == 0)
		*ds = msg_rec;
	if (cmd == IPC_SET)
		msg_rec = *ds;
	return fac.error;
}
int
sys_shmat(struct lwp *, const struct sys_shmat_args *a, register_t *rv)
{
	saw(21, a->shmid, (int32_t)a->shmaddr, a->shmflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_shmdt(struct lwp *, const struct sys_shmdt_args *a, register_t *rv)
{
	saw(22, (int32_t)a->shmaddr);
	rv[0] = fac.rv;
	return fac.error;
}
int
sys_shmget(struct lwp *, const struct sys_shmget_args *a, register_t *rv)
{
	saw(23, a->key, (int32_t)a->size, a->shmflg);
	rv[0] = fac.rv;
	return fac.error;
}
int
shmctl1(struct lwp *, int id, int cmd, struct shmid_ds *ds)
{
	saw(24, id, cmd);
	fac.arg = ds;
	if (cmd == IPC_STAT && fac.error == 0)
		*ds = shm_rec;
	if (cmd == IPC_SET)
		shm_rec = *ds;
	return fac.error;
}
// The range is tested before the index is used, and the three outputs are written only when the
// slot is in use.
bool
shm_slot_state(int ix, uint32_t *mode, uint16_t *seq, uint32_t *segsz)
{
	if (ix < 0 || ix >= 8 || !slots[ix].used)
		return false;
	*mode = slots[ix].mode;
	*seq = slots[ix].seq;
	*segsz = slots[ix].segsz;
	return true;
}
int
shm_slots_used(void)
{
	int n = 0;
	for (const auto &s : slots)
		n += s.used && (s.mode & LINUX_SHMSEG_ALLOCATED) != 0;
	return n;
}

namespace {

// U and U2 lie 0x200 apart, so the fills of at most 128 bytes at one never reach the other. BAD is
// an address the tests expect to fault.
constexpr vaddr_t U = UBASE, U2 = UBASE + 0x200, BAD = 0x300000;

// Folds the two results into one number: an errno comes back negated, otherwise rv[0] is the
// answer. rv starts at zero, so a control call whose native entry has no rv parameter answers 0
// unless the row sets something itself.
long
ipc(uint32_t call, uint32_t first, uint32_t second, uint32_t third, uint32_t ptr)
{
	register_t rv[2] = {0, 0};
	const linux_sys_ipc_args a = {{call, first, second, third, ptr}};
	const int error = linux_sys_ipc(curlwp, &a, rv);
	return error != 0 ? -(long)error : (long)rv[0];
}

uint32_t
w32(vaddr_t a)
{
	uint32_t v;
	memcpy(&v, ukva(a), 4);
	return v;
}

void
put_w(vaddr_t a, uint32_t v)
{
	memcpy(ukva(a), &v, 4);
}

// The process environment must be up before a child of proc0 can be spawned and made current;
// ipc() then issues its calls as curlwp. The clearing keeps one test's planted results out of the
// next.
void
boot(void)
{
	proc_boot(true);
	proc_become(proc_spawn(&proc0, 0, 0));
	memset(&fac, 0, sizeof(fac));
	memset(slots, 0, sizeof(slots));
	memset(&shminfo, 0, sizeof(shminfo));
}

} // namespace

// fac.rv and fac.error stay in force until changed, so each block sets the ones it relies on and
// error is put back to 0 after a failure case.
KTEST(linux_ipc_row, calls_by_number_with_their_arguments)
{
	boot();
	fac.rv = 9;
	// call, first, second, third, ptr -> the native entry and its words.
	const struct {
		// Linux and native argument orders differ. For call 11, first 6 is the queue, second 40
		// the size, third 0x800 the flags and ptr 0x2000 the buffer, so the native words are 6,
		// 0x2000, 40, 0x800. For call 23 the row also adds SHM_LINGER to the flags.
		uint32_t call, first, second, third, ptr;
		// n is how many leading words of want are compared; the rest are not looked at.
		int which, n;
		int32_t want[5];
	} calls[] = {
	    {1, 5, 3, 0, 0x1000, 1, 3, {5, 0x1000, 3}},
	    {2, 0x77, 4, 0600, 0, 2, 3, {0x77, 4, 0600}},
	    {11, 6, 40, 0x800, 0x2000, 11, 4, {6, 0x2000, 40, 0x800}},
	    {13, 0x88, 01600, 0, 0, 13, 2, {0x88, 01600}},
	    {22, 0, 0, 0, 0x40000000, 22, 1, {0x40000000}},
	    {23, 0x99, 8192, 01600, 0, 23, 3, {0x99, 8192, 01600 | SHM_LINGER}},
	};
	for (const auto &c : calls) {
		fac.calls = 0;
		KT_EXPECT_EQ(ipc(c.call, c.first, c.second, c.third, c.ptr), 9L);
		KT_EXPECT_EQ(fac.calls, 1);
		KT_EXPECT_EQ(fac.which, c.which);
		for (int i = 0; i < c.n; i++)
			KT_EXPECT_EQ(fac.w[i], c.want[i]);
	}
	// The receive's record: the buffer, then the type.
	const uint32_t kludge[2] = {0x3000, (uint32_t)-5};
	memcpy(ukva(U), kludge, 8);
	// The type is signed: the record's second word goes in as (uint32_t)-5 and must reach the
	// native call as -5, ahead of the flags.
	KT_EXPECT_EQ(ipc(12, 6, 64, 0x1000, (uint32_t)U), 9L);
	KT_EXPECT_EQ(fac.which, 12);
	const int32_t rcv[5] = {6, 0x3000, 64, -5, 0x1000};
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(fac.w[i], rcv[i]);
	KT_EXPECT_EQ(ipc(12, 6, 64, 0, BAD), -(long)EFAULT);
	// The eight-byte record starts seven bytes before the end of the user area, so only its last
	// byte is out of reach; that must fail as a whole.
	KT_EXPECT_EQ(ipc(12, 6, 64, 0, UBASE + UPAGES * PAGE_SIZE - 7), -(long)EFAULT);
	// Attach: the address goes to third, the answer is 0.
	fac.rv = 0x40010000;
	memset(ukva(U2), 0xEE, 8);
	KT_EXPECT_EQ(ipc(21, 7, 0x2000, (uint32_t)U2, 0x40000000), 0L);
	KT_EXPECT_EQ(fac.which, 21);
	KT_EXPECT_EQ(fac.w[0], 7);
	KT_EXPECT_EQ(fac.w[1], 0x40000000);
	KT_EXPECT_EQ(fac.w[2], 0x2000);
	KT_EXPECT_EQ(w32(U2), 0x40010000u);
	// The word after the address keeps its fill, which shows that exactly four bytes were written.
	KT_EXPECT_EQ(w32(U2 + 4), 0xEEEEEEEEu);
	KT_EXPECT_EQ(ipc(21, 7, 0, BAD, 0), -(long)EFAULT);
	fac.error = EINVAL;
	memset(ukva(U2), 0xEE, 8);
	KT_EXPECT_EQ(ipc(21, 7, 0, (uint32_t)U2, 0), -(long)EINVAL);
	// When the native attach fails, the caller's word must stay as it was.
	KT_EXPECT_EQ(w32(U2), 0xEEEEEEEEu);
	fac.error = 0;
	// The semaphore control word, read from ptr.
	put_w(U, 0x2400);
	fac.rv = 3;
	KT_EXPECT_EQ(ipc(3, 8, 1, LINUX_GETALL, (uint32_t)U), 3L);
	KT_EXPECT_EQ(fac.which, 3);
	KT_EXPECT_EQ(fac.w[0], 8);
	KT_EXPECT_EQ(fac.w[1], 1);
	KT_EXPECT_EQ(fac.w[2], GETALL);
	// ptr leads to a word in user memory, and it is that word, 0x2400, not ptr, that is handed on.
	KT_EXPECT_EQ(fac.arg, (void *)0x2400);
	put_w(U, 0xFFFFFFFE);
	KT_EXPECT_EQ(ipc(3, 8, 1, LINUX_SETVAL, (uint32_t)U), 3L);
	KT_EXPECT_EQ(fac.w[2], SETVAL);
	// The word 0xFFFFFFFE must arrive as -2 across the full width of a pointer.
	KT_EXPECT_EQ(fac.arg, (void *)(intptr_t)-2);
	// The word is fetched even for a command that has no use for it, so an unreadable ptr fails
	// GETVAL too.
	KT_EXPECT_EQ(ipc(3, 8, 1, LINUX_GETVAL, BAD), -(long)EFAULT);
	// The record behind the word, for set and stat.
	put_w(U, BAD);
	// Here the word itself is readable but holds a bad address, so the fault comes from the second
	// step, reaching the record.
	KT_EXPECT_EQ(ipc(3, 8, 0, LINUX_IPC_SET, (uint32_t)U), -(long)EFAULT);
	KT_EXPECT_EQ(ipc(3, 8, 0, LINUX_IPC_SET | LINUX_IPC_64, (uint32_t)U), -(long)EFAULT);
	KT_EXPECT_EQ(ipc(3, 8, 0, LINUX_IPC_STAT, (uint32_t)U), -(long)EFAULT);
	put_w(U, (uint32_t)U2);
	memset(ukva(U2), 0, 128);
	fac.calls = 0;
	KT_EXPECT_EQ(ipc(3, 8, 0, LINUX_IPC_SET | LINUX_IPC_64, (uint32_t)U), 3L);
	KT_EXPECT_EQ(fac.calls, 1);
	KT_EXPECT_EQ(fac.w[2], IPC_SET);
	memset(ukva(U2), 0xEE, 128);
	KT_EXPECT_EQ(ipc(3, 8, 0, LINUX_IPC_STAT, (uint32_t)U), 3L);
	// The old layout is 44 bytes long, so byte 44 is the first that must survive.
	KT_EXPECT_EQ(((uint8_t *)ukva(U2))[44], 0xEE);
	memset(ukva(U2), 0xEE, 128);
	KT_EXPECT_EQ(ipc(3, 8, 0, LINUX_IPC_STAT | LINUX_IPC_64, (uint32_t)U), 3L);
	KT_EXPECT(((uint8_t *)ukva(U2))[40] != 0xEE || ((uint8_t *)ukva(U2))[44] != 0xEE);
	KT_EXPECT_EQ(ipc(3, 8, 1, 99, (uint32_t)U), -(long)EINVAL);
	// Numbers that are no call.
	fac.calls = 0;
	// 0x10001 is call 1 with a high bit set; it must not be taken for call 1.
	const uint32_t none[] = {0, 4, 10, 15, 20, 25, 0x10001};
	for (uint32_t call : none)
		KT_EXPECT_EQ(ipc(call, 0, 0, 0, 0), -(long)ENOSYS);
	KT_EXPECT_EQ(fac.calls, 0);
	// fac.rv is still 3 here, so the check also shows that an error wins over the native result.
	fac.error = EACCES;
	KT_EXPECT_EQ(ipc(13, 0, 0, 0, 0), -(long)EACCES);
}

KTEST(linux_ipc_row, queue_and_segment_control_by_linux_command)
{
	boot();
	// Remove, lock and unlock go as they are, no record.
	KT_EXPECT_EQ(ipc(14, 5, LINUX_IPC_RMID, 0, 0), 0L);
	KT_EXPECT_EQ(fac.which, 14);
	KT_EXPECT_EQ(fac.w[1], IPC_RMID);
	KT_EXPECT(fac.arg == nullptr);
	const struct {
		// The last pair carries LINUX_IPC_64 on a command without a record; the flag must be
		// dropped before the command is matched.
		int lcmd, cmd;
	} shm[] = {{LINUX_IPC_RMID, IPC_RMID}, {LINUX_SHM_LOCK, SHM_LOCK},
	    {LINUX_SHM_UNLOCK, SHM_UNLOCK}, {LINUX_SHM_LOCK | LINUX_IPC_64, SHM_LOCK}};
	for (const auto &c : shm) {
		// A non-null mark, since saw() leaves arg alone: finding null afterwards proves this very
		// call passed no record.
		fac.arg = (void *)1;
		KT_EXPECT_EQ(ipc(24, 6, (uint32_t)c.lcmd, 0, 0), 0L);
		KT_EXPECT_EQ(fac.which, 24);
		KT_EXPECT_EQ(fac.w[0], 6);
		KT_EXPECT_EQ(fac.w[1], c.cmd);
		KT_EXPECT(fac.arg == nullptr);
	}
	// Stat in both layouts: 56 and 88 bytes for a queue, 48 and 88 for a
	// segment; the sizes and a field each.
	memset(&msg_rec, 0, sizeof(msg_rec));
	msg_rec.msg_qnum = 4;
	msg_rec.msg_lspid = 77;
	memset(ukva(U), 0xEE, 128);
	KT_EXPECT_EQ(ipc(14, 5, LINUX_IPC_STAT, 0, (uint32_t)U), 0L);
	KT_EXPECT_EQ(fac.w[1], IPC_STAT);
	uint16_t h;
	// The message count is 16 bits wide at offset 46 in the old layout and 32 bits at offset 64 in
	// the other.
	memcpy(&h, (uint8_t *)ukva(U) + 46, 2);
	KT_EXPECT_EQ(h, 4u);
	KT_EXPECT_EQ(((uint8_t *)ukva(U))[56], 0xEE);
	memset(ukva(U), 0xEE, 128);
	KT_EXPECT_EQ(ipc(14, 5, LINUX_IPC_STAT | LINUX_IPC_64, 0, (uint32_t)U), 0L);
	KT_EXPECT_EQ(w32(U + 64), 4u);
	KT_EXPECT_EQ(w32(U + 72), 77u);
	KT_EXPECT_EQ(((uint8_t *)ukva(U))[88], 0xEE);
	memset(&shm_rec, 0, sizeof(shm_rec));
	shm_rec.shm_segsz = 0x6000;
	memset(ukva(U), 0xEE, 128);
	KT_EXPECT_EQ(ipc(24, 6, LINUX_IPC_STAT, 0, (uint32_t)U), 0L);
	KT_EXPECT_EQ(w32(U + 16), 0x6000u);
	KT_EXPECT_EQ(((uint8_t *)ukva(U))[48], 0xEE);
	memset(ukva(U), 0xEE, 128);
	KT_EXPECT_EQ(ipc(24, 6, LINUX_IPC_STAT | LINUX_IPC_64, 0, (uint32_t)U), 0L);
	KT_EXPECT_EQ(((uint8_t *)ukva(U))[88], 0xEE);
	// Set in both layouts: the record read, converted, handed on.
	uint8_t rec[88];
	memset(rec, 0, sizeof(rec));
	const uint16_t qbytes = 999;
	memcpy(rec + 48, &qbytes, 2);
	memcpy(ukva(U), rec, 56);
	KT_EXPECT_EQ(ipc(14, 5, LINUX_IPC_SET, 0, (uint32_t)U), 0L);
	KT_EXPECT_EQ(fac.w[1], IPC_SET);
	KT_EXPECT_EQ(msg_rec.msg_qbytes, 999u);
	memset(rec, 0, sizeof(rec));
	// 70000 does not fit in 16 bits, where it would become 4464, so it proves the full word at
	// offset 68 is used.
	const uint32_t qb64 = 70000;
	memcpy(rec + 68, &qb64, 4);
	memcpy(ukva(U), rec, 88);
	KT_EXPECT_EQ(ipc(14, 5, LINUX_IPC_SET | LINUX_IPC_64, 0, (uint32_t)U), 0L);
	KT_EXPECT_EQ(msg_rec.msg_qbytes, 70000u);
	memset(rec, 0, sizeof(rec));
	const uint32_t segsz = 0x7000;
	memcpy(rec + 16, &segsz, 4);
	memcpy(ukva(U), rec, 48);
	KT_EXPECT_EQ(ipc(24, 6, LINUX_IPC_SET, 0, (uint32_t)U), 0L);
	KT_EXPECT_EQ(fac.w[1], IPC_SET);
	KT_EXPECT_EQ(shm_rec.shm_segsz, 0x7000u);
	memset(rec, 0, sizeof(rec));
	const uint32_t segsz64 = 0x9000;
	memcpy(rec + 36, &segsz64, 4);
	memcpy(ukva(U), rec, 88);
	fac.calls = 0;
	KT_EXPECT_EQ(ipc(24, 6, LINUX_IPC_SET | LINUX_IPC_64, 0, (uint32_t)U), 0L);
	// A set is one native call; the row does not fetch the current record first.
	KT_EXPECT_EQ(fac.calls, 1);
	KT_EXPECT_EQ(shm_rec.shm_segsz, 0x9000u);
	// Records out of reach, errors, unknown commands.
	const int lcmds[] = {LINUX_IPC_SET, LINUX_IPC_SET | LINUX_IPC_64, LINUX_IPC_STAT,
	    LINUX_IPC_STAT | LINUX_IPC_64};
	for (int lcmd : lcmds) {
		KT_EXPECT_EQ(ipc(14, 5, (uint32_t)lcmd, 0, BAD), -(long)EFAULT);
		KT_EXPECT_EQ(ipc(24, 5, (uint32_t)lcmd, 0, BAD), -(long)EFAULT);
	}
	fac.error = EPERM;
	memset(ukva(U), 0xEE, 8);
	KT_EXPECT_EQ(ipc(14, 5, LINUX_IPC_STAT, 0, (uint32_t)U), -(long)EPERM);
	KT_EXPECT_EQ(ipc(24, 5, LINUX_IPC_STAT | LINUX_IPC_64, 0, (uint32_t)U), -(long)EPERM);
	KT_EXPECT_EQ(w32(U), 0xEEEEEEEEu);
	fac.error = 0;
	fac.calls = 0;
	KT_EXPECT_EQ(ipc(14, 5, LINUX_IPC_INFO, 0, (uint32_t)U), -(long)EINVAL);
	KT_EXPECT_EQ(ipc(14, 5, 11, 0, (uint32_t)U), -(long)EINVAL);
	KT_EXPECT_EQ(ipc(24, 5, 15, 0, (uint32_t)U), -(long)EINVAL);
	// Commands the row does not know are refused before any native entry is reached.
	KT_EXPECT_EQ(fac.calls, 0);
}

KTEST(linux_ipc_row, shared_memory_information_and_stat_by_slot)
{
	boot();
	// Larger than 32 bits on purpose: the expected first word of the record is 0x2000, the low
	// half.
	shminfo.shmmax = 0x100000000ull + 0x2000;
	shminfo.shmmin = 1;
	shminfo.shmmni = 8;
	shminfo.shmseg = 16;
	shminfo.shmall = 1024;
	// Slots 0, 2 and 5 in use, 2 and 5 allocated.
	slots[0] = {true, 0600, 4096, 1};
	// One byte over a page, so it counts as two pages; with the three of slot 5 the total is 5.
	// Slot 0 adds nothing until its allocated bit is set.
	slots[2] = {true, 0600 | LINUX_SHMSEG_ALLOCATED, 4097, 3};
	slots[5] = {true, 0600 | LINUX_SHMSEG_ALLOCATED, 3 * 4096, 7};
	// IPC_INFO: five words and four zeros; the highest slot as the answer.
	memset(ukva(U), 0xEE, 64);
	KT_EXPECT_EQ(ipc(24, 0, LINUX_IPC_INFO, 0, (uint32_t)U), 5L);
	const uint32_t info[9] = {0x2000, 1, 8, 16, 1024, 0, 0, 0, 0};
	for (int i = 0; i < 9; i++)
		KT_EXPECT_EQ(w32(U + 4 * i), info[i]);
	KT_EXPECT_EQ(w32(U + 36), 0xEEEEEEEEu);
	// SHM_INFO: ids in use, pages of the allocated ones.
	memset(ukva(U), 0xEE, 64);
	KT_EXPECT_EQ(ipc(24, 0, LINUX_SHM_INFO, 0, (uint32_t)U), 5L);
	KT_EXPECT_EQ(w32(U), 2u);
	KT_EXPECT_EQ(w32(U + 4), 2u + 3u);
	for (int i = 2; i < 6; i++)
		KT_EXPECT_EQ(w32(U + 4 * i), 0u);
	// The record is six words, so the word at offset 24 must keep its fill.
	KT_EXPECT_EQ(w32(U + 24), 0xEEEEEEEEu);
	// Slot 0 counts in the pages when allocated.
	slots[0].mode |= LINUX_SHMSEG_ALLOCATED;
	KT_EXPECT_EQ(ipc(24, 0, LINUX_SHM_INFO, 0, (uint32_t)U), 5L);
	KT_EXPECT_EQ(w32(U + 4), 1u + 2u + 3u);
	slots[0].mode &= ~LINUX_SHMSEG_ALLOCATED;
	// Only slot 0 (not allocated): 0; no slots at all: -1.
	slots[2].used = slots[5].used = false;
	KT_EXPECT_EQ(ipc(24, 0, LINUX_IPC_INFO, 0, (uint32_t)U), 0L);
	// The last slot that shmmni 8 allows, to show the search reaches it; its single byte rounds up
	// to one page.
	slots[7] = {true, 0600 | LINUX_SHMSEG_ALLOCATED, 1, 2};
	KT_EXPECT_EQ(ipc(24, 0, LINUX_SHM_INFO, 0, (uint32_t)U), 7L);
	KT_EXPECT_EQ(w32(U + 4), 1u);
	slots[1] = {true, 0600 | LINUX_SHMSEG_ALLOCATED, 1, 2};
	slots[7].used = false;
	KT_EXPECT_EQ(ipc(24, 0, LINUX_IPC_INFO, 0, (uint32_t)U), 1L);
	shminfo.shmmni = 0;
	// Slots 0 and 1 are still marked used, but a limit of 0 means none is looked at. The -1 is a
	// successful answer, not an errno.
	KT_EXPECT_EQ(ipc(24, 0, LINUX_IPC_INFO, 0, (uint32_t)U), -1L);
	KT_EXPECT_EQ(ipc(24, 0, LINUX_IPC_INFO, 0, BAD), -(long)EFAULT);
	KT_EXPECT_EQ(ipc(24, 0, LINUX_SHM_INFO, 0, BAD), -(long)EFAULT);
	shminfo.shmmni = 8;
	// SHM_STAT by slot: the record of the id that slot has, the id as the
	// answer.
	slots[5] = {true, 0600 | LINUX_SHMSEG_ALLOCATED, 3 * 4096, 7};
	memset(&shm_rec, 0, sizeof(shm_rec));
	shm_rec.shm_segsz = 3 * 4096;
	memset(ukva(U), 0xEE, 64);
	// An identifier is the sequence number in the high half and the slot in the low half: sequence
	// 7 and slot 5 give 0x70005. The native stat must be asked for that, not for the bare slot.
	KT_EXPECT_EQ(ipc(24, 5, LINUX_SHM_STAT, 0, (uint32_t)U), (long)((7 << 16) | 5));
	KT_EXPECT_EQ(fac.w[0], (7 << 16) | 5);
	KT_EXPECT_EQ(fac.w[1], IPC_STAT);
	KT_EXPECT_EQ(w32(U + 16), 3u * 4096);
	// -1, 8 and 9 are outside the table; 3 is inside it but was never put in use.
	const int32_t badslot[] = {-1, 8, 9, 3};
	for (int32_t ix : badslot)
		KT_EXPECT_EQ(ipc(24, (uint32_t)ix, LINUX_SHM_STAT, 0, (uint32_t)U), -(long)EINVAL);
	fac.error = EACCES;
	KT_EXPECT_EQ(ipc(24, 5, LINUX_SHM_STAT, 0, (uint32_t)U), -(long)EACCES);
	fac.error = 0;
	KT_EXPECT_EQ(ipc(24, 5, LINUX_SHM_STAT | LINUX_IPC_64, 0, BAD), -(long)EFAULT);
}
