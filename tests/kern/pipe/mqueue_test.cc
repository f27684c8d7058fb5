// Message queues through their system calls: the attributes a queue is
// made with at their bounds, names, modes and access, message sizes and
// priorities at their bounds and the order messages come out in, a full
// and an empty queue, notification, unlinking while open, and the module
// refusing to go while a queue is left.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/lwp.h"
#include "sys/device.h"
#include "sys/module.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/mqueue.h"
#include "sys/syscallargs.h"
#include "sys/timetc.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_allocfail.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

// Drives the message queue system calls from the user's side and checks results, kernel records
// and memory use. Each test starts with boot(), which initialises the module and maps the message
// buffers; the small helpers then copy arguments to fixed user addresses, make the call through
// usys and return its result, a negative errno on failure. Those addresses are shared, so one
// helper's record is overwritten by the next call that uses the same slot. A queue outlives its
// descriptors until it is unlinked, so a test that ends by finishing the module must first close
// and unlink what it made.
int	mqueue_modcmd(int, void *);
// The module's limits are globals that outlast a single call: a test that changes one puts it back
// before going on to steps that rely on the usual value.
extern u_int mq_open_max, mq_prio_max, mq_max_msgsize, mq_def_maxmsg, mq_max_maxmsg;

namespace {

// The user's attribute record: flags, most messages, largest message, held.
struct uattr {
	int32_t flags, maxmsg, msgsize, curmsgs;
};
// The record is copied byte for byte to and from user memory, so it has to stay four 32-bit words
// with no padding.
static_assert(sizeof(struct uattr) == 16);

// One slot per kind of record, spaced so that none overlaps another. The new and old attributes
// need separate slots because one sys_mq_setattr call reads the first and writes the second.
constexpr vaddr_t UATTR = UBUF + 0x100, UOATTR = UBUF + 0x180, UPRIO = UBUF + 0x200,
    UTS = UBUF + 0x240, USIG = UBUF + 0x280, UPOLL = UBUF + 0x300;
// The receive buffer starts exactly where the send buffer ends, 0x10000 bytes on, so boot() can
// map both as one range of 0x20000.
constexpr vaddr_t UMSG = 0x200000, URECV = 0x210000;	// 64 KiB each
// Passed wherever a call is expected to answer EFAULT, so nothing in these tests may map it.
constexpr vaddr_t BAD = 0x1000;
// The kernel's view of UMSG and URECV. Both are set by boot(), so send() and recv() cannot be used
// before it.
uint8_t *msgbuf, *recvbuf;

// The module's command, under the configuration lock as the loader runs it.
int
modcmd(int cmd)
{
	kernconfig_lock();
	int error = mqueue_modcmd(cmd, nullptr);
	kernconfig_unlock();
	return error;
}

// The environment comes up before the module is initialised and before user memory is mapped.
void
boot()
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(modcmd(MODULE_CMD_INIT), 0);
	msgbuf = (uint8_t *)tmpfs_env_user_range(UMSG, 0x20000);
	recvbuf = msgbuf + (URECV - UMSG);
}

// Gives the descriptor, or a negative errno. With no attributes the call gets address 0, which
// asks for the default sizes; otherwise the record goes through UATTR and replaces what was there.
long
mqopen(const char *name, int oflag, int mode = 0600, const struct uattr *attr = nullptr)
{
	if (attr != nullptr)
		memcpy(ukva(UATTR), attr, sizeof(*attr));
	return usys(sys_mq_open, sys_mq_open_args{ustr(name), oflag, (uint32_t)mode,
	    attr != nullptr ? (uint32_t)UATTR : 0});
}

long
mqclose(long mqd)
{
	return usys(sys_mq_close, sys_mq_close_args{(int32_t)mqd});
}

long
mqunlink(const char *name)
{
	return usys(sys_mq_unlink, sys_mq_unlink_args{ustr(name)});
}

struct uattr
getattr(long mqd)
{
	struct uattr a;
	// The pattern makes a field the call leaves unwritten read as 0x5a5a5a5a and not as a
	// believable zero.
	memset(&a, 0x5a, sizeof(a));
	memcpy(ukva(UATTR), &a, sizeof(a));
	KT_EXPECT_EQ(usys(sys_mq_getattr, sys_mq_getattr_args{(int32_t)mqd, (uint32_t)UATTR}), 0L);
	memcpy(&a, ukva(UATTR), sizeof(a));
	return a;
}

// Sends len bytes tagged with tag.
long
send(long mqd, size_t len, u_int prio, uint8_t tag = 0)
{
	// len must stay within the 64 KiB of the send buffer, or the fill runs on into the receive
	// buffer. The tests go up to 16384. The fill happens even for lengths the call is expected to
	// refuse.
	memset(msgbuf, tag, len);
	return usys(sys_mq_send, sys_mq_send_args{(int32_t)mqd, (uint32_t)UMSG, (uint32_t)len, prio});
}

