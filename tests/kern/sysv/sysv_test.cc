// Message queues and semaphore sets through their system calls on the
// process test environment: the bounds of a message's type and size, of a
// receive buffer and of a set's counts and values, each one below, at and
// one above; the errors of ids, permissions and removed objects; and
// threads that meet a pool rebuild or each other's attach half way.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/ipc.h"
#include "sys/kauth.h"
#include "sys/uio.h"
#include "sys/msg.h"
#include "sys/sem.h"
#include "sys/shm.h"
#include "sys/initstep.h"
#include "sys/syscallargs.h"
#include "sys/kthread.h"
#include "sys/sysctl.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/sched.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_map.h"
#include "arch/arm/include/pte.h"
#include "lib/libkern/libkern.h"
#include "tests/uvm/uvm_env.h"
#include "tests/support/tsup_proc.h"
#include "tests/support/tsup_user.h"
#include "tests/runner/ktest.h"

int msgsnd1(struct lwp *, int, const char *, size_t, int, size_t,
    int (*)(const void *, void *, size_t));
int msgrcv1(struct lwp *, int, char *, size_t, long, int, size_t,
    int (*)(const void *, void *, size_t), register_t *);

namespace {

// User memory: UPAGES pages from UBASE, a message (the 32-bit type, then
// the text) at UMSG and semaphore operations at USOPS.
constexpr vaddr_t UBASE = 0x10000;
constexpr int UPAGES = 8;
constexpr vaddr_t UMSG = UBASE;
constexpr vaddr_t USOPS = UBASE + 4 * PAGE_SIZE;
uint8_t *upage[UPAGES];

void *
ukva(vaddr_t uaddr)
{
	const vaddr_t off = uaddr - UBASE;
	return upage[off / PAGE_SIZE] + off % PAGE_SIZE;
}

paddr_t
kpa(vaddr_t va)
{
	paddr_t pa = 0;
	KASSERT(pmap_extract(pmap_kernel(), va, &pa));
	return pa;
}

vaddr_t
kpage(void)
{
	return uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
}

// The user pages through a table of our own, as the MMU walks them for
// the user-memory routines.
void
user_setup(void)
{
	const vaddr_t l2va = kpage();
	tsup_user_table(UBASE, kpa(l2va), PMAP_DOMAIN_KERNEL);
	for (int i = 0; i < UPAGES; i++) {
		const vaddr_t va = kpage();
		upage[i] = (uint8_t *)va;
		tsup_user_page((uint32_t *)l2va, UBASE + (vaddr_t)i * PAGE_SIZE, kpa(va));
	}
	tsup_user_flush();
}

void
run_step(const char *name)
{
	const struct init_step *const *it;
	__link_set_foreach(it, init_steps) {
		if (strcmp((*it)->is_name, name) == 0) {
			(*it)->is_fn();
			return;
		}
	}
	KT_EXPECT(!"no such start-up step");
}

// The facilities started once a process; the test body a thread of a
// process of the given user.
void
boot(uid_t uid)
{
	static bool done;
	static struct vmspace *vm;
	if (!done) {
		uvm_env_boot();
		user_setup();
		vm = uvm_env_vmspace();
		lwpinit();
		kthread_sysinit();
		tsup_proc_start(true);
		run_step("msginit");
		run_step("seminit");
		run_step("shminit");
		done = true;
	}
	struct proc *p = tsup_proc_spawn(&proc0, uid, uid == 0 ? 0 : 100, "sysv");
	p->p_vmspace = vm;
	tsup_proc_become(p);
}

int
msgget(int key, int flags)
{
	struct sys_msgget_args a = {key, flags};
	register_t rv[2] = {-1, 0};
	const int error = sys_msgget(curlwp, &a, rv);
	return error != 0 ? -error : (int)rv[0];
}

// Sends n text bytes of the given type (the text is bytes 'a', 'b', ...).
int
msgsnd(int id, int32_t type, uint32_t n, int flags = IPC_NOWAIT)
{
	uint8_t *p = (uint8_t *)ukva(UMSG);
	memcpy(p, &type, sizeof(type));
	for (uint32_t i = 0; i < n && i < 4 * PAGE_SIZE - 4; i++)
		p[4 + i] = (uint8_t)('a' + i % 26);
	struct sys_msgsnd_args a = {id, (uint32_t)UMSG, n, flags};
	register_t rv[2] = {0, 0};
	return sys_msgsnd(curlwp, &a, rv);
}

// Receives into a buffer of n text bytes: the length, or minus the error;
// the type received in *type.
int
msgrcv(int id, uint32_t n, int32_t want, int flags, int32_t *type = nullptr)
{
	memset(ukva(UMSG), 0xee, 4 * PAGE_SIZE);
	struct sys_msgrcv_args a = {id, (uint32_t)UMSG, n, want, flags | IPC_NOWAIT};
	register_t rv[2] = {-1, 0};
	const int error = sys_msgrcv(curlwp, &a, rv);
	if (type != nullptr)
		memcpy(type, ukva(UMSG), sizeof(*type));
	return error != 0 ? -error : (int)rv[0];
}

const uint8_t *
text(void)
{
	return (const uint8_t *)ukva(UMSG) + 4;
}

struct msqid_ds
msgstat(int id)
{
	struct msqid_ds ds;
	memset(&ds, 0, sizeof(ds));
	KT_EXPECT_EQ(msgctl1(curlwp, id, IPC_STAT, &ds), 0);
	return ds;
}

int
semget(int key, int nsems, int flags)
{
	struct sys_semget_args a = {key, nsems, flags};
	register_t rv[2] = {-1, 0};
	const int error = sys_semget(curlwp, &a, rv);
	return error != 0 ? -error : (int)rv[0];
}

int
semop(int id, const struct sembuf *ops, size_t n)
{
	memcpy(ukva(USOPS), ops, n * sizeof(*ops));
	struct sys_semop_args a = {id, (uint32_t)USOPS, (uint32_t)n};
	register_t rv[2] = {0, 0};
	return sys_semop(curlwp, &a, rv);
}

int
semctl(int id, int num, int cmd, intptr_t arg = 0, register_t *out = nullptr)
{
	register_t rv[2] = {-1, 0};
	const int error = semctl1(curlwp, id, num, cmd, (void *)arg, rv);
	if (out != nullptr)
		*out = rv[0];
	return error;
}

// Sets kern.ipc.<name>.
int
ipc_sysctl(const char *name, int v)
{
	static const int ipcmib[2] = {CTL_KERN, KERN_SYSVIPC};
	const struct sysctlnode *rnode = nullptr;
	int mib[3] = {CTL_KERN, KERN_SYSVIPC, -1};
	if (sysctl_locate(nullptr, ipcmib, 2, &rnode, nullptr) != 0 || rnode == nullptr)
		return -1;
	for (uint32_t i = 0; i < rnode->sysctl_clen; i++)
		if (strcmp(rnode->sysctl_child[i].sysctl_name, name) == 0)
			mib[2] = rnode->sysctl_child[i].sysctl_num;
	if (mib[2] < 0)
		return -1;
	size_t oldlen = 0;
	sysctl_lock(true);
	const int error = sysctl_dispatch(mib, 3, nullptr, &oldlen, &v, sizeof(v), mib, nullptr,
	    nullptr);
	sysctl_unlock();
	return error;
}

// A send or receive on a thread of its own whose type copy dawdles with the
// lock dropped, holding its header and segments, until a rebuild ends or
// it has given way a thousand times.
struct copier {
	bool receive;
	int id;
	uint32_t n;
	volatile bool entered, rebuilt, rebuilt_meanwhile, done;
	int error;
	register_t len;
	kmutex_t lock;
	kcondvar_t cv;
};
struct copier *the_copier;

void
copier_mark(struct copier *c, volatile bool *flag)
{
	mutex_enter(&c->lock);
	*flag = true;
	cv_broadcast(&c->cv);
	mutex_exit(&c->lock);
}

void
copier_wait(struct copier *c, volatile bool *flag)
{
	mutex_enter(&c->lock);
	while (!*flag)
		cv_wait(&c->cv, &c->lock);
	mutex_exit(&c->lock);
}

void
copier_dawdle(void)
{
	struct copier *c = the_copier;
	copier_mark(c, &c->entered);
	for (int i = 0; i < 1000 && !c->rebuilt; i++)
		yield();
	c->rebuilt_meanwhile = c->rebuilt;
}

int
dawdling_fetch(const void *uaddr, void *type, size_t size)
{
	copier_dawdle();
	return copyin(uaddr, type, size);
}

int
dawdling_put(const void *type, void *uaddr, size_t size)
{
	copier_dawdle();
	return copyout(type, uaddr, size);
}

void
copier_main(void *arg)
{
	struct copier *c = (struct copier *)arg;
	if (c->receive)
		c->error = msgrcv1(curlwp, c->id, (char *)UMSG, c->n, 0, IPC_NOWAIT, sizeof(int32_t),
		    dawdling_put, &c->len);
	else
		c->error = msgsnd1(curlwp, c->id, (const char *)UMSG, c->n, IPC_NOWAIT, sizeof(int32_t),
		    dawdling_fetch);
	copier_mark(c, &c->done);
	kthread_exit(0);
}

// Two attaches of one segment by threads of one address space.
struct attacher {
	int id;
	vaddr_t va;
	int error;
	register_t got;
	volatile bool done;
	kmutex_t lock;
	kcondvar_t cv;
};

void
attacher_main(void *arg)
{
	struct attacher *a = (struct attacher *)arg;
	struct sys_shmat_args sa = {a->id, (uint32_t)a->va, 0};
	const int error = sys_shmat(curlwp, &sa, &a->got);
	mutex_enter(&a->lock);
	a->error = error;
	a->done = true;
	cv_broadcast(&a->cv);
	mutex_exit(&a->lock);
	kthread_exit(0);
}

void
attacher_wait(struct attacher *a)
{
	mutex_enter(&a->lock);
	while (!a->done)
		cv_wait(&a->cv, &a->lock);
	mutex_exit(&a->lock);
}

int
shmdt(vaddr_t va)
{
	struct sys_shmdt_args a = {(uint32_t)va};
	register_t rv[2] = {0, 0};
	return sys_shmdt(curlwp, &a, rv);
}

} // namespace

// A type must be positive; the size may reach the queue's byte limit but
// not pass it, nor be negative as a 32-bit count.
KTEST(sysv_msg, type_and_size_bounds_of_a_send)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	const uint32_t qbytes = (uint32_t)msginfo.msgmnb;
	struct {
		int32_t type;
		uint32_t size;
		int error;
	} const cases[] = {
		{0, 1, EINVAL}, {-1, 1, EINVAL}, {INT32_MIN, 1, EINVAL}, {1, 1, 0},
		{INT32_MAX, 1, 0}, {1, 0, 0}, {1, qbytes + 1, EINVAL}, {1, 0xffffffffu, EINVAL},
		{1, 0x80000000u, EINVAL}, {2, qbytes - 1, EAGAIN},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(msgsnd(q, c.type, c.size), c.error);
	struct msqid_ds ds = msgstat(q);
	KT_EXPECT_EQ(ds.msg_qnum, 3u);
	KT_EXPECT_EQ(ds._msg_cbytes, 2u);
	// Emptied, the queue takes one message of exactly its limit.
	for (int i = 0; i < 3; i++)
		KT_EXPECT(msgrcv(q, 10, 0, 0) >= 0);
	KT_EXPECT_EQ(msgsnd(q, 3, qbytes), 0);
	ds = msgstat(q);
	KT_EXPECT_EQ(ds._msg_cbytes, qbytes);
	KT_EXPECT_EQ(msgsnd(q, 3, 1), EAGAIN);
	KT_EXPECT_EQ(msgrcv(q, qbytes, 3, 0), (int)qbytes);
	KT_EXPECT_EQ(text()[qbytes - 1], (uint8_t)('a' + (qbytes - 1) % 26));
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 1), EINVAL);
}

// A buffer one byte short is too small unless the message may be cut; a
// cut message gives just the buffer's bytes, the rest of the text untouched.
KTEST(sysv_msg, receive_buffer_one_below_at_and_above_the_text)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	// Sizes on and around the segment size.
	const uint32_t ssz = (uint32_t)msginfo.msgssz;
	const uint32_t sizes[] = {1, ssz - 1, ssz, ssz + 1, 3 * ssz};
	for (uint32_t n : sizes) {
		KT_EXPECT_EQ(msgsnd(q, 5, n), 0);
		KT_EXPECT_EQ(msgrcv(q, n - 1, 0, 0), -E2BIG);
		KT_EXPECT_EQ(msgstat(q).msg_qnum, 1u);
		int32_t type = 0;
		KT_EXPECT_EQ(msgrcv(q, n + 1, 0, 0, &type), (int)n);
		KT_EXPECT_EQ(type, 5);
		for (uint32_t i = 0; i < n; i++)
			KT_EXPECT_EQ(text()[i], (uint8_t)('a' + i % 26));
		KT_EXPECT_EQ(text()[n], 0xee);
		KT_EXPECT_EQ(msgsnd(q, 5, n), 0);
		KT_EXPECT_EQ(msgrcv(q, n - 1, 0, MSG_NOERROR), (int)(n - 1));
		KT_EXPECT_EQ(text()[n - 1], 0xee);
		KT_EXPECT_EQ(msgstat(q).msg_qnum, 0u);
		KT_EXPECT_EQ(msgstat(q)._msg_cbytes, 0u);
	}
	KT_EXPECT_EQ(msgrcv(q, 10, 0, 0), -ENOMSG);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
}

