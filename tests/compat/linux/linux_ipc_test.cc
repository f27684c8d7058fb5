// The Linux IPC records' conversions: the layout table's cases (16-bit ids
// zero-extended, times sign-extended inward, counts cut to 16 bits
// outward, reserved words and pointers zero), and a bounded fuzz of random
// records and command words through every conversion.

#include "sys/types.h"
#include "sys/systm.h"
#include "compat/linux/common/linux_ipc.h"
#include "tests/runner/ktest.h"

KTEST(linux_ipc, old_permission_and_times_widen_and_narrow)
{
	struct linux_shmid_ds ls;
	memset(&ls, 0, sizeof(ls));
	ls.l_shm_perm.l_key = -5;
	ls.l_shm_perm.l_uid = 0xfffe;
	ls.l_shm_perm.l_mode = 0x81a4;
	ls.l_shm_atime = -2;
	ls.l_shm_nattch = -1;
	ls.l_shm_cpid = 0xffff;
	ls.l_private1 = 0x12345678;
	struct shmid_ds bs;
	linux_to_qor_shmid_ds(&ls, &bs);
	KT_EXPECT_EQ(bs.shm_perm._key, -5);
	KT_EXPECT_EQ(bs.shm_perm.uid, 0xfffeu);
	KT_EXPECT_EQ(bs.shm_perm.mode, 0x81a4u);
	KT_EXPECT_EQ((int64_t)bs.shm_atime, (int64_t)-2);
	KT_EXPECT_EQ(bs.shm_nattch, 0xffffffffu);
	KT_EXPECT_EQ(bs.shm_cpid, 0xffff);
	KT_EXPECT_EQ(bs._shm_internal, 0u);

	struct msqid_ds bm;
	memset(&bm, 0, sizeof(bm));
	bm.msg_qnum = 65537;
	bm.msg_perm.uid = 70000;
	bm.msg_stime = (int64_t)0x1ffffffffLL;
	bm._msg_first = 0xdead;
	struct linux_msqid_ds lm;
	memset(&lm, 0x55, sizeof(lm));
	qor_to_linux_msqid_ds(&bm, &lm);
	KT_EXPECT_EQ(lm.l_msg_qnum, 1u);
	KT_EXPECT_EQ(lm.l_msg_perm.l_uid, (uint16_t)(70000 & 0xffff));
	KT_EXPECT_EQ(lm.l_msg_stime, -1);
	KT_EXPECT_EQ(lm.l_msg_first, 0u);
	KT_EXPECT_EQ(lm.l_wwait, 0u);
	struct linux_msqid64_ds lm64;
	qor_to_linux_msqid64_ds(&bm, &lm64);
	KT_EXPECT_EQ(lm64.l_msg_qnum, 65537u);
	KT_EXPECT_EQ(lm64.l_msg_perm.l_uid, 70000u);
	KT_EXPECT_EQ(lm64.l_unused1, 0u);
}