// Receives into a buffer of len bytes: the length, its priority and tag.
long
recv(long mqd, size_t len, uint32_t *prio = nullptr, uint8_t *tag = nullptr)
{
	// Marks the start of the buffer so a test can see where a short message stopped: after 5
	// bytes, recvbuf[5] must still be 0xee. Only 16 bytes are marked, so that check is for small
	// messages.
	memset(recvbuf, 0xee, 16);
	*(uint32_t *)ukva(UPRIO) = 0xdeadbeef;
	long n = usys(sys_mq_receive, sys_mq_receive_args{(int32_t)mqd, (uint32_t)URECV,
	    (uint32_t)len, (uint32_t)UPRIO});
	// Read back whether or not the receive worked; if the call stored no priority, the caller sees
	// the 0xdeadbeef marker.
	if (prio != nullptr)
		*prio = *(uint32_t *)ukva(UPRIO);
	if (tag != nullptr)
		*tag = recvbuf[0];
	return n;
}

struct uattr
attr_of(int maxmsg, int msgsize)
{
	return {0, maxmsg, msgsize, 0};
}

// Polls one descriptor with a timeout of 0, so it returns at once; a queue with nothing ready
// gives 0.
int
poll_of(long mqd, int events)
{
	struct {
		int32_t fd;
		int16_t events, revents;
	} pfd = {(int32_t)mqd, (int16_t)events, 0};
	memcpy(ukva(UPOLL), &pfd, sizeof(pfd));
	KT_EXPECT(usys(sys_poll, sys_poll_args{(uint32_t)UPOLL, 1, 0}) >= 0);
	memcpy(&pfd, ukva(UPOLL), sizeof(pfd));
	return pfd.revents;
}

} // namespace

KTEST(mqueue, a_queue_is_made_only_with_attributes_in_their_bounds)
{
	boot();
	// The accepted ranges are 1 to 512 messages and 1 to 16384 bytes. The rows take both ends, one
	// step inside the top (511, 16383) and one step outside (0, 513, 16385), plus negative values.
	static const struct {
		int maxmsg, msgsize;
		long error;
	} cases[] = {
	    {1, 1, 0}, {512, 16384, 0}, {0, 10, EINVAL}, {-1, 10, EINVAL}, {513, 10, EINVAL},
	    {10, 0, EINVAL}, {10, -1, EINVAL}, {10, 16385, EINVAL}, {511, 16383, 0},
	};
	for (const auto &c : cases) {
		// Taken before the open, so a refused open, and equally one that is closed and unlinked,
		// must give back all the memory it took.
		const struct ktest_mem_out before = ktest_mem_out();
		const struct uattr a = attr_of(c.maxmsg, c.msgsize);
		const long mqd = mqopen("/q", O_CREAT | O_RDWR, 0600, &a);
		if (c.error != 0) {
			KT_EXPECT_EQ(mqd, -c.error);
			// Opening without O_CREAT shows that the refused creation left no name behind.
			KT_EXPECT_EQ(mqopen("/q", O_RDWR), -(long)ENOENT);
			KT_EXPECT_MEM_OUT(before);
			continue;
		}
		KT_ASSERT(mqd >= 0);
		const struct uattr got = getattr(mqd);
		KT_EXPECT_EQ(got.flags, O_CREAT | O_RDWR);
		KT_EXPECT_EQ(got.maxmsg, c.maxmsg);
		KT_EXPECT_EQ(got.msgsize, c.msgsize);
		KT_EXPECT_EQ(got.curmsgs, 0);
		KT_EXPECT_EQ(mqclose(mqd), 0L);
		// Closing alone does not remove the queue; the name keeps it until this, and only then can
		// the memory count match.
		KT_EXPECT_EQ(mqunlink("/q"), 0L);
		KT_EXPECT_MEM_OUT(before);
	}
	// No attributes: the defaults; held messages asked for are not taken.
	long mqd = mqopen("/d", O_CREAT | O_RDONLY | O_NONBLOCK);
	KT_ASSERT(mqd >= 0);
	struct uattr got = getattr(mqd);
	// O_RDONLY is zero, so no access bit shows among the flags.
	KT_EXPECT_EQ(got.flags, O_CREAT | O_NONBLOCK);
	KT_EXPECT_EQ(got.maxmsg, 32);
	// A 1024-byte block less the 20-byte message header.
	KT_EXPECT_EQ(got.msgsize, 1004);
	KT_EXPECT_EQ(mqclose(mqd), 0L);
	const struct uattr held = {0, 4, 8, 3};
	mqd = mqopen("/h", O_CREAT | O_WRONLY, 0600, &held);
	KT_ASSERT(mqd >= 0);
	KT_EXPECT_EQ(getattr(mqd).curmsgs, 0);
	KT_EXPECT_EQ(mqclose(mqd), 0L);
	// The module stays while a queue is left, and goes after.
	KT_EXPECT_EQ(modcmd(MODULE_CMD_FINI), EBUSY);
	KT_EXPECT_EQ(mqunlink("/d"), 0L);
	// One of the two queues is gone but "/h" remains, which is enough to keep the module.
	KT_EXPECT_EQ(modcmd(MODULE_CMD_FINI), EBUSY);
	KT_EXPECT_EQ(mqunlink("/h"), 0L);
	// A command the module does not handle is refused and changes nothing: the finish that follows
	// still succeeds.
	KT_EXPECT_EQ(modcmd(MODULE_CMD_STAT), ENOTTY);
	KT_EXPECT_EQ(modcmd(MODULE_CMD_FINI), 0);
}