// Type 0 takes the first message; a positive type that type only; a
// negative one the lowest type at most its magnitude, the first of equals.
KTEST(sysv_msg, which_message_a_type_selects)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	// Queued in order: types 4, 2, 7, 2 with text sizes 1, 2, 3, 4.
	const int32_t types[] = {4, 2, 7, 2};
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(msgsnd(q, types[i], (uint32_t)(i + 1)), 0);
	struct {
		int32_t want;
		int len;	// the text size that identifies the message, or minus the error
		int32_t type;
	} const steps[] = {
		{1, -ENOMSG, 0}, {-1, -ENOMSG, 0}, {3, -ENOMSG, 0}, {-3, 2, 2}, {7, 3, 7},
		{-8, 4, 2}, {8, -ENOMSG, 0}, {-4, 1, 4}, {0, -ENOMSG, 0},
	};
	for (const auto &s : steps) {
		int32_t type = 0;
		const int got = msgrcv(q, 16, s.want, 0, &type);
		KT_EXPECT_EQ(got, s.len);
		if (got > 0)
			KT_EXPECT_EQ(type, s.type);
	}
	KT_EXPECT_EQ(msgstat(q).msg_qnum, 0u);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
}

// A queue's key finds it again; create-exclusive refuses it; the owner
// may lower its limit but not raise it, and not to 0.
KTEST(sysv_msg, keys_limits_and_owners)
{
	boot(0);
	const int q = msgget(0x5151, IPC_CREAT | 0640);
	KT_ASSERT(q >= 0);
	KT_EXPECT_EQ(msgget(0x5151, 0), q);
	KT_EXPECT_EQ(msgget(0x5151, IPC_CREAT | IPC_EXCL | 0600), -EEXIST);
	KT_EXPECT_EQ(msgget(0x5152, 0), -ENOENT);
	struct msqid_ds ds = msgstat(q);
	KT_EXPECT_EQ(ds.msg_qbytes, (uint32_t)msginfo.msgmnb);
	KT_EXPECT_EQ(ds.msg_perm.mode & 0777, 0640u);
	ds.msg_qbytes = 16;
	ds.msg_perm.uid = 1000;
	ds.msg_perm.mode = 0600;
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_SET, &ds), 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 16), 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 17), EINVAL);
	KT_EXPECT_EQ(msgrcv(q, 16, 0, 0), 16);
	ds = msgstat(q);
	ds.msg_qbytes = 0;
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_SET, &ds), EINVAL);
	KT_EXPECT_EQ(msgctl1(curlwp, q, 99, &ds), EINVAL);

	// Now owned by 1000 with mode 0600: 1000 may use and change it, 1001
	// neither, and neither may raise the limit.
	boot(1000);
	KT_EXPECT_EQ(msgsnd(q, 1, 1), 0);
	ds = msgstat(q);
	ds.msg_qbytes = 17;
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_SET, &ds), EPERM);
	ds.msg_qbytes = 8;
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_SET, &ds), 0);
	boot(1001);
	KT_EXPECT_EQ(msgsnd(q, 1, 1), EACCES);
	KT_EXPECT_EQ(msgrcv(q, 16, 0, 0), -EACCES);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_STAT, &ds), EACCES);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), EPERM);
	KT_EXPECT_EQ(msgget(0x5151, 0400), -EACCES);
	boot(1000);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
	// A removed id stays invalid when its slot is used again.
	const int r = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_EXPECT(r >= 0);
	KT_EXPECT(r != q);
	KT_EXPECT_EQ(msgsnd(q, 1, 1), EINVAL);
	KT_EXPECT_EQ(msgctl1(curlwp, r, IPC_RMID, nullptr), 0);
}

// A set holds 1 to semmsl semaphores; values run 0 to semvmx; numbers
// run below the set's count; a call takes at most semopm operations.
KTEST(sysv_sem, counts_values_and_numbers_at_their_bounds)
{
	boot(0);
	struct {
		int nsems;
		bool ok;
	} const sizes[] = {{-1, false}, {0, false}, {1, true}, {seminfo.semmsl, true},
	    {seminfo.semmsl + 1, false}};
	for (const auto &c : sizes) {
		const int s = semget(IPC_PRIVATE, c.nsems, IPC_CREAT | 0600);
		KT_EXPECT_EQ(s >= 0, c.ok);
		if (s < 0)
			KT_EXPECT_EQ(s, -EINVAL);
		else
			KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), 0);
	}

	const int s = semget(IPC_PRIVATE, 3, IPC_CREAT | 0600);
	KT_ASSERT(s >= 0);
	struct {
		int num;
		intptr_t v;
		int error;
	} const sets[] = {
		{0, -1, ERANGE}, {0, 0, 0}, {0, seminfo.semvmx, 0}, {0, seminfo.semvmx + 1, ERANGE},
		{-1, 1, EINVAL}, {2, 7, 0}, {3, 1, EINVAL},
	};
	for (const auto &c : sets)
		KT_EXPECT_EQ(semctl(s, c.num, SETVAL, c.v), c.error);
	struct {
		int num, cmd;
		int error;
		register_t value;
	} const gets[] = {
		{0, GETVAL, 0, seminfo.semvmx}, {2, GETVAL, 0, 7}, {1, GETVAL, 0, 0},
		{3, GETVAL, EINVAL, 0}, {-1, GETVAL, EINVAL, 0}, {3, GETNCNT, EINVAL, 0},
		{3, GETZCNT, EINVAL, 0}, {3, GETPID, EINVAL, 0}, {2, GETNCNT, 0, 0},
		{0, 99, EINVAL, 0},
	};
	for (const auto &c : gets) {
		register_t v = -5;
		KT_EXPECT_EQ(semctl(s, c.num, c.cmd, 0, &v), c.error);
		if (c.error == 0)
			KT_EXPECT_EQ(v, c.value);
	}

	// Numbers: the last one is fine, one past it is too big.
	const struct sembuf last = {2, -7, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(s, &last, 1), 0);
	register_t v = -5;
	KT_EXPECT_EQ(semctl(s, 2, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 0);
	const struct sembuf past = {3, 1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(s, &past, 1), EFBIG);
	// Operations a call: semopm of them go, one more does not.
	static struct sembuf many[128];
	KT_ASSERT(seminfo.semopm + 1 <= (int)__arraycount(many));
	for (auto &op : many)
		op = {1, 1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(s, many, (size_t)seminfo.semopm + 1), E2BIG);
	KT_EXPECT_EQ(semctl(s, 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(semop(s, many, (size_t)seminfo.semopm), 0);
	KT_EXPECT_EQ(semctl(s, 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, seminfo.semopm);
	// A decrement that cannot be met leaves every value as it was.
	const struct sembuf two[2] = {{1, 1, IPC_NOWAIT}, {0, -1, IPC_NOWAIT}};
	KT_EXPECT_EQ(semctl(s, 0, SETVAL, 0), 0);
	KT_EXPECT_EQ(semop(s, two, 2), EAGAIN);
	KT_EXPECT_EQ(semctl(s, 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, seminfo.semopm);
	KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), 0);
	KT_EXPECT_EQ(semctl(s, 0, GETVAL, 0, &v), EINVAL);
	KT_EXPECT_EQ(semop(s, &last, 1), EINVAL);
}

// Permissions: the owner changes and removes a set, others only with the
// mode's read or write bits.
KTEST(sysv_sem, owners_and_modes)
{
	boot(1000);
	const int s = semget(0x5e5e, 2, IPC_CREAT | 0640);
	KT_ASSERT(s >= 0);
	KT_EXPECT_EQ(semget(0x5e5e, 2, 0), s);
	KT_EXPECT_EQ(semget(0x5e5e, 3, 0), -EINVAL);
	KT_EXPECT_EQ(semget(0x5e5e, 2, IPC_CREAT | IPC_EXCL | 0600), -EEXIST);
	boot(1001);
	register_t v;
	// Same group (100): read only.
	KT_EXPECT_EQ(semctl(s, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(semctl(s, 0, SETVAL, 1), EACCES);
	KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), EPERM);
	const struct sembuf up = {0, 1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(s, &up, 1), EACCES);
	boot(1000);
	KT_EXPECT_EQ(semctl(s, 0, SETVAL, 1), 0);
	KT_EXPECT_EQ(semop(s, &up, 1), 0);
	KT_EXPECT_EQ(semctl(s, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 2);
	KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), 0);
}

// Every slot of the tables takes an object, the first too; one more than
// the table holds finds no room, and a removed one frees its slot again.
KTEST(sysv_msg, every_slot_holds_a_queue_and_sets_likewise)
{
	boot(0);
	static int ids[256];
	KT_ASSERT(msginfo.msgmni <= (int)__arraycount(ids) && seminfo.semmni <= (int)__arraycount(ids));
	bool seen0 = false;
	for (int i = 0; i < msginfo.msgmni; i++) {
		ids[i] = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
		KT_ASSERT(ids[i] >= 0);
		seen0 |= ipcid_slot(ids[i]) == 0;
	}
	KT_EXPECT(seen0);
	KT_EXPECT_EQ(msgget(IPC_PRIVATE, IPC_CREAT | 0600), -ENOSPC);
	KT_EXPECT_EQ(msgctl1(curlwp, ids[0], IPC_RMID, nullptr), 0);
	ids[0] = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_EXPECT(ids[0] >= 0);
	for (int i = 0; i < msginfo.msgmni; i++)
		KT_EXPECT_EQ(msgctl1(curlwp, ids[i], IPC_RMID, nullptr), 0);

	seen0 = false;
	for (int i = 0; i < seminfo.semmni; i++) {
		ids[i] = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
		KT_ASSERT(ids[i] >= 0);
		seen0 |= ipcid_slot(ids[i]) == 0;
	}
	KT_EXPECT(seen0);
	KT_EXPECT_EQ(semget(IPC_PRIVATE, 1, IPC_CREAT | 0600), -ENOSPC);
	for (int i = 0; i < seminfo.semmni; i++)
		KT_EXPECT_EQ(semctl(ids[i], 0, IPC_RMID), 0);
}

// A process keeps at most semume undo entries: a call needing one more
// fails and takes back its values and every entry it made, so a later
// call of semume other semaphores still finds room.
KTEST(sysv_sem, a_call_past_the_undo_entries_takes_them_all_back)
{
	boot(0);
	const int n = seminfo.semume + 1;
	const int s = semget(IPC_PRIVATE, n, IPC_CREAT | 0600);
	KT_ASSERT(s >= 0);
	static struct sembuf ops[64];
	KT_ASSERT(n <= (int)__arraycount(ops));
	for (int i = 0; i < n; i++)
		ops[i] = {(uint16_t)i, 1, SEM_UNDO | IPC_NOWAIT};
	KT_EXPECT_EQ(semop(s, ops, (size_t)n), EINVAL);
	for (int i = 0; i < n; i++) {
		register_t v = -1;
		KT_EXPECT_EQ(semctl(s, i, GETVAL, 0, &v), 0);
		KT_EXPECT_EQ(v, 0);
	}
	KT_EXPECT_EQ(semop(s, ops + 1, (size_t)n - 1), 0);
	register_t v = -1;
	KT_EXPECT_EQ(semctl(s, n - 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), 0);
}

// A rebuild of the message pool waits for a sender or receiver that holds
// a header and segments while it copies with the lock dropped; the message
// comes through whole into the new pool or out of the old one.
KTEST(sysv_msg, a_rebuild_waits_for_a_copy_in_flight)
{
	boot(0);
	const int seg0 = msginfo.msgseg;
	const uint32_t n = 100;
	static const bool receives[] = {false, true};
	for (const bool receive : receives) {
		const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
		KT_ASSERT(q >= 0);
		if (receive)
			KT_ASSERT_EQ(msgsnd(q, 5, n), 0);
		// The text the sender copies in: type 5, then 'a', 'b', ...
		uint8_t *p = (uint8_t *)ukva(UMSG);
		const int32_t type = 5;
		memcpy(p, &type, sizeof(type));
		for (uint32_t i = 0; i < n; i++)
			p[4 + i] = (uint8_t)('a' + i % 26);
		static struct copier c;
		c = {};
		c.receive = receive;
		c.id = q;
		c.n = n;
		mutex_init(&c.lock, MUTEX_DEFAULT, IPL_NONE);
		cv_init(&c.cv, "copier");
		the_copier = &c;
		if (receive)
			memset(p, 0xee, 4 + n);
		KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, copier_main, &c, nullptr,
		    "copier"), 0);
		copier_wait(&c, &c.entered);
		const int newseg = msginfo.msgseg == seg0 ? 2 * seg0 : seg0;
		KT_EXPECT_EQ(ipc_sysctl("msgseg", newseg), 0);
		c.rebuilt = true;
		copier_wait(&c, &c.done);
		KT_EXPECT(!c.rebuilt_meanwhile);
		KT_EXPECT_EQ(c.error, 0);
		KT_EXPECT_EQ(msginfo.msgseg, newseg);
		if (receive) {
			KT_EXPECT_EQ(c.len, (register_t)n);
			KT_EXPECT_EQ(memcmp(p, &type, sizeof(type)), 0);
			for (uint32_t i = 0; i < n; i++)
				KT_EXPECT_EQ(p[4 + i], (uint8_t)('a' + i % 26));
		} else {
			int32_t got = 0;
			KT_EXPECT_EQ(msgrcv(q, n, 0, 0, &got), (int)n);
			KT_EXPECT_EQ(got, 5);
			for (uint32_t i = 0; i < n; i++)
				KT_EXPECT_EQ(text()[i], (uint8_t)('a' + i % 26));
		}
		KT_EXPECT_EQ(msgstat(q).msg_qnum, 0u);
		KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
		cv_destroy(&c.cv);
		mutex_destroy(&c.lock);
	}
	KT_EXPECT_EQ(msginfo.msgseg, seg0);
}