KTEST(linux_ipc, semaphore_commands_map_to_the_native_ones)
{
	static const struct {
		int linux_cmd, native;
	} cases[] = {
		{0, IPC_RMID}, {1, IPC_SET}, {2, IPC_STAT}, {11, GETPID}, {12, GETVAL}, {13, GETALL},
		{14, GETNCNT}, {15, GETZCNT}, {16, SETVAL}, {17, SETALL}, {3, -1}, {10, -1},
		{18, -1}, {19, -1}, {-1, -1},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(linux_semctl_native(c.linux_cmd), c.native);
}

namespace {

uint32_t fuzz_state = 0x9e3779b9;

uint32_t
rnd(void)
{
	fuzz_state ^= fuzz_state << 13;
	fuzz_state ^= fuzz_state >> 17;
	fuzz_state ^= fuzz_state << 5;
	return fuzz_state;
}

void
fill(void *p, size_t n)
{
	uint8_t *b = (uint8_t *)p;
	for (size_t i = 0; i < n; i++)
		b[i] = (uint8_t)rnd();
}

// Whether a mode came back as its low 16 bits.
template <typename T>
bool
low16(T v, uint32_t w)
{
	return (uint16_t)v == (uint16_t)w;
}

} // namespace

KTEST(linux_ipc, random_records_round_trip_through_the_native_ones)
{
	for (int round = 0; round < 2000; round++) {
		// Old semaphore record in, out again: every converted field back,
		// the rest zero.
		struct linux_semid_ds ls, ls2;
		fill(&ls, sizeof(ls));
		struct semid_ds bs;
		linux_to_qor_semid_ds(&ls, &bs);
		KT_EXPECT_EQ(bs._sem_base, 0u);
		qor_to_linux_semid_ds(&bs, &ls2);
		KT_EXPECT_EQ(memcmp(&ls.l_sem_perm, &ls2.l_sem_perm, sizeof(ls.l_sem_perm)), 0);
		KT_EXPECT_EQ(ls2.l_sem_otime, ls.l_sem_otime);
		KT_EXPECT_EQ(ls2.l_sem_nsems, ls.l_sem_nsems);
		KT_EXPECT(ls2.l_sem_base == 0 && ls2.l_sem_pending == 0 && ls2.l_undo == 0 &&
		    ls2.l_pad == 0);

		struct linux_semid64_ds l64, l64b;
		fill(&l64, sizeof(l64));
		linux_to_qor_semid64_ds(&l64, &bs);
		qor_to_linux_semid64_ds(&bs, &l64b);
		KT_EXPECT_EQ(l64b.l_sem_perm.l_uid, l64.l_sem_perm.l_uid);
		KT_EXPECT_EQ(l64b.l_sem_perm.l_mode, l64.l_sem_perm.l_mode);
		KT_EXPECT_EQ(l64b.l_sem_nsems, l64.l_sem_nsems & 0xffff);
		KT_EXPECT(l64b.l_unused1 == 0 && l64b.l_sem_perm.l_pad1 == 0 &&
		    l64b.l_sem_perm.l_unused2 == 0);

		struct linux_msqid_ds lm, lm2;
		fill(&lm, sizeof(lm));
		struct msqid_ds bm;
		linux_to_qor_msqid_ds(&lm, &bm);
		KT_EXPECT(bm._msg_first == 0 && bm._msg_last == 0);
		qor_to_linux_msqid_ds(&bm, &lm2);
		KT_EXPECT_EQ(lm2.l_msg_qnum, lm.l_msg_qnum);
		KT_EXPECT_EQ(lm2.l_msg_lrpid, lm.l_msg_lrpid);
		KT_EXPECT_EQ(lm2.l_msg_ctime, lm.l_msg_ctime);
		KT_EXPECT(lm2.l_msg_first == 0 && lm2.l_rwait == 0 && lm2.l_pad == 0);

		struct linux_msqid64_ds m64, m64b;
		fill(&m64, sizeof(m64));
		linux_to_qor_msqid64_ds(&m64, &bm);
		qor_to_linux_msqid64_ds(&bm, &m64b);
		KT_EXPECT_EQ(m64b.l_msg_lspid, m64.l_msg_lspid);
		KT_EXPECT_EQ(m64b.l_msg_qbytes, m64.l_msg_qbytes);
		KT_EXPECT(m64b.l_unused4 == 0 && m64b.l_unused5 == 0);

		struct linux_shmid_ds lsh, lsh2;
		fill(&lsh, sizeof(lsh));
		struct shmid_ds bsh;
		linux_to_qor_shmid_ds(&lsh, &bsh);
		KT_EXPECT_EQ(bsh._shm_internal, 0u);
		KT_EXPECT_EQ((int32_t)bsh.shm_nattch, (int32_t)lsh.l_shm_nattch);
		KT_EXPECT_EQ((int64_t)bsh.shm_dtime, (int64_t)lsh.l_shm_dtime);
		qor_to_linux_shmid_ds(&bsh, &lsh2);
		KT_EXPECT_EQ(lsh2.l_shm_segsz, lsh.l_shm_segsz);
		KT_EXPECT_EQ(lsh2.l_shm_nattch, lsh.l_shm_nattch);
		KT_EXPECT(lsh2.l_private1 == 0 && lsh2.l_private2 == 0 && lsh2.l_pad == 0);

		struct linux_shmid64_ds s64, s64b;
		fill(&s64, sizeof(s64));
		linux_to_qor_shmid64_ds(&s64, &bsh);
		qor_to_linux_shmid64_ds(&bsh, &s64b);
		KT_EXPECT_EQ(s64b.l_shm_cpid, s64.l_shm_cpid);
		KT_EXPECT_EQ(s64b.l_shm_atime, s64.l_shm_atime);
		KT_EXPECT(low16(s64b.l_shm_perm.l_mode, s64.l_shm_perm.l_mode));
		KT_EXPECT(s64b.l_unused3 == 0 && s64b.l_unused5 == 0);

		// A random command word: its native number, if any, is one of
		// the ten, whatever the flag.
		const int cmd = (int)rnd();
		const int n = linux_semctl_native(cmd & ~LINUX_IPC_64);
		KT_EXPECT(n == -1 || (n >= 0 && n <= 9));
	}
}