KTEST(mqueue, names_modes_and_access_of_an_open)
{
	boot();
	char name[300];
	memset(name, 'n', sizeof(name));
	name[0] = '/';
	// Lengths count the leading slash. 254 characters is the longest name taken, 255 the first
	// refused, and a bare "/" is accepted.
	static const struct {
		size_t len;
		long error;
	} names[] = {{254, 0}, {255, ENAMETOOLONG}, {299, ENAMETOOLONG}, {1, 0}};
	for (const auto &n : names) {
		name[n.len] = '\0';
		const long mqd = mqopen(name, O_CREAT | O_EXCL | O_RDWR);
		KT_EXPECT_EQ(mqd < 0 ? -mqd : 0L, n.error);
		if (mqd >= 0)
			KT_EXPECT_EQ(mqclose(mqd), 0L);
		// Unlink takes the same names.
		KT_EXPECT_EQ(mqunlink(name), -n.error);
		// Takes the terminator out again, or the next, longer name would still end here: without
		// it the 255 case would be tried with 254 characters.
		name[n.len] = 'n';
	}
	KT_EXPECT_EQ(mqopen("", O_CREAT | O_RDWR), -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys_mq_open, sys_mq_open_args{(uint32_t)BAD, O_CREAT, 0600, 0}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys_mq_open, sys_mq_open_args{ustr("/f"), O_CREAT, 0600, (uint32_t)BAD}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys_mq_unlink, sys_mq_unlink_args{(uint32_t)BAD}), -(long)EFAULT);
	KT_EXPECT_EQ(mqopen("/none", O_RDWR), -(long)ENOENT);
	KT_EXPECT_EQ(mqunlink("/none"), -(long)ENOENT);
	// Open again, exclusively, and the descriptor's access.
	const long a = mqopen("/m", O_CREAT | O_EXCL | O_RDWR | O_NONBLOCK, 0640);
	KT_ASSERT(a >= 0);
	KT_EXPECT_EQ(mqopen("/m", O_CREAT | O_EXCL | O_RDWR), -(long)EEXIST);
	// The order of the rows matters, since all of them use the queue that a keeps open. The
	// read-only row finds it empty and gets EAGAIN although its own open did not ask for
	// O_NONBLOCK: that flag belongs to the queue. The write-only row leaves one message behind,
	// and each later row adds one and takes one, receiving 1 byte.
	static const struct {
		int oflag, fflag;
		long recv;
	} acc[] = {{O_RDONLY, FREAD, -(long)EAGAIN}, {O_WRONLY, FWRITE, -(long)EBADF},
	    {O_RDWR, FREAD | FWRITE, 1}, {O_CREAT | O_RDWR, FREAD | FWRITE, 1}};
	for (const auto &c : acc) {
		const long d = mqopen("/m", c.oflag);
		KT_ASSERT(d >= 0);
		struct file *fp = fd_getfile((unsigned)d);
		KT_ASSERT(fp != nullptr);
		KT_EXPECT_EQ(fp->f_flag, c.fflag);
		KT_EXPECT_EQ(fp->f_type, DTYPE_MQUEUE);
		struct stat st;
		KT_EXPECT_EQ(fp->f_ops->fo_stat(fp, &st), 0);
		KT_EXPECT_EQ(st.st_mode & 07777, (mode_t)0640);
		// Gives back the reference fd_getfile took, which must not be held when the descriptor is
		// closed below.
		fd_putfile((unsigned)d);
		// What the descriptor may not do.
		KT_EXPECT_EQ(send(d, 1, 0), (c.fflag & FWRITE) != 0 ? 0L : -(long)EBADF);
		KT_EXPECT_EQ(recv(d, 1004), c.recv);
		KT_EXPECT_EQ(mqclose(d), 0L);
	}
	// Every open counts for the process, and the limit holds at its value.
	const u_int open0 = curproc->p_mqueue_cnt;
	// Only a is still open; the loop closed each descriptor it made.
	KT_EXPECT_EQ(open0, 1u);
	const u_int saved = mq_open_max;
	// a and b fill a limit of 2, so a third open fails, whether it names an existing queue or
	// would create one.
	mq_open_max = 2;
	const long b = mqopen("/m", O_RDWR);
	KT_EXPECT(b >= 0);
	KT_EXPECT_EQ(curproc->p_mqueue_cnt, 2u);
	KT_EXPECT_EQ(mqopen("/m", O_RDWR), -(long)EMFILE);
	KT_EXPECT_EQ(mqopen("/new", O_CREAT | O_RDWR), -(long)EMFILE);
	KT_EXPECT_EQ(mqclose(b), 0L);
	KT_EXPECT_EQ(curproc->p_mqueue_cnt, 1u);
	// Needed before the later steps, where a, u and again are open together, one more than the
	// lowered limit allows.
	mq_open_max = saved;
	// Another user: the mode's group and other bits, and no unlink.
	tmpfs_env_become(1000, 0);
	// User 1000 comes in with group 0, so the group digit of 0640 applies: reading is allowed, and
	// both kinds of open that include writing are refused.
	static const struct {
		int oflag;
		long error;
	} other[] = {{O_RDONLY, 0}, {O_WRONLY, EACCES}, {O_RDWR, EACCES}};
	for (const auto &c : other) {
		const long d = mqopen("/m", c.oflag);
		KT_EXPECT_EQ(d < 0 ? -d : 0L, c.error);
		if (d >= 0)
			KT_EXPECT_EQ(mqclose(d), 0L);
	}
	// Neither the owner nor the group matches now, so the last digit, 0, refuses even reading.
	tmpfs_env_become(1001, 1001);
	KT_EXPECT_EQ(mqopen("/m", O_RDONLY), -(long)EACCES);
	KT_EXPECT_EQ(mqunlink("/m"), -(long)EACCES);
	// A queue the user makes has the user's ids; its mode loses the mask.
	curproc->p_cwdi->cwdi_cmask = 022;
	const long u = mqopen("/u", O_CREAT | O_RDWR, 0666 | 01000 | 04000);
	KT_ASSERT(u >= 0);
	struct file *fp = fd_getfile((unsigned)u);
	struct stat st;
	KT_EXPECT_EQ(fp->f_ops->fo_stat(fp, &st), 0);
	// Asked for 05666: the mask 022 leaves 05644, and the 01000 bit is dropped while 04000 is
	// kept, giving 04644.
	KT_EXPECT_EQ(st.st_mode, (mode_t)04644);
	KT_EXPECT_EQ(st.st_uid, 1001u);
	fd_putfile((unsigned)u);
	// Its owner opens it again by the owner's bits.
	const long again = mqopen("/u", O_RDWR);
	KT_EXPECT(again >= 0);
	if (again >= 0)
		KT_EXPECT_EQ(mqclose(again), 0L);
	KT_EXPECT_EQ(mqunlink("/u"), 0L);
}