// Two threads attach one segment at once and the one whose mapping fails
// cleans up: it takes away its own record, not the other's, which keeps its
// address and detaches.
KTEST(sysv_shm, a_failed_attach_takes_back_its_own_record)
{
	boot(0);
	constexpr vaddr_t X = 0x400000, Y = 0x500000;
	struct sys_shmget_args ga = {IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600};
	register_t rv[2] = {-1, 0};
	KT_ASSERT_EQ(sys_shmget(curlwp, &ga, rv), 0);
	const int id = (int)rv[0];
	// The test body holds X, so that a fixed attach there fails.
	struct sys_shmat_args sa = {id, (uint32_t)X, 0};
	KT_ASSERT_EQ(sys_shmat(curlwp, &sa, rv), 0);
	KT_ASSERT_EQ((vaddr_t)rv[0], X);
	// The threads run in the test body's address space.
	struct vmspace *vm = curlwp->l_proc->p_vmspace, *vm0 = proc0.p_vmspace;
	proc0.p_vmspace = vm;
	static struct attacher fails, maps;
	fails = {};
	maps = {};
	fails.id = maps.id = id;
	fails.va = X;
	maps.va = Y;
	mutex_init(&fails.lock, MUTEX_DEFAULT, IPL_NONE);
	mutex_init(&maps.lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&fails.cv, "attach");
	cv_init(&maps.cv, "attach");
	// With the map held both threads stop in their mapping, their records
	// already listed: the failing one's first, the other's in front of it.
	vm_map_lock(&vm->vm_map);
	// Above the test body, each runs at once until it stops there.
	const pri_t pri = PRI_KERNEL_RT + 18;
	KT_ASSERT_EQ(kthread_create(pri, KTHREAD_MPSAFE, nullptr, attacher_main, &fails, nullptr,
	    "fails"), 0);
	yield();
	KT_ASSERT_EQ(kthread_create(pri, KTHREAD_MPSAFE, nullptr, attacher_main, &maps, nullptr,
	    "maps"), 0);
	yield();
	vm_map_unlock(&vm->vm_map);
	attacher_wait(&fails);
	attacher_wait(&maps);
	proc0.p_vmspace = vm0;
	KT_EXPECT(fails.error != 0);
	KT_EXPECT_EQ(maps.error, 0);
	KT_EXPECT_EQ((vaddr_t)maps.got, Y);
	struct shmid_ds ds;
	KT_ASSERT_EQ(shmctl1(curlwp, id, IPC_STAT, &ds), 0);
	KT_EXPECT_EQ(ds.shm_nattch, 2u);
	KT_EXPECT_EQ(shmdt(Y), 0);
	KT_EXPECT_EQ(shmdt(X), 0);
	KT_EXPECT_EQ(shmdt(0), EINVAL);
	KT_ASSERT_EQ(shmctl1(curlwp, id, IPC_STAT, &ds), 0);
	KT_EXPECT_EQ(ds.shm_nattch, 0u);
	KT_EXPECT_EQ(shmctl1(curlwp, id, IPC_RMID, nullptr), 0);
	cv_destroy(&fails.cv);
	cv_destroy(&maps.cv);
	mutex_destroy(&fails.lock);
	mutex_destroy(&maps.lock);
}

// Taking the newest or the oldest message out of the middle of a queue
// leaves its ends right: messages sent afterwards come out in order.
KTEST(sysv_msg, the_queue_ends_after_a_receive_by_type)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	for (int32_t t = 1; t <= 3; t++)
		KT_EXPECT_EQ(msgsnd(q, t, (uint32_t)t), 0);
	// The newest, then the oldest, each followed by a new message.
	KT_EXPECT_EQ(msgrcv(q, 16, 3, 0), 3);
	KT_EXPECT_EQ(msgsnd(q, 4, 4), 0);
	KT_EXPECT_EQ(msgrcv(q, 16, 1, 0), 1);
	KT_EXPECT_EQ(msgsnd(q, 5, 5), 0);
	const int32_t order[] = {2, 4, 5};
	for (int32_t want : order) {
		int32_t type = 0;
		KT_EXPECT_EQ(msgrcv(q, 16, 0, 0, &type), (int)want);
		KT_EXPECT_EQ(type, want);
	}
	KT_EXPECT_EQ(msgrcv(q, 16, 0, 0), -ENOMSG);
	KT_EXPECT_EQ(msgstat(q).msg_qnum, 0u);
	KT_EXPECT_EQ(msgstat(q)._msg_cbytes, 0u);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
}

// The system call takes its argument word from user memory: a value for
// SETVAL, an address for the rest; only IPC_STAT writes a record back.
KTEST(sysv_sem, the_call_reads_its_argument_word_and_writes_back_only_a_status)
{
	boot(0);
	const int s = semget(IPC_PRIVATE, 3, IPC_CREAT | 0600);
	KT_ASSERT(s >= 0);
	const vaddr_t uword = USOPS, ubuf = USOPS + 64;
	auto call = [&](int num, int cmd, uint32_t word, register_t *out = nullptr) {
		memcpy(ukva(uword), &word, sizeof(word));
		struct sys_____semctl50_args a = {s, num, cmd, (uint32_t)uword};
		register_t rv[2] = {-1, 0};
		const int error = sys_____semctl50(curlwp, &a, rv);
		if (out != nullptr)
			*out = rv[0];
		return error;
	};
	memset(ukva(ubuf), 0xee, 64);
	KT_EXPECT_EQ(call(1, SETVAL, 7), 0);
	register_t v = -1;
	KT_EXPECT_EQ(call(1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 7);
	KT_EXPECT_EQ(((const uint8_t *)ukva(ubuf))[0], 0xee);
	// SETVAL's word is a value, never an address: nothing written at 7.
	KT_EXPECT_EQ(call(2, SETVAL, 1), 0);
	KT_EXPECT_EQ(call(0, IPC_STAT, (uint32_t)ubuf), 0);
	struct semid_ds ds;
	memcpy(&ds, ukva(ubuf), sizeof(ds));
	KT_EXPECT_EQ(ds.sem_nsems, 3);
	KT_EXPECT_EQ(call(0, IPC_STAT, 0x100), EFAULT);
	uint16_t all[3] = {0xeeee, 0xeeee, 0xeeee};
	KT_EXPECT_EQ(call(0, GETALL, (uint32_t)ubuf), 0);
	memcpy(all, ukva(ubuf), sizeof(all));
	KT_EXPECT_EQ(all[0], 0);
	KT_EXPECT_EQ(all[1], 7);
	KT_EXPECT_EQ(all[2], 1);
	KT_EXPECT_EQ(call(5, SETVAL, 1), EINVAL);
	KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), 0);
}

// The semaphore limits under kern.ipc: each name reads and sets its own
// count, none to 0, and a set made before the tables grow keeps its
// values.
KTEST(sysv_sem, each_limit_node_sets_its_own_count)
{
	boot(0);
	struct sysctlnode nodes[32];
	size_t len = sizeof(nodes);
	int q[3] = {CTL_KERN, KERN_SYSVIPC, CTL_QUERY};
	struct sysctlnode qnode;
	memset(&qnode, 0, sizeof(qnode));
	qnode.sysctl_flags = SYSCTL_VERSION;
	KT_ASSERT_EQ(old_sysctl(q, 3, nodes, &len, &qnode, sizeof(qnode), nullptr), 0);
	const char *const names[3] = {"semmni", "semmns", "semmnu"};
	int num[3] = {-1, -1, -1};
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		for (int k = 0; k < 3; k++)
			if (strcmp(nodes[i].sysctl_name, names[k]) == 0)
				num[k] = nodes[i].sysctl_num;
	auto limit = [](int k) {
		return k == 0 ? seminfo.semmni : k == 1 ? seminfo.semmns : seminfo.semmnu;
	};
	const int s = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
	KT_ASSERT(s >= 0);
	KT_EXPECT_EQ(semctl(s, 1, SETVAL, 3), 0);
	for (int k = 0; k < 3; k++) {
		KT_ASSERT(num[k] >= 0);
		int name[3] = {CTL_KERN, KERN_SYSVIPC, num[k]};
		int before[3];
		for (int j = 0; j < 3; j++)
			before[j] = limit(j);
		int v = -1;
		size_t vlen = sizeof(v);
		KT_EXPECT_EQ(old_sysctl(name, 3, &v, &vlen, nullptr, 0, nullptr), 0);
		KT_EXPECT_EQ(v, before[k]);
		int nv = before[k] + 2;
		KT_EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &nv, sizeof(nv), nullptr), 0);
		for (int j = 0; j < 3; j++)
			KT_EXPECT_EQ(limit(j), before[j] + (j == k ? 2 : 0));
		register_t got = -1;
		KT_EXPECT_EQ(semctl(s, 1, GETVAL, 0, &got), 0);
		KT_EXPECT_EQ(got, 3);
		nv = 0;
		KT_EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &nv, sizeof(nv), nullptr), EINVAL);
		nv = before[k];
		KT_EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &nv, sizeof(nv), nullptr), 0);
		for (int j = 0; j < 3; j++)
			KT_EXPECT_EQ(limit(j), before[j]);
	}
	KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), 0);
}

// The info node: the limits record, then one record per slot, as far as
// the buffer takes whole records; a buffer shorter than the limits gets
// nothing; only message queues and semaphore sets are named here.
KTEST(sysv_msg, the_info_node_gives_limits_then_whole_slot_records)
{
	boot(0);
	struct {
		int which;
		size_t limits, rec;
		int slots;
	} const kinds[] = {
		{KERN_SYSVIPC_MSG_INFO, sizeof(struct msginfo), sizeof(struct msgid_ds_sysctl),
		    msginfo.msgmni},
		{KERN_SYSVIPC_SEM_INFO, sizeof(struct seminfo), sizeof(struct semid_ds_sysctl),
		    seminfo.semmni},
	};
	static uint8_t buf[65536];
	for (const auto &k : kinds) {
		int name[4] = {CTL_KERN, KERN_SYSVIPC, KERN_SYSVIPC_INFO, k.which};
		const size_t full = k.limits + (size_t)k.slots * k.rec;
		KT_ASSERT(k.slots > 1 && full + 64 <= sizeof(buf));
		size_t len = 0;
		KT_EXPECT_EQ(old_sysctl(name, 4, nullptr, &len, nullptr, 0, nullptr), 0);
		KT_EXPECT_EQ(len, full);
		const struct {
			size_t give;
			int error;
			size_t got;
		} cases[] = {
			{k.limits - 1, ENOMEM, 0}, {k.limits, 0, k.limits}, {k.limits + 1, ENOMEM, k.limits},
			{k.limits + k.rec, ENOMEM, k.limits + k.rec},
			{k.limits + 2 * k.rec - 1, ENOMEM, k.limits + k.rec},
			{full - 1, ENOMEM, full - k.rec}, {full, 0, full}, {full + 64, 0, full},
		};
		for (const auto &c : cases) {
			memset(buf, 0xee, sizeof(buf));
			len = c.give;
			KT_EXPECT_EQ(old_sysctl(name, 4, buf, &len, nullptr, 0, nullptr), c.error);
			KT_EXPECT_EQ(len, c.got);
			KT_EXPECT_EQ(buf[c.got], 0xee);
			if (c.got >= k.limits) {
				int32_t second;
				memcpy(&second, buf + 4, 4);
				KT_EXPECT_EQ(second, k.slots);	// msgmni, semmni
			}
		}
	}
	const int others[] = {0, 3, 7, KERN_SYSVIPC_MSG_INFO - 1};
	for (int o : others) {
		int name[4] = {CTL_KERN, KERN_SYSVIPC, KERN_SYSVIPC_INFO, o};
		size_t len = 0;
		KT_EXPECT_EQ(old_sysctl(name, 4, nullptr, &len, nullptr, 0, nullptr), EINVAL);
	}
	int two[5] = {CTL_KERN, KERN_SYSVIPC, KERN_SYSVIPC_INFO, KERN_SYSVIPC_MSG_INFO, 0};
	size_t len = 0;
	KT_EXPECT_EQ(old_sysctl(two, 5, nullptr, &len, nullptr, 0, nullptr), EINVAL);
}