KTEST(mqueue, a_new_queue_has_its_making_for_its_times_and_nothing_else_in_its_stat)
{
	boot();
	struct timespec ts;
	memset(&ts, 0, sizeof(ts));
	ts.tv_sec = 1000000000;
	// The clock is set before the queue is made, because all four times are expected to be that of
	// its making.
	tc_setclock(&ts);
	const long d = mqopen("/t", O_CREAT | O_RDWR, 0600);
	KT_ASSERT(d >= 0);
	struct file *fp = fd_getfile((unsigned)d);
	KT_ASSERT(fp != nullptr);
	struct stat st;
	// Filled with a pattern so that the zeros checked below must have been written by the stat
	// call.
	memset(&st, 0xa5, sizeof(st));
	KT_EXPECT_EQ(fp->f_ops->fo_stat(fp, &st), 0);
	fd_putfile((unsigned)d);
	KT_EXPECT_EQ(st.st_atimespec.tv_sec, ts.tv_sec);
	KT_EXPECT_EQ(st.st_mtimespec.tv_sec, ts.tv_sec);
	KT_EXPECT_EQ(st.st_ctimespec.tv_sec, ts.tv_sec);
	KT_EXPECT_EQ(st.st_birthtimespec.tv_sec, ts.tv_sec);
	// What a queue has no use for reads as zero.
	KT_EXPECT_EQ(st.st_dev, 0u);
	KT_EXPECT_EQ(st.st_ino, 0u);
	KT_EXPECT_EQ(st.st_nlink, 0u);
	KT_EXPECT_EQ(st.st_rdev, 0u);
	KT_EXPECT_EQ(st.st_size, 0);
	KT_EXPECT_EQ(st.st_blocks, 0);
	KT_EXPECT_EQ(st.st_blksize, 0u);
	KT_EXPECT_EQ(st.st_flags, 0u);
	KT_EXPECT_EQ(st.st_gen, 0u);
	KT_EXPECT_EQ(mqclose(d), 0L);
	KT_EXPECT_EQ(mqunlink("/t"), 0L);
}

KTEST(mqueue, message_sizes_and_priorities_at_their_bounds)
{
	boot();
	const struct uattr a = attr_of(8, 10);
	const long q = mqopen("/s", O_CREAT | O_RDWR | O_NONBLOCK, 0600, &a);
	KT_ASSERT(q >= 0);
	// The queue takes 1 to 10 bytes and priorities 0 to 31, so 0 and 11 bytes fail on size and 32
	// fails on priority. 0xffffffff catches a comparison made on a signed number.
	static const struct {
		size_t len;
		u_int prio;
		long error;
	} sends[] = {
	    {0, 0, EMSGSIZE}, {1, 0, 0}, {10, 0, 0}, {11, 0, EMSGSIZE}, {5, 31, 0},
	    {5, 32, EINVAL}, {5, 0xffffffffu, EINVAL},
	};
	for (const auto &s : sends) {
		KT_EXPECT_EQ(send(q, s.len, s.prio, 7), -s.error);
		// A refused send queues nothing, so there is no message to take out and the next row again
		// starts with an empty queue.
		if (s.error != 0)
			continue;
		uint32_t prio = 0;
		uint8_t tag = 0;
		KT_EXPECT_EQ(recv(q, 10, &prio, &tag), (long)s.len);
		KT_EXPECT_EQ(prio, s.prio);
		KT_EXPECT_EQ(tag, 7);
		// The byte just past the message must keep the marker recv() put there, so no more than
		// the message was copied.
		KT_EXPECT_EQ(recvbuf[s.len], 0xee);
	}
	// The receiver's buffer must hold the largest message.
	KT_ASSERT_EQ(send(q, 3, 0), 0L);
	// The buffer is measured against the queue's largest message, 10, and not the 3 bytes waiting.
	// The message is not lost: it is still counted and the next receive gets it.
	KT_EXPECT_EQ(recv(q, 9), -(long)EMSGSIZE);
	KT_EXPECT_EQ(getattr(q).curmsgs, 1);
	KT_EXPECT_EQ(recv(q, 10), 3L);
	KT_EXPECT_EQ(recv(q, 10), -(long)EAGAIN);
	KT_EXPECT_EQ(usys(sys_mq_send, sys_mq_send_args{(int32_t)q, (uint32_t)BAD, 3, 0}),
	             -(long)EFAULT);
	// Size and priority were fine, so the failed send got as far as copying the data; it must not
	// leave a half-made message in the queue.
	KT_EXPECT_EQ(getattr(q).curmsgs, 0);
	KT_EXPECT_EQ(mqclose(q), 0L);
	// The largest message the system takes counts its header too, and a
	// large one lives apart from the small ones.
	const struct uattr big = attr_of(4, 16384);
	const long b = mqopen("/b", O_CREAT | O_RDWR | O_NONBLOCK, 0600, &big);
	KT_ASSERT(b >= 0);
	// Taken after the queue is made, so the comparison covers only what the messages allocate.
	const struct ktest_mem_out before = ktest_mem_out();
	// The 20-byte header counts towards both bounds: 16364 + 20 = 16384 is the most that is taken,
	// even though the queue was made for 16384, and 1004 + 20 = 1024 is the last small message,
	// with 1005 the first large one.
	static const struct {
		size_t len;
		long error;
	} sizes[] = {{16364, 0}, {16365, EMSGSIZE}, {1004, 0}, {1005, 0}, {16384, EMSGSIZE}};
	for (const auto &s : sizes) {
		KT_EXPECT_EQ(send(b, s.len, 1, 9), -s.error);
		if (s.error != 0)
			continue;
		uint8_t tag = 0;
		KT_EXPECT_EQ(recv(b, 16384, nullptr, &tag), (long)s.len);
		KT_EXPECT_EQ(tag, 9);
		KT_EXPECT_EQ(recvbuf[s.len - 1], 9);
	}
	KT_EXPECT_MEM_OUT(before);
	// Large messages left in a queue go with it.
	KT_ASSERT_EQ(send(b, 5000, 1), 0L);
	KT_ASSERT_EQ(send(b, 10, 1), 0L);
	// Removes the name while b is open. The descriptor goes on working, as the next send shows,
	// but the queue can no longer be opened by name.
	KT_EXPECT_EQ(mqunlink("/b"), 0L);
	KT_EXPECT_EQ(send(b, 10, 2), 0L);
	KT_EXPECT_EQ(mqopen("/b", O_RDWR), -(long)ENOENT);
	// The last close of an unlinked queue frees it with its three messages, two small and one
	// large. If it stayed, the finish at the end would answer EBUSY.
	KT_EXPECT_EQ(mqclose(b), 0L);
	KT_EXPECT_EQ(mqunlink("/s"), 0L);
	KT_EXPECT_EQ(modcmd(MODULE_CMD_FINI), 0);
}