// A slot used again gives a new id, its count one up in fifteen bits: past
// 0x7fff it starts again at 0, and an id of an earlier use stays invalid.
KTEST(sysv_sem, a_reused_slot_counts_its_ids_in_fifteen_bits)
{
	boot(0);
	int prev = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
	KT_ASSERT(prev >= 0);
	KT_ASSERT_EQ(semctl(prev, 0, IPC_RMID), 0);
	for (int n = 0; n < 0x8001; n++) {
		const int s = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
		KT_ASSERT(s >= 0);
		KT_ASSERT_EQ(ipcid_slot(s), ipcid_slot(prev));
		KT_ASSERT_EQ(ipcid_seq(s), (uint16_t)((ipcid_seq(prev) + 1) & 0x7fff));
		register_t v;
		KT_ASSERT_EQ(semctl(prev, 0, GETVAL, 0, &v), EINVAL);
		KT_ASSERT_EQ(semctl(s, 0, IPC_RMID), 0);
		prev = s;
	}
}

// The same for segments; and every slot's keyed segment is found by its key.
KTEST(sysv_shm, a_reused_slot_counts_its_ids_and_every_slot_is_found_by_key)
{
	boot(0);
	auto shmget = [](int key, uint32_t size, int flags) {
		struct sys_shmget_args a = {key, size, flags};
		register_t rv[2] = {-1, 0};
		const int error = sys_shmget(curlwp, &a, rv);
		return error != 0 ? -error : (int)rv[0];
	};
	int prev = shmget(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600);
	KT_ASSERT(prev >= 0);
	KT_ASSERT_EQ(shmctl1(curlwp, prev, IPC_RMID, nullptr), 0);
	struct shmid_ds ds;
	for (int n = 0; n < 0x8001; n++) {
		const int s = shmget(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600);
		KT_ASSERT(s >= 0);
		KT_ASSERT_EQ(ipcid_slot(s), ipcid_slot(prev));
		KT_ASSERT_EQ(ipcid_seq(s), (uint16_t)((ipcid_seq(prev) + 1) & 0x7fff));
		KT_ASSERT_EQ(shmctl1(curlwp, prev, IPC_STAT, &ds), EINVAL);
		KT_ASSERT_EQ(shmctl1(curlwp, s, IPC_RMID, nullptr), 0);
		prev = s;
	}
	static int ids[256];
	KT_ASSERT(shminfo.shmmni <= (int)__arraycount(ids));
	for (int i = 0; i < shminfo.shmmni; i++) {
		ids[i] = shmget(0x5300 + i, PAGE_SIZE, IPC_CREAT | 0600);
		KT_ASSERT(ids[i] >= 0);
	}
	for (int i = 0; i < shminfo.shmmni; i++) {
		KT_EXPECT_EQ(shmget(0x5300 + i, 0, 0), ids[i]);
		KT_EXPECT_EQ(shmctl1(curlwp, ids[i], IPC_RMID, nullptr), 0);
	}
}

// The control calls take a new owner and mode from user memory and give
// the record back there.
KTEST(sysv_msg, the_control_call_copies_its_record_in_and_out)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	struct msqid_ds ds = msgstat(q);
	ds.msg_perm.mode = 0604;
	ds.msg_perm.uid = 1234;
	ds.msg_qbytes = 40;
	memcpy(ukva(UMSG), &ds, sizeof(ds));
	register_t rv[2] = {0, 0};
	struct sys___msgctl50_args set = {q, IPC_SET, (uint32_t)UMSG};
	KT_EXPECT_EQ(sys___msgctl50(curlwp, &set, rv), 0);
	memset(ukva(UMSG), 0, sizeof(ds));
	struct sys___msgctl50_args stat = {q, IPC_STAT, (uint32_t)UMSG};
	KT_EXPECT_EQ(sys___msgctl50(curlwp, &stat, rv), 0);
	memcpy(&ds, ukva(UMSG), sizeof(ds));
	KT_EXPECT_EQ(ds.msg_perm.mode & 0777, 0604u);
	KT_EXPECT_EQ(ds.msg_perm.uid, 1234u);
	KT_EXPECT_EQ(ds.msg_qbytes, 40u);
	struct sys___msgctl50_args rm = {q, IPC_RMID, 0};
	KT_EXPECT_EQ(sys___msgctl50(curlwp, &rm, rv), 0);
	KT_EXPECT_EQ(sys___msgctl50(curlwp, &stat, rv), EINVAL);
}