KTEST(mqueue, messages_leave_by_priority_then_in_arrival_order)
{
	boot();
	const struct uattr a = attr_of(16, 4);
	const long q = mqopen("/p", O_CREAT | O_RDWR | O_NONBLOCK, 0600, &a);
	KT_ASSERT(q >= 0);
	// Priorities past the queues of their own (with a higher limit) sort
	// into one list ahead of them.
	mq_prio_max = 64;
	// Each message carries its place in this list as its tag: 63 is sent twelfth and gets tag 11,
	// and the two 40s get 5 and 9.
	static const u_int sent[] = {5, 1, 31, 5, 0, 40, 1, 33, 31, 40, 0, 63, 2};
	uint8_t tag = 0;
	for (u_int prio : sent)
		KT_ASSERT_EQ(send(q, 1, prio, tag++), 0L);
	KT_EXPECT_EQ(getattr(q).curmsgs, (int)(sizeof(sent) / sizeof(sent[0])));
	// Priorities above 31 come first, sorted among themselves, then the rest from 31 down. Equal
	// priorities keep their order of sending, so tag 2 leaves before tag 8 at priority 31.
	static const struct {
		u_int prio;
		uint8_t tag;
	} want[] = {{63, 11}, {40, 5}, {40, 9}, {33, 7}, {31, 2}, {31, 8}, {5, 0}, {5, 3}, {2, 12},
	    {1, 1}, {1, 6}, {0, 4}, {0, 10}};
	for (const auto &w : want) {
		uint32_t prio = 0;
		uint8_t got = 0xff;
		KT_EXPECT_EQ(recv(q, 4, &prio, &got), 1L);
		KT_EXPECT_EQ(prio, w.prio);
		KT_EXPECT_EQ(got, w.tag);
	}
	KT_EXPECT_EQ(recv(q, 4), -(long)EAGAIN);
	// Set back only once the queue is empty of the higher priorities.
	mq_prio_max = 32;
	// Again after the queues emptied: the priority map was cleared.
	KT_ASSERT_EQ(send(q, 1, 3, 1), 0L);
	KT_ASSERT_EQ(send(q, 1, 4, 2), 0L);
	// The lower priority was sent first, so arrival order alone would give 3 before 4.
	uint32_t prio = 0;
	KT_EXPECT_EQ(recv(q, 4, &prio), 1L);
	KT_EXPECT_EQ(prio, 4u);
	KT_EXPECT_EQ(recv(q, 4, &prio), 1L);
	KT_EXPECT_EQ(prio, 3u);
	KT_EXPECT_EQ(mqclose(q), 0L);
	KT_EXPECT_EQ(mqunlink("/p"), 0L);
}

KTEST(mqueue, a_full_queue_an_empty_one_and_their_times)
{
	boot();
	const struct uattr a = attr_of(3, 8);
	const long q = mqopen("/f", O_CREAT | O_RDWR | O_NONBLOCK, 0600, &a);
	KT_ASSERT(q >= 0);
	// An empty queue can be written but not read; once full, below, it is the other way round.
	KT_EXPECT_EQ(poll_of(q, POLLIN | POLLOUT), POLLOUT);
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(send(q, 1, 0), 0L);
	KT_EXPECT_EQ(send(q, 1, 0), -(long)EAGAIN);
	KT_EXPECT_EQ(getattr(q).curmsgs, 3);
	KT_EXPECT_EQ(poll_of(q, POLLIN | POLLOUT), POLLIN);
	KT_EXPECT_EQ(poll_of(q, POLLRDNORM | POLLWRNORM), POLLRDNORM);
	// Blocking now: a time already past, or a malformed one.
	const struct uattr blocking = {0, 0, 0, 0};
	memcpy(ukva(UATTR), &blocking, sizeof(blocking));
	// Clears O_NONBLOCK through zero flags and has the earlier attributes stored at UOATTR.
	KT_ASSERT_EQ(usys(sys_mq_setattr, sys_mq_setattr_args{(int32_t)q, (uint32_t)UATTR,
	    (uint32_t)UOATTR}), 0L);
	struct uattr old;
	memcpy(&old, ukva(UOATTR), sizeof(old));
	KT_EXPECT_EQ(old.flags, O_CREAT | O_RDWR | O_NONBLOCK);
	KT_EXPECT_EQ(old.curmsgs, 3);
	// Only the non-blocking bit went, although the record's flags were all zero.
	KT_EXPECT_EQ(getattr(q).flags, O_CREAT | O_RDWR);
	// The time is an absolute one, so 0 and -5 are long past and the call gives up at once.
	// 1000000000 nanoseconds is one more than a valid value can be. A valid time in the future
	// would make these calls really wait.
	static const struct {
		int32_t sec, nsec;
		long error;
	} times[] = {{0, 0, ETIMEDOUT}, {-5, 0, ETIMEDOUT}, {0, 1000000000, EINVAL},
	    {0, -1, EINVAL}};
	for (const auto &t : times) {
		// The user's time: 64-bit seconds, 32-bit nanoseconds, a pad word.
		const int32_t ts[4] = {t.sec, t.sec < 0 ? -1 : 0, t.nsec, 0};
		memcpy(ukva(UTS), ts, sizeof(ts));
		KT_EXPECT_EQ(usys(sys___mq_timedsend50, sys___mq_timedsend50_args{(int32_t)q,
		    (uint32_t)UMSG, 1, 0, (uint32_t)UTS}), -t.error);
	}
	KT_EXPECT_EQ(usys(sys___mq_timedsend50, sys___mq_timedsend50_args{(int32_t)q,
	    (uint32_t)UMSG, 1, 0, (uint32_t)BAD}), -(long)EFAULT);
	// None of the timed sends that failed added a message.
	KT_EXPECT_EQ(getattr(q).curmsgs, 3);
	// Address 0 for the time means no limit, and for the priority that it is not wanted. The queue
	// now blocks, so exactly the three messages it holds are taken; a fourth receive would wait
	// for good.
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(usys(sys___mq_timedreceive50, sys___mq_timedreceive50_args{(int32_t)q,
		    (uint32_t)URECV, 8, 0, 0}), 1L);
	KT_EXPECT_EQ(poll_of(q, POLLIN | POLLOUT), POLLOUT);
	// The queue is empty now, so it is the receive that would have to wait, and the same times
	// give the same errors.
	for (const auto &t : times) {
		// The seconds go in as two words, low one first, so a negative value needs its sign
		// carried into the second: -5 becomes -5, -1.
		const int32_t ts[4] = {t.sec, t.sec < 0 ? -1 : 0, t.nsec, 0};
		memcpy(ukva(UTS), ts, sizeof(ts));
		KT_EXPECT_EQ(usys(sys___mq_timedreceive50, sys___mq_timedreceive50_args{(int32_t)q,
		    (uint32_t)URECV, 8, 0, (uint32_t)UTS}), -t.error);
	}
	KT_EXPECT_EQ(usys(sys___mq_timedreceive50, sys___mq_timedreceive50_args{(int32_t)q,
	    (uint32_t)URECV, 8, 0, (uint32_t)BAD}), -(long)EFAULT);
	// With room, a time is not looked at.
	const int32_t past[4] = {0, 0, 0, 0};
	memcpy(ukva(UTS), past, sizeof(past));
	KT_EXPECT_EQ(usys(sys___mq_timedsend50, sys___mq_timedsend50_args{(int32_t)q,
	    (uint32_t)UMSG, 2, 6, (uint32_t)UTS}), 0L);
	*(uint32_t *)ukva(UPRIO) = 0;
	KT_EXPECT_EQ(usys(sys___mq_timedreceive50, sys___mq_timedreceive50_args{(int32_t)q,
	    (uint32_t)URECV, 8, (uint32_t)UPRIO, (uint32_t)UTS}), 2L);
	KT_EXPECT_EQ(*(uint32_t *)ukva(UPRIO), 6u);
	// Only the non-blocking flag can be set.
	const struct uattr set = {O_NONBLOCK | O_APPEND, 99, 99, 99};
	memcpy(ukva(UATTR), &set, sizeof(set));
	KT_EXPECT_EQ(usys(sys_mq_setattr, sys_mq_setattr_args{(int32_t)q, (uint32_t)UATTR, 0}), 0L);
	const struct uattr now = getattr(q);
	KT_EXPECT_EQ(now.flags, O_CREAT | O_RDWR | O_NONBLOCK);
	// The record asked for 99 here and in the message size, and neither was taken.
	KT_EXPECT_EQ(now.maxmsg, 3);
	KT_EXPECT_EQ(now.msgsize, 8);
	// Either end alone may read and set them.
	static const int ends[] = {O_RDONLY, O_WRONLY};
	for (int oflag : ends) {
		const long d = mqopen("/f", oflag);
		KT_ASSERT(d >= 0);
		// Copied again on each round because getattr() reuses the same slot and overwrites the
		// record.
		memcpy(ukva(UATTR), &set, sizeof(set));
		KT_EXPECT_EQ(usys(sys_mq_setattr, sys_mq_setattr_args{(int32_t)d, (uint32_t)UATTR, 0}),
		             0L);
		KT_EXPECT_EQ(getattr(d).maxmsg, 3);
		KT_EXPECT_EQ(mqclose(d), 0L);
	}
	KT_EXPECT_EQ(usys(sys_mq_setattr, sys_mq_setattr_args{(int32_t)q, (uint32_t)BAD, 0}),
	             -(long)EFAULT);
	KT_EXPECT_EQ(usys(sys_mq_getattr, sys_mq_getattr_args{(int32_t)q, (uint32_t)BAD}),
	             -(long)EFAULT);
	// Not a queue.
	KT_EXPECT_EQ(usys(sys_mq_getattr, sys_mq_getattr_args{77, (uint32_t)UATTR}), -(long)EBADF);
	register_t rv[2] = {-1, 0};
	KT_ASSERT_EQ(sys_kqueue(curlwp, nullptr, rv), 0);
	const int fd = (int)rv[0];
	// This descriptor is open but is a kqueue, so the error comes from the kind of file and not
	// from a missing one.
	KT_EXPECT_EQ(usys(sys_mq_getattr, sys_mq_getattr_args{fd, (uint32_t)UATTR}), -(long)EBADF);
	KT_EXPECT_EQ(send(fd, 1, 0), -(long)EBADF);
	KT_EXPECT_EQ(mqclose(q), 0L);
	KT_EXPECT_EQ(mqunlink("/f"), 0L);
}