KTEST(sysv_shm, the_control_call_copies_its_record_in_and_out)
{
	boot(0);
	struct sys_shmget_args ga = {IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600};
	register_t rv[2] = {-1, 0};
	KT_ASSERT_EQ(sys_shmget(curlwp, &ga, rv), 0);
	const int id = (int)rv[0];
	struct shmid_ds ds;
	KT_ASSERT_EQ(shmctl1(curlwp, id, IPC_STAT, &ds), 0);
	ds.shm_perm.mode = 0604;
	ds.shm_perm.uid = 1234;
	memcpy(ukva(UMSG), &ds, sizeof(ds));
	struct sys___shmctl50_args set = {id, IPC_SET, (uint32_t)UMSG};
	KT_EXPECT_EQ(sys___shmctl50(curlwp, &set, rv), 0);
	memset(ukva(UMSG), 0, sizeof(ds));
	struct sys___shmctl50_args stat = {id, IPC_STAT, (uint32_t)UMSG};
	KT_EXPECT_EQ(sys___shmctl50(curlwp, &stat, rv), 0);
	memcpy(&ds, ukva(UMSG), sizeof(ds));
	KT_EXPECT_EQ(ds.shm_perm.mode & 0777, 0604u);
	KT_EXPECT_EQ(ds.shm_perm.uid, 1234u);
	KT_EXPECT_EQ(ds.shm_segsz, (uint32_t)PAGE_SIZE);
	KT_EXPECT_EQ(shmctl1(curlwp, id, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(sys___shmctl50(curlwp, &stat, rv), EINVAL);
}

// Setting a semaphore's value drops the undo entries of that semaphore
// only, setting a whole set those of that set only: what the process's
// exit takes back is the rest.
KTEST(sysv_sem, setting_values_drops_only_their_own_undo_entries)
{
	boot(0);
	int ids[3];
	for (int &id : ids) {
		id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
		KT_ASSERT(id >= 0);
		const struct sembuf up = {0, 1, SEM_UNDO | IPC_NOWAIT};
		KT_ASSERT_EQ(semop(id, &up, 1), 0);
	}
	KT_EXPECT_EQ(semctl(ids[0], 0, SETVAL, 5), 0);
	const uint16_t all[1] = {7};
	memcpy(ukva(USOPS), all, sizeof(all));
	KT_EXPECT_EQ(semctl(ids[1], 0, SETALL, (intptr_t)USOPS), 0);
	semexit(curlwp->l_proc, nullptr);
	const register_t want[3] = {5, 7, 0};
	for (int i = 0; i < 3; i++) {
		register_t v = -1;
		KT_EXPECT_EQ(semctl(ids[i], 0, GETVAL, 0, &v), 0);
		KT_EXPECT_EQ(v, want[i]);
		KT_EXPECT_EQ(semctl(ids[i], 0, IPC_RMID), 0);
	}
}

extern int shm_use_phys;

namespace {

int
shm_get(int key, uint32_t size, int flags)
{
	struct sys_shmget_args a = {key, size, flags};
	register_t rv[2] = {-1, 0};
	const int error = sys_shmget(curlwp, &a, rv);
	return error != 0 ? -error : (int)rv[0];
}

// The attach's address, or its error negated.
long
shm_at(int id, vaddr_t va, int flags)
{
	struct sys_shmat_args a = {id, (uint32_t)va, flags};
	register_t rv[2] = {0, 0};
	const int error = sys_shmat(curlwp, &a, rv);
	return error != 0 ? -error : (long)(uint32_t)rv[0];
}

struct shmid_ds
shm_stat(int id)
{
	struct shmid_ds ds = {};
	KT_EXPECT_EQ(shmctl1(curlwp, id, IPC_STAT, &ds), 0);
	return ds;
}

uint32_t
shm_mode(int id)
{
	uint32_t mode = 0, segsz = 0;
	uint16_t seq = 0;
	KT_EXPECT(shm_slot_state(ipcid_slot(id), &mode, &seq, &segsz));
	return mode;
}

} // namespace

// A segment's size runs from 1 byte to the size limit, its pages count
// against the page limit rounded up and come back when it goes; a key
// finds it again at its own size or less.
KTEST(sysv_shm, sizes_pages_and_keys_at_their_bounds)
{
	boot(0);
	const int32_t all0 = shminfo.shmall;
	const int used0 = shm_slots_used();
	KT_EXPECT_EQ(ipc_sysctl("shmmaxpgs", 0), EINVAL);
	KT_EXPECT_EQ(ipc_sysctl("shmmaxpgs", -1), EINVAL);
	KT_ASSERT_EQ(ipc_sysctl("shmmaxpgs", 4), 0);
	KT_EXPECT_EQ(shminfo.shmall, 4);
	KT_EXPECT_EQ(shminfo.shmmax, (uint64_t)4 * PAGE_SIZE);
	const struct {
		uint32_t size;
		int error;
	} sizes[] = {
		{0, EINVAL}, {1, 0}, {PAGE_SIZE, 0}, {PAGE_SIZE + 1, 0}, {4 * PAGE_SIZE, 0},
		{4 * PAGE_SIZE + 1, EINVAL},
	};
	for (const auto &c : sizes) {
		const int id = shm_get(IPC_PRIVATE, c.size, IPC_CREAT | 0600);
		if (c.error != 0) {
			KT_EXPECT_EQ(id, -c.error);
			continue;
		}
		KT_ASSERT(id >= 0);
		KT_EXPECT_EQ(shm_stat(id).shm_segsz, c.size);
		KT_EXPECT_EQ(shm_slots_used(), used0 + 1);
		KT_EXPECT_EQ(shmctl1(curlwp, id, IPC_RMID, nullptr), 0);
		KT_EXPECT_EQ(shm_slots_used(), used0);
	}
	// Two pages and one byte over a page take all four; then one byte
	// more is refused until one of them goes.
	const int a = shm_get(0x5401, PAGE_SIZE + 1, IPC_CREAT | 0640);
	const int b = shm_get(IPC_PRIVATE, 2 * PAGE_SIZE, IPC_CREAT | 0600);
	KT_ASSERT(a >= 0);
	KT_ASSERT(b >= 0);
	KT_EXPECT_EQ(shm_get(IPC_PRIVATE, 1, IPC_CREAT | 0600), -ENOMEM);
	KT_EXPECT_EQ(shmctl1(curlwp, b, IPC_RMID, nullptr), 0);
	const int c1 = shm_get(IPC_PRIVATE, 2 * PAGE_SIZE, IPC_CREAT | 0600);
	KT_EXPECT(c1 >= 0);
	KT_EXPECT_EQ(shm_get(IPC_PRIVATE, 1, IPC_CREAT | 0600), -ENOMEM);
	KT_EXPECT_EQ(shmctl1(curlwp, c1, IPC_RMID, nullptr), 0);

	// The keyed one: at its size, under it, 0 and with create it is the
	// same; one byte over, exclusive or another key are refused.
	const struct {
		int key;
		uint32_t size;
		int flags;
		int want;	// the id, or an error negated
	} keys[] = {
		{0x5401, PAGE_SIZE + 1, 0, a}, {0x5401, 1, 0, a}, {0x5401, 0, 0, a},
		{0x5401, PAGE_SIZE + 2, 0, -EINVAL}, {0x5401, 0, IPC_CREAT, a},
		{0x5401, 0, IPC_CREAT | IPC_EXCL, -EEXIST}, {0x5402, 0, 0, -ENOENT},
		{0x5401, 0, 0400, a}, {0x5401, 0, 0600, a},
	};
	for (const auto &k : keys)
		KT_EXPECT_EQ(shm_get(k.key, k.size, k.flags), k.want);
	const struct shmid_ds ds = shm_stat(a);
	KT_EXPECT_EQ(ds.shm_segsz, (uint32_t)PAGE_SIZE + 1);
	KT_EXPECT_EQ(ds.shm_perm.mode & 0777, 0640u);
	KT_EXPECT_EQ(ds.shm_perm.cuid, 0u);
	KT_EXPECT_EQ(ds.shm_cpid, curlwp->l_proc->p_pid);
	KT_EXPECT_EQ(ds.shm_lpid, 0);
	KT_EXPECT_EQ(ds.shm_nattch, 0u);

	// Another user in neither owner's group: reading it is refused, asking
	// nothing is not; nor may it stat, remove or lock it.
	boot(1000);
	KT_EXPECT_EQ(shm_get(0x5401, 0, 0400), -EACCES);
	KT_EXPECT_EQ(shm_get(0x5401, 0, 0200), -EACCES);
	KT_EXPECT_EQ(shm_get(0x5401, 0, 0), a);
	struct shmid_ds st;
	KT_EXPECT_EQ(shmctl1(curlwp, a, IPC_STAT, &st), EACCES);
	KT_EXPECT_EQ(shmctl1(curlwp, a, IPC_SET, &st), EPERM);
	KT_EXPECT_EQ(shmctl1(curlwp, a, IPC_RMID, nullptr), EPERM);
	KT_EXPECT_EQ(shmctl1(curlwp, a, SHM_LOCK, nullptr), EPERM);
	KT_EXPECT_EQ(shm_at(a, 0, SHM_RDONLY), -EACCES);
	boot(0);
	KT_EXPECT_EQ(shmctl1(curlwp, a, 99, &st), EINVAL);
	KT_EXPECT_EQ(shmctl1(curlwp, -1, IPC_STAT, &st), EINVAL);
	KT_EXPECT_EQ(shmctl1(curlwp, a + 0x10000, IPC_STAT, &st), EINVAL);
	KT_EXPECT_EQ(shmctl1(curlwp, (a & ~0xffff) | shminfo.shmmni, IPC_STAT, &st), EINVAL);
	KT_EXPECT_EQ(shmctl1(curlwp, a, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(shm_get(0x5401, 0, 0), -ENOENT);
	KT_EXPECT_EQ(shm_slots_used(), used0);
	KT_EXPECT_EQ(ipc_sysctl("shmmaxpgs", all0), 0);
}

// Attachments count up and down through attach, detach, a fork and its
// exit; a removed segment lives on until its last one goes, and one made
// to linger can still be attached meanwhile.
KTEST(sysv_shm, attachments_count_through_attach_detach_fork_and_exit)
{
	boot(0);
	constexpr vaddr_t X = 0x600000, Y = 0x700000;
	const int used0 = shm_slots_used();
	const int id = shm_get(IPC_PRIVATE, 2 * PAGE_SIZE, IPC_CREAT | 0600);
	KT_ASSERT(id >= 0);
	const pid_t pid = curlwp->l_proc->p_pid;
	const struct {
		vaddr_t va;
		int flags;
		long want;
		uint32_t nattch;
	} attaches[] = {
		{X, 0, (long)X, 1}, {Y + 1, 0, -EINVAL, 1}, {Y + PAGE_SIZE - 1, SHM_RND, (long)Y, 2},
		{X, 0, -ENOMEM, 2},
	};
	for (const auto &c : attaches) {
		const long got = shm_at(id, c.va, c.flags);
		if (c.want == -ENOMEM)
			KT_EXPECT(got < 0);
		else
			KT_EXPECT_EQ(got, c.want);
		const struct shmid_ds ds = shm_stat(id);
		KT_EXPECT_EQ(ds.shm_nattch, c.nattch);
		KT_EXPECT_EQ(ds.shm_lpid, pid);
	}
	const long any = shm_at(id, 0, SHM_RDONLY);
	KT_ASSERT(any > 0);
	KT_EXPECT_EQ((vaddr_t)any & PAGE_MASK, 0u);
	KT_EXPECT((vaddr_t)any != X && (vaddr_t)any != Y);
	KT_EXPECT_EQ(shm_stat(id).shm_nattch, 3u);

	// At most shmseg attachments in one address space.
	const int seg0 = shminfo.shmseg;
	KT_EXPECT_EQ(ipc_sysctl("shmseg", -1), EINVAL);
	KT_ASSERT_EQ(ipc_sysctl("shmseg", 3), 0);
	KT_EXPECT_EQ(shm_at(id, 0, 0), -EMFILE);
	KT_ASSERT_EQ(ipc_sysctl("shmseg", 4), 0);
	const long fourth = shm_at(id, 0, 0);
	KT_EXPECT(fourth > 0);
	KT_EXPECT_EQ(shm_at(id, 0, 0), -EMFILE);
	KT_EXPECT_EQ(shmdt((vaddr_t)fourth), 0);
	KT_EXPECT_EQ(ipc_sysctl("shmseg", seg0), 0);

	// A fork shares the attachments; its exit takes its count back.
	struct vmspace child = {};
	struct vmspace *vm = curlwp->l_proc->p_vmspace;
	shmfork(vm, &child);
	KT_EXPECT_EQ(shm_stat(id).shm_nattch, 6u);
	shmexit(&child);
	KT_EXPECT(child.vm_shm == nullptr);
	KT_EXPECT_EQ(shm_stat(id).shm_nattch, 3u);
	struct vmspace none = {};
	shmfork(&none, &child);
	KT_EXPECT(child.vm_shm == nullptr);
	shmexit(&child);

	KT_EXPECT_EQ(shmdt(X + PAGE_SIZE), EINVAL);
	KT_EXPECT_EQ(shmdt(X), 0);
	KT_EXPECT_EQ(shmdt(X), EINVAL);
	KT_EXPECT_EQ(shm_stat(id).shm_nattch, 2u);
	// Removed while attached: gone to every lookup, its slot held.
	KT_EXPECT_EQ(shmctl1(curlwp, id, IPC_RMID, nullptr), 0);
	struct shmid_ds st;
	KT_EXPECT_EQ(shmctl1(curlwp, id, IPC_STAT, &st), EINVAL);
	KT_EXPECT_EQ(shm_at(id, 0, 0), -EINVAL);
	KT_EXPECT_EQ(shm_slots_used(), used0 + 1);
	KT_EXPECT_EQ(shmdt(Y), 0);
	KT_EXPECT_EQ(shm_slots_used(), used0 + 1);
	KT_EXPECT_EQ(shmdt((vaddr_t)any), 0);
	KT_EXPECT_EQ(shm_slots_used(), used0);
	KT_EXPECT(shm_mode(id) & 01000);

	// Made to linger, a removed segment is still found by its id.
	const int lid = shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | SHM_LINGER | 0600);
	KT_ASSERT(lid >= 0);
	KT_EXPECT_EQ(shm_at(lid, X, 0), (long)X);
	KT_EXPECT_EQ(shmctl1(curlwp, lid, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(shm_stat(lid).shm_nattch, 1u);
	KT_EXPECT_EQ(shm_at(lid, Y, 0), (long)Y);
	KT_EXPECT_EQ(shm_stat(lid).shm_nattch, 2u);
	KT_EXPECT_EQ(shmdt(X), 0);
	KT_EXPECT_EQ(shmdt(Y), 0);
	KT_EXPECT_EQ(shmctl1(curlwp, lid, IPC_STAT, &st), EINVAL);
	KT_EXPECT_EQ(shm_slots_used(), used0);
}

// Locking wires the attached segment's pages and marks it, unlocking
// undoes both; a segment made while physical memory is asked for is wired
// from the start. The slot table shrinks only down to its last used slot.
KTEST(sysv_shm, locks_wiring_and_the_slot_table_size)
{
	boot(0);
	constexpr vaddr_t X = 0x800000;
	constexpr uint32_t WIRED = 040000;
	const int id = shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600);
	KT_ASSERT(id >= 0);
	KT_EXPECT_EQ(shm_mode(id) & WIRED, 0u);
	KT_ASSERT_EQ(shm_at(id, X, 0), (long)X);
	struct vm_map *map = &curlwp->l_proc->p_vmspace->vm_map;
	auto wired = [&](vaddr_t va) {
		struct vm_map_entry *e = nullptr;
		vm_map_lock_read(map);
		const bool found = uvm_map_lookup_entry(map, va, &e);
		const int w = found ? e->wired_count : -1;
		vm_map_unlock_read(map);
		return w;
	};
	KT_EXPECT_EQ(wired(X), 0);
	KT_EXPECT_EQ(shmctl1(curlwp, id, SHM_LOCK, nullptr), 0);
	KT_EXPECT(shm_mode(id) & WIRED);
	KT_EXPECT_EQ(wired(X), 1);
	KT_EXPECT_EQ(shmctl1(curlwp, id, SHM_LOCK, nullptr), 0);
	KT_EXPECT_EQ(wired(X), 1);
	KT_EXPECT_EQ(shmctl1(curlwp, id, SHM_UNLOCK, nullptr), 0);
	KT_EXPECT_EQ(shm_mode(id) & WIRED, 0u);
	KT_EXPECT_EQ(wired(X), 0);
	KT_EXPECT_EQ(shmdt(X), 0);

	const int phys0 = shm_use_phys;
	KT_ASSERT_EQ(ipc_sysctl("shm_use_phys", 1), 0);
	const int w = shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600);
	KT_ASSERT(w >= 0);
	KT_EXPECT(shm_mode(w) & WIRED);
	KT_EXPECT_EQ(shm_at(w, X, 0), (long)X);
	KT_EXPECT_EQ(wired(X), 1);
	KT_EXPECT_EQ(shmdt(X), 0);
	KT_EXPECT_EQ(ipc_sysctl("shm_use_phys", phys0), 0);

	// The table keeps every slot up to the last one used.
	const int mni0 = shminfo.shmmni;
	const int last = ipcid_slot(id) > ipcid_slot(w) ? ipcid_slot(id) : ipcid_slot(w);
	KT_EXPECT_EQ(ipc_sysctl("shmmni", 0), EINVAL);
	KT_EXPECT_EQ(ipc_sysctl("shmmni", last), EBUSY);
	KT_EXPECT_EQ(shminfo.shmmni, mni0);
	KT_EXPECT_EQ(ipc_sysctl("shmmni", last + 1), 0);
	KT_EXPECT_EQ(shminfo.shmmni, last + 1);
	KT_EXPECT_EQ(shm_stat(id).shm_segsz, (uint32_t)PAGE_SIZE);
	KT_EXPECT_EQ(shm_stat(w).shm_segsz, (uint32_t)PAGE_SIZE);
	KT_EXPECT_EQ(ipc_sysctl("shmmni", mni0), 0);
	KT_EXPECT_EQ(shmctl1(curlwp, id, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(shmctl1(curlwp, w, IPC_RMID, nullptr), 0);
}

namespace {

// The semaphores in use and the last slot holding a set, as the export
// reports them.
void
sem_in_use(int *total, int *last)
{
	*total = 0;
	*last = -1;
	for (int i = 0; i < sem_export.nslots(); i++) {
		struct semid_ds_sysctl r;
		memset(&r, 0, sizeof(r));
		KT_ASSERT(sem_export.slot(i, &r));
		if (r.sem_perm.mode & SEM_ALLOC) {
			*total += r.sem_nsems;
			*last = i;
		}
	}
}

} // namespace

// Rebuilding the semaphore tables smaller refuses to drop a set, a
// semaphore or a process's undo record (EBUSY, nothing changed), and at
// exactly what is in use keeps every set's values, its id and the undo
// adjustments an exit takes back.
KTEST(sysv_sem, a_smaller_rebuild_keeps_what_is_in_use_or_refuses)
{
	boot(0);
	const int mni0 = seminfo.semmni, mns0 = seminfo.semmns, mnu0 = seminfo.semmnu;
	const int a = semget(IPC_PRIVATE, 3, IPC_CREAT | 0666);
	const int b = semget(IPC_PRIVATE, 2, IPC_CREAT | 0666);
	KT_ASSERT(a >= 0);
	KT_ASSERT(b >= 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(semctl(a, i, SETVAL, 1 + i), 0);
	KT_EXPECT_EQ(semctl(b, 0, SETVAL, 4), 0);
	KT_EXPECT_EQ(semctl(b, 1, SETVAL, 5), 0);
	// Two processes with undo records: one raised b[1] by 1, the other
	// a[2] by 2.
	const struct sembuf up1 = {1, 1, SEM_UNDO | IPC_NOWAIT}, up2 = {2, 2, SEM_UNDO | IPC_NOWAIT};
	KT_ASSERT_EQ(semop(b, &up1, 1), 0);
	struct proc *first = curlwp->l_proc;
	boot(1000);
	KT_ASSERT_EQ(semop(a, &up2, 1), 0);
	struct proc *second = curlwp->l_proc;
	boot(0);
	int total = 0, last = -1;
	sem_in_use(&total, &last);
	KT_ASSERT(last >= 0);
	KT_EXPECT(total >= 5);

	const struct {
		const char *node;
		int v;
		int error;
	} steps[] = {
		{"semmni", last, EBUSY}, {"semmni", 0, EINVAL}, {"semmni", last + 1, 0},
		{"semmns", total - 1, EBUSY}, {"semmns", 0, EINVAL}, {"semmns", total, 0},
		{"semmnu", 1, EBUSY}, {"semmnu", 0, EINVAL}, {"semmnu", 2, 0},
	};
	for (const auto &s : steps) {
		const int mni = seminfo.semmni, mns = seminfo.semmns, mnu = seminfo.semmnu;
		KT_EXPECT_EQ(ipc_sysctl(s.node, s.v), s.error);
		if (s.error != 0) {
			KT_EXPECT_EQ(seminfo.semmni, mni);
			KT_EXPECT_EQ(seminfo.semmns, mns);
			KT_EXPECT_EQ(seminfo.semmnu, mnu);
		}
		const register_t want[5] = {1, 2, 5, 4, 6};
		for (int i = 0; i < 5; i++) {
			register_t v = -1;
			KT_EXPECT_EQ(semctl(i < 3 ? a : b, i < 3 ? i : i - 3, GETVAL, 0, &v), 0);
			KT_EXPECT_EQ(v, want[i]);
		}
	}
	KT_EXPECT_EQ(seminfo.semmni, last + 1);
	KT_EXPECT_EQ(seminfo.semmns, total);
	KT_EXPECT_EQ(seminfo.semmnu, 2);
	// Full: no room for one semaphore more.
	KT_EXPECT_EQ(semget(IPC_PRIVATE, 1, IPC_CREAT | 0600), -ENOSPC);
	// The undo records came along.
	semexit(second, nullptr);
	semexit(first, nullptr);
	register_t v = -1;
	KT_EXPECT_EQ(semctl(a, 2, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 3);
	KT_EXPECT_EQ(semctl(b, 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 5);
	KT_EXPECT_EQ(semctl(a, 0, IPC_RMID), 0);
	KT_EXPECT_EQ(semctl(b, 0, IPC_RMID), 0);
	KT_EXPECT_EQ(ipc_sysctl("semmnu", mnu0), 0);
	KT_EXPECT_EQ(ipc_sysctl("semmns", mns0), 0);
	KT_EXPECT_EQ(ipc_sysctl("semmni", mni0), 0);
}

// The permission check shared by the three facilities: owner and creator
// take the owner's bits, a member of the owning or the creating group by
// its effective or a supplementary group the group's bits, anyone else
// the others'; control needs the owner or the creator whatever the mode;
// the superuser passes every check.
KTEST(sysv_ipc, permissions_by_owner_creator_group_and_others)
{
	boot(1000);
	enum who { OWNER, CREATOR, EGID, SUPP, ECGID, SUPPC, OTHER, ROOT };
	const struct {
		who w;
		uint32_t mode;
		int req;
		int error;
	} cases[] = {
		{OWNER, 0400, IPC_R, 0}, {OWNER, 0040, IPC_R, EACCES}, {OWNER, 0200, IPC_W, 0},
		{OWNER, 0400, IPC_R | IPC_W, EACCES}, {OWNER, 0600, IPC_R | IPC_W, 0},
		{CREATOR, 0400, IPC_R, 0}, {CREATOR, 0044, IPC_R, EACCES}, {CREATOR, 0000, IPC_M, 0},
		{EGID, 0040, IPC_R, 0}, {EGID, 0404, IPC_R, EACCES}, {EGID, 0020, IPC_W, 0},
		{SUPP, 0040, IPC_R, 0}, {SUPP, 0404, IPC_R, EACCES},
		{ECGID, 0040, IPC_R, 0}, {ECGID, 0004, IPC_R, EACCES},
		{SUPPC, 0020, IPC_W, 0}, {SUPPC, 0002, IPC_W, EACCES},
		{OTHER, 0004, IPC_R, 0}, {OTHER, 0440, IPC_R, EACCES}, {OTHER, 0002, IPC_W, 0},
		{OTHER, 0006, IPC_R | IPC_W, 0}, {OTHER, 0004, IPC_R | IPC_W, EACCES},
		{OTHER, 0777, IPC_M, EPERM}, {EGID, 0777, IPC_M, EPERM}, {OWNER, 0000, IPC_M, 0},
		{ROOT, 0000, IPC_R | IPC_W, 0}, {ROOT, 0000, IPC_M, 0},
	};
	for (const auto &c : cases) {
		struct ipc_perm perm;
		memset(&perm, 0, sizeof(perm));
		perm.uid = 1000;
		perm.gid = 100;
		perm.cuid = 1001;
		perm.cgid = 101;
		perm.mode = c.mode;
		kauth_cred_t cred = kauth_cred_alloc();
		uid_t uid = 2000;
		gid_t gid = 200;
		gid_t groups[2] = {300, 301};
		switch (c.w) {
		case OWNER: uid = 1000; break;
		case CREATOR: uid = 1001; break;
		case EGID: gid = 100; break;
		case SUPP: groups[1] = 100; break;
		case ECGID: gid = 101; break;
		case SUPPC: groups[0] = 101; break;
		case OTHER: break;
		case ROOT: uid = 0; break;
		}
		kauth_cred_setuid(cred, uid);
		kauth_cred_seteuid(cred, uid);
		kauth_cred_setgid(cred, gid);
		kauth_cred_setegid(cred, gid);
		KT_ASSERT_EQ(kauth_cred_setgroups(cred, groups, 2, (uid_t)-1, UIO_SYSSPACE), 0);
		KT_EXPECT_EQ(ipcperm(cred, &perm, c.req), c.error);
		kauth_cred_free(cred);
	}
}

// The system's message headers and text segments are shared by every
// queue: the headers run out at their count, the segments at theirs, a
// message taking its length in whole segments; a receive gives back both.
KTEST(sysv_msg, headers_and_segments_run_out_across_queues)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	for (int i = 0; i < msginfo.msgtql; i++)
		KT_ASSERT_EQ(msgsnd(q, 1, 0), 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 0), EAGAIN);
	KT_EXPECT_EQ((int)msgstat(q).msg_qnum, msginfo.msgtql);
	KT_EXPECT_EQ(msgrcv(q, 8, 0, 0), 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 0), 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 0), EAGAIN);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);

	// Eight queues full of text whose last segment is part used: every
	// segment is taken, and a ninth queue cannot take a byte.
	const int per = msginfo.msgmnb - msginfo.msgssz + 1;
	const int queues = msginfo.msgseg / (msginfo.msgmnb / msginfo.msgssz);
	KT_ASSERT(queues < msginfo.msgmni);
	int ids[40];
	KT_ASSERT(queues + 1 <= 40);
	for (int i = 0; i <= queues; i++) {
		ids[i] = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
		KT_ASSERT(ids[i] >= 0);
	}
	for (int i = 0; i < queues; i++)
		KT_EXPECT_EQ(msgsnd(ids[i], 2, (uint32_t)per), 0);
	KT_EXPECT_EQ(msgsnd(ids[queues], 2, 1), EAGAIN);
	KT_EXPECT_EQ(msgsnd(ids[queues], 2, 0), 0);
	KT_EXPECT_EQ(msgrcv(ids[0], (uint32_t)per, 2, 0), per);
	KT_EXPECT_EQ(text()[per - 1], (uint8_t)('a' + (per - 1) % 26));
	KT_EXPECT_EQ(msgsnd(ids[queues], 2, (uint32_t)msginfo.msgmnb), 0);
	KT_EXPECT_EQ(msgsnd(ids[0], 2, 1), EAGAIN);
	for (int i = 0; i <= queues; i++)
		KT_EXPECT_EQ(msgctl1(curlwp, ids[i], IPC_RMID, nullptr), 0);
}

// Getting and setting a whole set move its own values only: not a word
// past the set in the program's buffer, not the set made after it.
KTEST(sysv_sem, whole_set_values_stop_at_the_sets_end)
{
	boot(0);
	const int a = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
	const int b = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
	KT_ASSERT(a >= 0 && b >= 0);
	KT_ASSERT_EQ(semctl(b, 0, SETVAL, 5), 0);
	const uint16_t vals[3] = {1, 2, 9};
	memcpy(ukva(USOPS), vals, sizeof(vals));
	KT_EXPECT_EQ(semctl(a, 0, SETALL, (intptr_t)USOPS), 0);
	register_t v = -1;
	KT_EXPECT_EQ(semctl(b, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 5);
	KT_EXPECT_EQ(semctl(a, 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 2);
	memset(ukva(USOPS), 0xee, 16);
	KT_EXPECT_EQ(semctl(a, 0, GETALL, (intptr_t)USOPS), 0);
	uint16_t got[3];
	memcpy(got, ukva(USOPS), sizeof(got));
	KT_EXPECT_EQ(got[0], 1);
	KT_EXPECT_EQ(got[1], 2);
	KT_EXPECT_EQ(got[2], 0xeeee);
	// A value past the largest a semaphore holds is refused; those before
	// it are set, it and those after it are not.
	const uint16_t big[2] = {3, (uint16_t)(seminfo.semvmx + 1)};
	memcpy(ukva(USOPS), big, sizeof(big));
	KT_EXPECT_EQ(semctl(a, 0, SETALL, (intptr_t)USOPS), ERANGE);
	KT_EXPECT_EQ(semctl(a, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 3);
	KT_EXPECT_EQ(semctl(a, 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 2);
	const uint16_t top[2] = {(uint16_t)seminfo.semvmx, 0};
	memcpy(ukva(USOPS), top, sizeof(top));
	KT_EXPECT_EQ(semctl(a, 0, SETALL, (intptr_t)USOPS), 0);
	KT_EXPECT_EQ(semctl(a, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, seminfo.semvmx);
	KT_EXPECT_EQ(semctl(a, 0, IPC_RMID), 0);
	KT_EXPECT_EQ(semctl(b, 0, IPC_RMID), 0);
}

namespace {

// A call that may sleep, on a thread above the test body's priority: it
// runs at once until it sleeps or ends. Its user memory lies at UTHR, clear
// of the body's message and operations.
constexpr vaddr_t UTHR = UBASE + 6 * PAGE_SIZE;

struct sleeper {
	int (*call)(struct sleeper *);
	int id;
	long want;		// the type received
	uint32_t n;		// text bytes sent or the buffer received into
	struct sembuf ops[2];
	size_t nops;
	int error;
	register_t len;
	volatile bool done;
	struct lwp *l;
	kmutex_t lock;
	kcondvar_t cv;
};

void
sleeper_main(void *arg)
{
	struct sleeper *s = (struct sleeper *)arg;
	const int error = (*s->call)(s);
	mutex_enter(&s->lock);
	s->error = error;
	s->done = true;
	cv_broadcast(&s->cv);
	mutex_exit(&s->lock);
	kthread_exit(0);
}

int
sleeper_receive(struct sleeper *s)
{
	return msgrcv1(curlwp, s->id, (char *)UTHR, s->n, s->want, 0, sizeof(int32_t), copyout,
	    &s->len);
}

int
sleeper_send(struct sleeper *s)
{
	return msgsnd1(curlwp, s->id, (const char *)UTHR, s->n, 0, sizeof(int32_t), copyin);
}

int
sleeper_semop(struct sleeper *s)
{
	memcpy(ukva(UTHR), s->ops, s->nops * sizeof(s->ops[0]));
	struct sys_semop_args a = {s->id, (uint32_t)UTHR, (uint32_t)s->nops};
	register_t rv[2] = {0, 0};
	return sys_semop(curlwp, &a, rv);
}

// Starts the call and comes back once it sleeps (or has ended).
void
sleeper_start(struct sleeper *s)
{
	s->done = false;
	s->error = -1;
	s->len = -1;
	s->l = nullptr;
	KT_ASSERT_EQ(kthread_create(PRI_KERNEL_RT + 18, KTHREAD_MPSAFE, nullptr, sleeper_main, s,
	    &s->l, "sleeper"), 0);
	for (int i = 0; i < 1000 && !s->done && s->l->l_stat != LSSLEEP; i++)
		yield();
	KT_ASSERT(s->done || s->l->l_stat == LSSLEEP);
}

// After a wake-up it should take: its result.
int
sleeper_end(struct sleeper *s)
{
	mutex_enter(&s->lock);
	while (!s->done)
		cv_wait(&s->cv, &s->lock);
	mutex_exit(&s->lock);
	return s->error;
}

// Whether it still sleeps after the scheduler had every chance to run it.
bool
sleeper_sleeps(struct sleeper *s)
{
	for (int i = 0; i < 20; i++)
		yield();
	return !s->done && s->l->l_stat == LSSLEEP;
}

void
sleeper_init(struct sleeper *s, int (*call)(struct sleeper *), int id)
{
	memset(s, 0, sizeof(*s));
	s->call = call;
	s->id = id;
	mutex_init(&s->lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&s->cv, "sleeper");
}

void
sleeper_fini(struct sleeper *s)
{
	cv_destroy(&s->cv);
	mutex_destroy(&s->lock);
}

} // namespace

// A receive without IPC_NOWAIT sleeps through messages of other types,
// takes its own when it comes, and ends in EIDRM when the queue goes.
KTEST(sysv_msg, a_sleeping_receive_waits_for_its_type_and_ends_on_removal)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	static struct sleeper s;
	sleeper_init(&s, sleeper_receive, q);
	s.want = 5;
	s.n = 16;
	memset(ukva(UTHR), 0xee, 64);
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	KT_EXPECT_EQ(msgsnd(q, 3, 2), 0);
	KT_EXPECT(sleeper_sleeps(&s));
	KT_EXPECT_EQ(msgstat(q).msg_qnum, 1u);
	KT_EXPECT_EQ(msgsnd(q, 5, 7), 0);
	KT_EXPECT_EQ(sleeper_end(&s), 0);
	KT_EXPECT_EQ(s.len, 7);
	int32_t type = 0;
	memcpy(&type, ukva(UTHR), sizeof(type));
	KT_EXPECT_EQ(type, 5);
	const uint8_t *t = (const uint8_t *)ukva(UTHR) + 4;
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(t[i], (uint8_t)('a' + i));
	KT_EXPECT_EQ(t[7], 0xee);
	struct msqid_ds ds = msgstat(q);
	KT_EXPECT_EQ(ds.msg_qnum, 1u);
	KT_EXPECT_EQ(ds._msg_cbytes, 2u);
	// A receive of any type takes the one left at once.
	s.want = 0;
	sleeper_start(&s);
	KT_EXPECT_EQ(sleeper_end(&s), 0);
	KT_EXPECT_EQ(s.len, 2);
	s.want = -9;
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(sleeper_end(&s), EIDRM);
	sleeper_fini(&s);
}

// A send that finds the queue full sleeps until a receive makes room for
// all of it, and ends in EIDRM when the queue goes; the headers and
// segments it held are free again after.
KTEST(sysv_msg, a_sleeping_send_waits_for_room_and_ends_on_removal)
{
	boot(0);
	const int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	const uint32_t qbytes = (uint32_t)msginfo.msgmnb;
	static struct sleeper s;
	sleeper_init(&s, sleeper_send, q);
	s.n = 3;
	uint8_t *p = (uint8_t *)ukva(UTHR);
	const int32_t type = 9;
	memcpy(p, &type, sizeof(type));
	memcpy(p + 4, "xyz", 3);
	KT_ASSERT_EQ(msgsnd(q, 1, qbytes - 2), 0);
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	// Room for one byte is not room for three.
	KT_EXPECT_EQ(msgsnd(q, 1, 0), EAGAIN);
	KT_EXPECT_EQ(msgrcv(q, qbytes, 0, 0), (int)(qbytes - 2));
	KT_EXPECT_EQ(sleeper_end(&s), 0);
	struct msqid_ds ds = msgstat(q);
	KT_EXPECT_EQ(ds.msg_qnum, 1u);
	KT_EXPECT_EQ(ds._msg_cbytes, 3u);
	int32_t got = 0;
	KT_EXPECT_EQ(msgrcv(q, 3, 0, 0, &got), 3);
	KT_EXPECT_EQ(got, 9);
	KT_EXPECT_EQ(memcmp(text(), "xyz", 3), 0);
	KT_ASSERT_EQ(msgsnd(q, 1, qbytes), 0);
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(sleeper_end(&s), EIDRM);
	sleeper_fini(&s);
	// Every header and segment back: a new queue takes msgtql messages.
	const int q2 = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	KT_ASSERT(q2 >= 0);
	int sent = 0;
	while (sent < msginfo.msgtql && msgsnd(q2, 1, 0) == 0)
		sent++;
	KT_EXPECT_EQ(sent, msginfo.msgtql);
	KT_EXPECT_EQ(msgctl1(curlwp, q2, IPC_RMID, nullptr), 0);
}

// An operation that cannot be done whole sleeps, counted as a waiter for
// a value or for zero on the semaphore that stopped it, with the earlier
// operations of its array undone meanwhile; it ends done once a change
// lets it, or in EIDRM when the set goes.
KTEST(sysv_sem, a_sleeping_operation_counts_as_a_waiter_until_it_can_go_on)
{
	boot(0);
	const int id = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
	KT_ASSERT(id >= 0);
	static struct sleeper s;
	sleeper_init(&s, sleeper_semop, id);
	register_t v = -1;
	auto counts = [&](int num, register_t *n, register_t *z) {
		KT_EXPECT_EQ(semctl(id, num, GETNCNT, 0, n), 0);
		KT_EXPECT_EQ(semctl(id, num, GETZCNT, 0, z), 0);
	};
	register_t n = -1, z = -1;
	// Down by two on a value of 0, then 1, then 2.
	s.ops[0] = {0, -2, 0};
	s.nops = 1;
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	counts(0, &n, &z);
	KT_EXPECT_EQ(n, 1);
	KT_EXPECT_EQ(z, 0);
	const struct sembuf up0 = {0, 1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &up0, 1), 0);
	KT_EXPECT(sleeper_sleeps(&s));
	KT_EXPECT_EQ(semctl(id, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(semop(id, &up0, 1), 0);
	KT_EXPECT_EQ(sleeper_end(&s), 0);
	KT_EXPECT_EQ(semctl(id, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 0);
	counts(0, &n, &z);
	KT_EXPECT_EQ(n, 0);
	// Waiting for zero on 1: a down to 0 lets it go.
	KT_EXPECT_EQ(semctl(id, 1, SETVAL, 1), 0);
	s.ops[0] = {1, 0, 0};
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	counts(1, &n, &z);
	KT_EXPECT_EQ(n, 0);
	KT_EXPECT_EQ(z, 1);
	const struct sembuf down1 = {1, -1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &down1, 1), 0);
	KT_EXPECT_EQ(sleeper_end(&s), 0);
	counts(1, &n, &z);
	KT_EXPECT_EQ(z, 0);
	// Up on 0 then down on 1 (at 0): the up is taken back while it sleeps.
	s.ops[0] = {0, 3, 0};
	s.ops[1] = {1, -1, 0};
	s.nops = 2;
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	KT_EXPECT_EQ(semctl(id, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 0);
	counts(1, &n, &z);
	KT_EXPECT_EQ(n, 1);
	const struct sembuf up1 = {1, 1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &up1, 1), 0);
	KT_EXPECT_EQ(sleeper_end(&s), 0);
	KT_EXPECT_EQ(semctl(id, 0, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 3);
	KT_EXPECT_EQ(semctl(id, 1, GETVAL, 0, &v), 0);
	KT_EXPECT_EQ(v, 0);
	// The set removed under a sleeper.
	s.ops[0] = {0, -5, 0};
	s.nops = 1;
	sleeper_start(&s);
	KT_EXPECT(sleeper_sleeps(&s));
	KT_EXPECT_EQ(semctl(id, 0, IPC_RMID), 0);
	KT_EXPECT_EQ(sleeper_end(&s), EIDRM);
	sleeper_fini(&s);
}

// IPC_SET: the owner or creator gives a new owner, group and the nine
// mode bits, the other bits and the creator stay; anyone else is refused.
KTEST(sysv_sem, the_set_call_takes_owner_group_and_nine_mode_bits)
{
	boot(1000);
	const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
	KT_ASSERT(id >= 0);
	struct semid_ds ds;
	memset(&ds, 0, sizeof(ds));
	boot(1001);
	KT_EXPECT_EQ(semctl(id, 0, IPC_STAT, (intptr_t)&ds), EACCES);
	ds.sem_perm.uid = 1001;
	KT_EXPECT_EQ(semctl(id, 0, IPC_SET, (intptr_t)&ds), EPERM);
	boot(1000);
	KT_ASSERT_EQ(semctl(id, 0, IPC_STAT, (intptr_t)&ds), 0);
	ds.sem_perm.uid = 1002;
	ds.sem_perm.gid = 200;
	ds.sem_perm.mode = 07645;
	ds.sem_perm.cuid = 7;
	KT_EXPECT_EQ(semctl(id, 0, IPC_SET, (intptr_t)&ds), 0);
	memset(&ds, 0, sizeof(ds));
	KT_ASSERT_EQ(semctl(id, 0, IPC_STAT, (intptr_t)&ds), 0);
	KT_EXPECT_EQ(ds.sem_perm.uid, 1002u);
	KT_EXPECT_EQ(ds.sem_perm.gid, 200u);
	KT_EXPECT_EQ(ds.sem_perm.cuid, 1000u);
	KT_EXPECT_EQ(ds.sem_perm.cgid, 100u);
	KT_EXPECT_EQ(ds.sem_perm.mode, 0645u);
	KT_EXPECT_EQ(ds.sem_nsems, 1);
	// Still the creator's: it may set again; the new owner also.
	KT_EXPECT_EQ(semctl(id, 0, IPC_SET, (intptr_t)&ds), 0);
	boot(1002);
	ds.sem_perm.mode = 0600;
	KT_EXPECT_EQ(semctl(id, 0, IPC_SET, (intptr_t)&ds), 0);
	boot(1003);
	KT_EXPECT_EQ(semctl(id, 0, IPC_STAT, (intptr_t)&ds), EACCES);
	KT_EXPECT_EQ(semctl(id, 0, IPC_SET, (intptr_t)&ds), EPERM);
	boot(0);
	KT_EXPECT_EQ(semctl(id, 0, IPC_RMID), 0);
	// A set removed is gone for both calls.
	KT_EXPECT_EQ(semctl(id, 0, IPC_STAT, (intptr_t)&ds), EINVAL);
}

namespace {

int
sysv_shmget(int key, uint32_t size, int flags)
{
	struct sys_shmget_args a = {key, size, flags};
	register_t rv[2] = {-1, 0};
	const int error = sys_shmget(curlwp, &a, rv);
	return error != 0 ? -error : (int)rv[0];
}

// The number of kern.ipc.<name>.
int
ipc_node(const char *name)
{
	static struct sysctlnode nodes[32];
	size_t len = sizeof(nodes);
	int q[3] = {CTL_KERN, KERN_SYSVIPC, CTL_QUERY};
	struct sysctlnode qnode;
	memset(&qnode, 0, sizeof(qnode));
	qnode.sysctl_flags = SYSCTL_VERSION;
	if (old_sysctl(q, 3, nodes, &len, &qnode, sizeof(qnode), nullptr) != 0)
		return -1;
	for (size_t i = 0; i < len / sizeof(nodes[0]); i++)
		if (strcmp(nodes[i].sysctl_name, name) == 0)
			return nodes[i].sysctl_num;
	return -1;
}

} // namespace

// kern.ipc.shmmax is a 64-bit byte count from one page to the largest
// whose pages fit a positive 32-bit count, rounded up to whole pages; the
// page total follows it, and shmget takes sizes up to it.
KTEST(sysv_shm, the_size_limit_node_rounds_to_pages_within_its_bounds)
{
	boot(0);
	const int num = ipc_node("shmmax");
	KT_ASSERT(num >= 0);
	int name[3] = {CTL_KERN, KERN_SYSVIPC, num};
	const uint64_t max0 = shminfo.shmmax;
	const int32_t all0 = shminfo.shmall;
	uint64_t v = 0;
	size_t vlen = sizeof(v);
	KT_EXPECT_EQ(old_sysctl(name, 3, &v, &vlen, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(vlen, sizeof(v));
	KT_EXPECT_EQ(v, max0);
	const uint64_t top = (uint64_t)INT32_MAX * PAGE_SIZE;
	struct {
		uint64_t give;
		int error;
		uint64_t max;
	} const cases[] = {
		{0, EINVAL, 0}, {PAGE_SIZE - 1, EINVAL, 0}, {PAGE_SIZE, 0, PAGE_SIZE},
		{PAGE_SIZE + 1, 0, 2 * PAGE_SIZE}, {3 * PAGE_SIZE - 1, 0, 3 * PAGE_SIZE},
		{top - 1, 0, top}, {top, 0, top}, {top + 1, EINVAL, 0},
	};
	for (const auto &c : cases) {
		shminfo.shmmax = max0;
		shminfo.shmall = all0;
		uint64_t nv = c.give;
		KT_EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &nv, sizeof(nv), nullptr), c.error);
		const uint64_t want = c.error != 0 ? max0 : c.max;
		KT_EXPECT_EQ(shminfo.shmmax, want);
		KT_EXPECT_EQ(shminfo.shmall, c.error != 0 ? all0 : (int32_t)(c.max / PAGE_SIZE));
	}
	uint64_t nv = 2 * PAGE_SIZE;
	KT_EXPECT_EQ(old_sysctl(name, 3, nullptr, nullptr, &nv, sizeof(nv), nullptr), 0);
	const int a = sysv_shmget(IPC_PRIVATE, 2 * PAGE_SIZE, IPC_CREAT | 0600);
	KT_EXPECT(a >= 0);
	KT_EXPECT_EQ(sysv_shmget(IPC_PRIVATE, 2 * PAGE_SIZE + 1, IPC_CREAT | 0600), -EINVAL);
	KT_EXPECT_EQ(shmctl1(curlwp, a, IPC_RMID, nullptr), 0);
	shminfo.shmmax = max0;
	shminfo.shmall = all0;
}

// The info node's records say what each object's calls made: the key,
// owner, creator and mode bits, its sequence, and the counts of each kind;
// the limits record is the facility's own, byte for byte.
KTEST(sysv_ipc, the_info_nodes_records_describe_each_object)
{
	boot(1000);
	const int q = msgget(0x7101, IPC_CREAT | 0640);
	KT_ASSERT(q >= 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 3), 0);
	KT_EXPECT_EQ(msgsnd(q, 2, 4), 0);
	const int s = semget(0x7102, 3, IPC_CREAT | 0604);
	KT_ASSERT(s >= 0);
	const int m = sysv_shmget(0x7103, 3 * PAGE_SIZE + 1, IPC_CREAT | 0620);
	KT_ASSERT(m >= 0);
	const pid_t pid = curproc->p_pid;
	static uint8_t buf[65536];
	struct {
		int which, id;
		int64_t key;
		uint32_t mode;
		size_t limits, rec;
		const void *info;
		int slots;
	} const kinds[] = {
		{KERN_SYSVIPC_MSG_INFO, q, 0x7101, 0640, sizeof(struct msginfo),
		    sizeof(struct msgid_ds_sysctl), &msginfo, msginfo.msgmni},
		{KERN_SYSVIPC_SEM_INFO, s, 0x7102, 0604, sizeof(struct seminfo),
		    sizeof(struct semid_ds_sysctl), &seminfo, seminfo.semmni},
		{KERN_SYSVIPC_SHM_INFO, m, 0x7103, 0620, sizeof(struct shminfo),
		    sizeof(struct shmid_ds_sysctl), &shminfo, shminfo.shmmni},
	};
	for (const auto &k : kinds) {
		int name[4] = {CTL_KERN, KERN_SYSVIPC, KERN_SYSVIPC_INFO, k.which};
		const size_t full = k.limits + (size_t)k.slots * k.rec;
		KT_ASSERT(full <= sizeof(buf));
		size_t len = 0;
		KT_EXPECT_EQ(old_sysctl(name, 4, nullptr, &len, nullptr, 0, nullptr), 0);
		KT_EXPECT_EQ(len, full);
		memset(buf, 0xee, sizeof(buf));
		len = sizeof(buf);
		KT_ASSERT_EQ(old_sysctl(name, 4, buf, &len, nullptr, 0, nullptr), 0);
		KT_EXPECT_EQ(len, full);
		KT_EXPECT_EQ(memcmp(buf, k.info, k.limits), 0);
		const uint8_t *r = buf + k.limits + (size_t)ipcid_slot(k.id) * k.rec;
		struct ipc_perm_sysctl perm;
		memcpy(&perm, r, sizeof(perm));
		KT_EXPECT_EQ(perm._key, k.key);
		KT_EXPECT_EQ(perm.uid, 1000u);
		KT_EXPECT_EQ(perm.cuid, 1000u);
		KT_EXPECT_EQ(perm.gid, 100u);
		KT_EXPECT_EQ(perm.cgid, 100u);
		KT_EXPECT_EQ(perm.mode & 0777, k.mode);
		KT_EXPECT_EQ(perm._seq, ipcid_seq(k.id));
		KT_EXPECT_EQ(perm._pad, 0);
		if (k.which == KERN_SYSVIPC_MSG_INFO) {
			struct msgid_ds_sysctl rec;
			memcpy(&rec, r, sizeof(rec));
			KT_EXPECT_EQ(rec.msg_qnum, 2u);
			KT_EXPECT_EQ(rec.msg_qbytes, (uint64_t)msginfo.msgmnb);
			KT_EXPECT_EQ(rec._msg_cbytes, 7u);
			KT_EXPECT_EQ(rec.msg_lspid, pid);
			KT_EXPECT_EQ(rec.msg_lrpid, 0);
		} else if (k.which == KERN_SYSVIPC_SEM_INFO) {
			struct semid_ds_sysctl rec;
			memcpy(&rec, r, sizeof(rec));
			KT_EXPECT_EQ(rec.sem_nsems, 3);
			KT_EXPECT_EQ(rec.sem_otime, 0);
		} else {
			struct shmid_ds_sysctl rec;
			memcpy(&rec, r, sizeof(rec));
			KT_EXPECT_EQ(rec.shm_segsz, (uint64_t)(3 * PAGE_SIZE + 1));
			KT_EXPECT_EQ(rec.shm_cpid, pid);
			KT_EXPECT_EQ(rec.shm_lpid, 0);
			KT_EXPECT_EQ(rec.shm_nattch, 0u);
			KT_EXPECT_EQ(rec.shm_atime, 0);
		}
	}
	boot(0);
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(semctl(s, 0, IPC_RMID), 0);
	KT_EXPECT_EQ(shmctl1(curlwp, m, IPC_RMID, nullptr), 0);
}

// Undo records: a process whose adjustments cancelled out keeps a record
// without entries, reclaimed for another when the table is full; with
// every record holding entries a call with SEM_UNDO finds no room and
// leaves the values as they were. At exit each adjustment is given back,
// a value that would go below zero stopping at zero.
KTEST(sysv_sem, empty_undo_records_are_reclaimed_and_exit_gives_back_down_to_zero)
{
	boot(0);
	const int mnu0 = seminfo.semmnu;
	KT_ASSERT_EQ(ipc_sysctl("semmnu", 2), 0);
	const int id = semget(IPC_PRIVATE, 2, IPC_CREAT | 0666);
	KT_ASSERT(id >= 0);
	register_t v = -1;
	auto val = [&](int num) {
		v = -1;
		KT_EXPECT_EQ(semctl(id, num, GETVAL, 0, &v), 0);
		return v;
	};
	// p1: up and down again; its record is left empty.
	const struct sembuf up0 = {0, 1, SEM_UNDO | IPC_NOWAIT}, down0 = {0, -1, SEM_UNDO | IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &up0, 1), 0);
	KT_EXPECT_EQ(semop(id, &down0, 1), 0);
	struct proc *p1 = curproc;
	// p2: 0 up by 2.
	boot(1000);
	const struct sembuf up0by2 = {0, 2, SEM_UNDO | IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &up0by2, 1), 0);
	struct proc *p2 = curproc;
	// p3 takes p1's record; p4 finds none.
	boot(1001);
	const struct sembuf up1 = {1, 1, SEM_UNDO | IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &up1, 1), 0);
	struct proc *p3 = curproc;
	boot(1002);
	const struct sembuf up1by3[2] = {{1, 3, SEM_UNDO | IPC_NOWAIT}, {0, 1, IPC_NOWAIT}};
	KT_EXPECT_EQ(semop(id, up1by3, 2), ENOSPC);
	struct proc *p4 = curproc;
	KT_EXPECT_EQ(val(0), 2);
	KT_EXPECT_EQ(val(1), 1);
	// Without undo the call goes: 0 down to 1, below p2's adjustment.
	const struct sembuf plain_down0 = {0, -1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &plain_down0, 1), 0);
	semexit(p1, nullptr);
	semexit(p2, nullptr);
	KT_EXPECT_EQ(val(0), 0);
	KT_EXPECT_EQ(val(1), 1);
	// p2's record is free again for p4.
	KT_EXPECT_EQ(semop(id, up1by3, 2), 0);
	KT_EXPECT_EQ(val(0), 1);
	KT_EXPECT_EQ(val(1), 4);
	semexit(p3, nullptr);
	KT_EXPECT_EQ(val(1), 3);
	semexit(p4, nullptr);
	KT_EXPECT_EQ(val(1), 0);
	KT_EXPECT_EQ(val(0), 1);
	boot(0);
	KT_EXPECT_EQ(semctl(id, 0, IPC_RMID), 0);
	KT_EXPECT_EQ(ipc_sysctl("semmnu", mnu0), 0);
}

// After a fork the two address spaces share one attachment record: a
// detach in one makes it a record of its own without that attachment and
// leaves the other's whole. An exit with attachments takes each back, and
// the last of a removed segment frees it.
KTEST(sysv_shm, a_detach_after_fork_and_an_exit_with_attachments)
{
	boot(0);
	constexpr vaddr_t X = 0x600000, Y = 0x700000;
	const int used0 = shm_slots_used();
	const int a = shm_get(IPC_PRIVATE, 2 * PAGE_SIZE, IPC_CREAT | 0600);
	const int b = shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600);
	KT_ASSERT(a >= 0 && b >= 0);
	KT_ASSERT_EQ(shm_at(a, X, 0), (long)X);
	KT_ASSERT_EQ(shm_at(b, Y, 0), (long)Y);
	struct vmspace *vm = curlwp->l_proc->p_vmspace;
	struct vmspace *child = uvm_env_vmspace();
	KT_ASSERT(child != nullptr);
	shmfork(vm, child);
	KT_EXPECT_EQ(shm_stat(a).shm_nattch, 2u);
	KT_EXPECT_EQ(shm_stat(b).shm_nattch, 2u);
	KT_EXPECT(child->vm_shm == vm->vm_shm);
	KT_EXPECT_EQ(shmdt(X), 0);
	KT_EXPECT(child->vm_shm != vm->vm_shm);
	KT_EXPECT_EQ(shm_stat(a).shm_nattch, 1u);
	KT_EXPECT_EQ(shm_stat(b).shm_nattch, 2u);
	KT_EXPECT_EQ(shmdt(X), EINVAL);
	// Removed, a is held by the child's attachment alone.
	KT_EXPECT_EQ(shmctl1(curlwp, a, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(shm_slots_used(), used0 + 2);
	shmexit(child);
	KT_EXPECT(child->vm_shm == nullptr);
	KT_EXPECT_EQ(shm_slots_used(), used0 + 1);
	KT_EXPECT_EQ(shm_stat(b).shm_nattch, 1u);
	shmexit(vm);
	KT_EXPECT(vm->vm_shm == nullptr);
	KT_EXPECT_EQ(shm_stat(b).shm_nattch, 0u);
	KT_EXPECT_EQ(shmdt(Y), EINVAL);
	// Its mapping went with it: Y attaches again.
	KT_EXPECT_EQ(shm_at(b, Y, 0), (long)Y);
	KT_EXPECT_EQ(shmdt(Y), 0);
	KT_EXPECT_EQ(shmctl1(curlwp, b, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(shm_slots_used(), used0);
	uvmspace_free(child);
}

// Every semaphore an operation array changed or waited on records the
// caller as its last process, the first of the array too; a semaphore the
// array left alone keeps its own; a refused call records nobody.
KTEST(sysv_sem, each_semaphore_of_an_array_records_its_caller)
{
	boot(0);
	const int id = semget(IPC_PRIVATE, 3, IPC_CREAT | 0666);
	KT_ASSERT(id >= 0);
	const pid_t first = curproc->p_pid;
	const struct sembuf up2 = {2, 1, IPC_NOWAIT};
	KT_EXPECT_EQ(semop(id, &up2, 1), 0);
	boot(1000);
	const pid_t second = curproc->p_pid;
	KT_ASSERT(first != second);
	const struct sembuf ops[2] = {{0, 2, IPC_NOWAIT}, {1, 0, IPC_NOWAIT}};
	KT_EXPECT_EQ(semop(id, ops, 2), 0);
	register_t v = -1;
	const pid_t want[3] = {second, second, first};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(semctl(id, i, GETPID, 0, &v), 0);
		KT_EXPECT_EQ(v, want[i]);
	}
	boot(1001);
	const struct sembuf refused[2] = {{2, -1, IPC_NOWAIT}, {0, -3, IPC_NOWAIT}};
	KT_EXPECT_EQ(semop(id, refused, 2), EAGAIN);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(semctl(id, i, GETPID, 0, &v), 0);
		KT_EXPECT_EQ(v, want[i]);
	}
	boot(0);
	KT_EXPECT_EQ(semctl(id, 0, IPC_RMID), 0);
}

// A key finds a live queue whatever its byte limit, down to 1, and no
// removed one; a queue of a 1-byte limit takes one byte, not two.
KTEST(sysv_msg, a_key_finds_live_queues_only_and_a_one_byte_limit_holds_a_byte)
{
	boot(0);
	const int q = msgget(0x7201, IPC_CREAT | 0600);
	KT_ASSERT(q >= 0);
	struct msqid_ds ds = msgstat(q);
	ds.msg_qbytes = 1;
	KT_ASSERT_EQ(msgctl1(curlwp, q, IPC_SET, &ds), 0);
	KT_EXPECT_EQ(msgstat(q).msg_qbytes, 1u);
	KT_EXPECT_EQ(msgget(0x7201, 0), q);
	KT_EXPECT_EQ(msgsnd(q, 1, 2), EINVAL);
	KT_EXPECT_EQ(msgsnd(q, 1, 1), 0);
	KT_EXPECT_EQ(msgsnd(q, 1, 1), EAGAIN);
	KT_EXPECT_EQ(msgrcv(q, 1, 0, 0), 1);
	KT_EXPECT_EQ(text()[0], 'a');
	KT_EXPECT_EQ(msgctl1(curlwp, q, IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(msgget(0x7201, 0), -ENOENT);
	const int again = msgget(0x7201, IPC_CREAT | 0600);
	KT_EXPECT(again >= 0 && again != q);
	KT_EXPECT_EQ(msgctl1(curlwp, again, IPC_RMID, nullptr), 0);
}

// Every slot of the segment table in use: one segment more finds no room,
// and one freed makes room for exactly one.
KTEST(sysv_shm, a_full_segment_table_refuses_one_more)
{
	boot(0);
	static int ids[256];
	const int used0 = shm_slots_used();
	const int free0 = shminfo.shmmni - used0;
	KT_ASSERT(free0 > 0 && free0 <= (int)__arraycount(ids));
	for (int i = 0; i < free0; i++) {
		ids[i] = shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600);
		KT_ASSERT(ids[i] >= 0);
	}
	KT_EXPECT_EQ(shm_slots_used(), shminfo.shmmni);
	KT_EXPECT_EQ(shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600), -ENOSPC);
	KT_EXPECT_EQ(shmctl1(curlwp, ids[free0 / 2], IPC_RMID, nullptr), 0);
	ids[free0 / 2] = shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600);
	KT_EXPECT(ids[free0 / 2] >= 0);
	KT_EXPECT_EQ(shm_get(IPC_PRIVATE, PAGE_SIZE, IPC_CREAT | 0600), -ENOSPC);
	for (int i = 0; i < free0; i++)
		KT_EXPECT_EQ(shmctl1(curlwp, ids[i], IPC_RMID, nullptr), 0);
	KT_EXPECT_EQ(shm_slots_used(), used0);
}