KTEST(mqueue, one_registration_for_a_signal_when_a_message_arrives)
{
	boot();
	const struct uattr a = attr_of(4, 4);
	const long q = mqopen("/n", O_CREAT | O_RDWR | O_NONBLOCK, 0600, &a);
	KT_ASSERT(q >= 0);
	// Builds the five-word user record of how to notify and which signal; how is 1 for a signal
	// and 0 for none.
	auto notify = [&](int how, int signo) {
		const int32_t sig[5] = {how, signo, 0, 0, 0};
		memcpy(ukva(USIG), sig, sizeof(sig));
		return usys(sys_mq_notify, sys_mq_notify_args{(int32_t)q, (uint32_t)USIG});
	};
	// Signals 1 to 63 are accepted; 0, 64 and -1 lie just outside or below.
	static const struct {
		int signo;
		long error;
	} signos[] = {{0, EINVAL}, {64, EINVAL}, {-1, EINVAL}, {63, 0}, {1, 0}};
	for (const auto &s : signos) {
		KT_EXPECT_EQ(notify(1, s.signo), -s.error);
		if (s.error == 0) {
			// A queue holds one registration at a time, even from the same process. The null
			// record that follows removes it, so the next row starts with none.
			KT_EXPECT_EQ(notify(1, s.signo), -(long)EBUSY);
			KT_EXPECT_EQ(usys(sys_mq_notify, sys_mq_notify_args{(int32_t)q, 0}), 0L);
		}
	}
	// Without a signal any number is taken.
	KT_EXPECT_EQ(notify(0, 0), 0L);
	KT_EXPECT_EQ(usys(sys_mq_notify, sys_mq_notify_args{(int32_t)q, 0}), 0L);
	KT_EXPECT_EQ(usys(sys_mq_notify, sys_mq_notify_args{(int32_t)q, (uint32_t)BAD}),
	             -(long)EFAULT);
	// A message to an empty queue uses the registration up; one to a
	// queue that holds some does not.
	KT_ASSERT_EQ(send(q, 1, 0), 0L);
	// One message is already waiting, so the send after this does not find an empty queue and the
	// registration stays, which the EBUSY shows.
	KT_EXPECT_EQ(notify(1, SIGUSR1), 0L);
	KT_ASSERT_EQ(send(q, 1, 0), 0L);
	KT_EXPECT_EQ(notify(1, SIGUSR1), -(long)EBUSY);
	KT_EXPECT_EQ(recv(q, 4), 1L);
	KT_EXPECT_EQ(recv(q, 4), 1L);
	KT_ASSERT_EQ(send(q, 1, 0), 0L);
	// Succeeds only because the send just before, to the emptied queue, used up the SIGUSR1
	// registration.
	KT_EXPECT_EQ(notify(1, SIGUSR2), 0L);
	KT_EXPECT_EQ(mqclose(q), 0L);
	KT_EXPECT_EQ(mqunlink("/n"), 0L);
}

namespace {

char listing[2048];
// Length of the text so far, without its terminator; it must be zeroed before each new listing.
size_t listed;

// Takes printf-style pieces from the listing and appends each one to the text.
void
collect(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(listing + listed, sizeof(listing) - listed, fmt, ap);
	va_end(ap);
	// vsnprintf returns the length it wanted, which may exceed the room left. With 2000 held and
	// 100 more wanted, the sum 2100 is cut to 2047, so the next call still has one byte for the
	// terminator and the size passed cannot wrap.
	if (n > 0)
		listed = MIN(listed + (size_t)n, sizeof(listing) - 1);
}

} // namespace

KTEST(mqueue, the_debuggers_listing_shows_each_queue_with_its_counts)
{
	boot();
	const struct uattr a = attr_of(5, 64);
	const long q1 = mqopen("/one", O_CREAT | O_RDWR | O_NONBLOCK, 0640, &a);
	const long q2 = mqopen("/two", O_CREAT | O_RDWR, 0600);
	KT_ASSERT(q1 >= 0 && q2 >= 0);
	KT_ASSERT_EQ(send(q1, 3, 1), 0L);
	KT_ASSERT_EQ(send(q1, 4, 2), 0L);
	// A second open of the same queue, which the listing must show as a reference count of 2 while
	// the flags stay those the queue was made with.
	const long again = mqopen("/one", O_RDONLY);
	KT_ASSERT(again >= 0);
	// The listing prints the queue's own address, which is the file's data pointer. The file
	// reference can be dropped at once because the descriptor stays open and keeps the queue in
	// place.
	void *m1 = fd_getfile((unsigned)q1)->f_data;
	fd_putfile((unsigned)q1);
	void *m2 = fd_getfile((unsigned)q2)->f_data;
	fd_putfile((unsigned)q2);
	listed = 0;
	mqueue_print_list(collect);
	// The newest queue first; the second has its default sizes.
	char want[2048];
	int n = snprintf(want, sizeof(want), "Global list of the message queues:\n"
	    "%20s %10s %8s %8s %3s %4s %4s %4s\n", "Name", "Ptr", "Mode", "Flags", "Ref", "MaxMsg",
	    "MsgSze", "CurMsg");
	// n carries the offset, so each line is written where the previous one ended. Mode and flags
	// are printed in hexadecimal: 0600 appears as 180.
	n += snprintf(want + n, sizeof(want) - (size_t)n, "%20s %10p %8x %8x %3u %6lu %6lu %6lu\n",
	    "/two", m2, 0600u, (u_int)(O_CREAT | O_RDWR), 1u, (u_long)mq_def_maxmsg,
	    1004ul, 0ul);	// a kilobyte less the message header
	snprintf(want + n, sizeof(want) - (size_t)n, "%20s %10p %8x %8x %3u %6lu %6lu %6lu\n", "/one",
	    m1, 0640u, (u_int)(O_CREAT | O_RDWR | O_NONBLOCK), 2u, 5ul, 64ul, 2ul);
	KT_EXPECT_STREQ(listing, want);
}
