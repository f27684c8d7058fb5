// The debugging build's write log and dumps: the ring printed oldest
// first with the newest entry, writes already delayed not logged but
// still done, and the inode and segment dumps' exact lines.
#include "ufs/lfs/lfs.h"
#include "ufs/lfs/lfs_extern.h"
#include "ufs/lfs/lfs_debug.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/kmem.h"
#include "sys/rwlock.h"
#include "sys/vnode.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/inode.h"
#include "tests/kern/bio/bio_env.h"
#include "tests/runner/ktest.h"

namespace {

char said[65536];
size_t nsaid;

void
keep_putc(int c)
{
	if (nsaid < sizeof(said) - 1)
		said[nsaid++] = (char)c;
	said[nsaid] = '\0';
}

template <typename F>
const char *
printed(F fn)
{
	nsaid = 0;
	said[0] = '\0';
	void (*saved)(int) = v_putc;
	v_putc = keep_putc;
	fn();
	v_putc = saved;
	return said;
}

int
count_lines(const char *s)
{
	int n = 0;
	for (; *s != '\0'; s++)
		n += *s == '\n';
	return n;
}

int writes;

void
count_strategy(struct buf *bp)
{
	writes++;
	biodone(bp);
}

} // namespace

KTEST(lfs_dumplog, the_ring_oldest_first_with_the_newest)
{
	bio_boot_nodevice(64);
	lfs_lock_init();
	memset(lfs_log, 0, sizeof(lfs_log));
	lfs_lognum = 0;
	const int pid = curproc->p_pid;
	char want[64];
	// One entry only: it is printed, with the file name from its last slash.
	lfs_log_record("balloc", "ufs/lfs/lfs_balloc.cc", 77, -3, 0x1000);
	snprintf(want, sizeof(want), "lbn -3 balloc 1000 %d, 77 /lfs_balloc.cc\n", pid);
	KT_EXPECT_STREQ(printed([] { lfs_dumplog(); }), want);
	// A full ring and one more: 1024 lines, the first overwritten.
	for (int i = 1; i <= LFS_LOGLENGTH; i++)
		lfs_log_record("write", "plain", 1000 + i, i, 0);
	KT_EXPECT_EQ(lfs_lognum, 1);
	const char *out = printed([] { lfs_dumplog(); });
	KT_EXPECT_EQ(count_lines(out), LFS_LOGLENGTH);
	snprintf(want, sizeof(want), "lbn 1 write 0 %d, 1001 plain\n", pid);
	KT_EXPECT(strncmp(out, want, strlen(want)) == 0);
	KT_EXPECT(strstr(out, "balloc") == nullptr);
	snprintf(want, sizeof(want), "lbn 1024 write 0 %d, 2024 plain\n", pid);
	KT_EXPECT_STREQ(out + strlen(out) - strlen(want), want);
}

KTEST(lfs_bwrite_log, delayed_writes_are_not_logged_but_written)
{
	bio_boot_nodevice(64);
	lfs_lock_init();
	memset(lfs_log, 0, sizeof(lfs_log));
	lfs_lognum = 0;
	struct vnode *vp = bio_vnode(count_strategy);
	struct buf *bp = getblk(vp, 5, 1024, 0, 0);
	KT_ASSERT(bp != nullptr);
	writes = 0;
	KT_EXPECT_EQ(lfs_bwrite_log(bp, "x/lfs_segment.cc", 12), 0);
	KT_EXPECT_EQ(writes, 1);
	KT_EXPECT_EQ(lfs_lognum, 1);
	KT_EXPECT_EQ(lfs_log[0].block, 5);
	KT_EXPECT_STREQ(lfs_log[0].op, "write");
	KT_EXPECT_EQ(lfs_log[0].line, 12);

	for (int flag = 0; flag < 2; flag++) {
		bp = getblk(vp, 6 + flag, 1024, 0, 0);
		KT_ASSERT(bp != nullptr);
		if (flag == 0)
			bp->b_oflags |= BO_DELWRI;
		else
			bp->b_flags |= B_GATHERED;
		KT_EXPECT_EQ(lfs_bwrite_log(bp, "x/lfs_segment.cc", 13), 0);
		KT_EXPECT_EQ(writes, 2 + flag);
		KT_EXPECT_EQ(lfs_lognum, 1);
	}
}

// The file system's own entries: the segment lock taken and given back
// record themselves, with the lock's flags and their source file.
KTEST(lfs_log, the_segment_lock_records_its_taking_and_release)
{
	bio_boot_nodevice(8192);
	lfs_lock_init();
	memset(lfs_log, 0, sizeof(lfs_log));
	lfs_lognum = 0;
	struct lfs *fs = (struct lfs *)kmem_zalloc(sizeof(*fs), KM_SLEEP);
	fs->lfs_sb.lfs_version = 2;
	fs->lfs_sb.lfs_bsize = 4096;
	fs->lfs_sb.lfs_fsize = 1024;
	fs->lfs_sb.lfs_ssize = 65536;
	fs->lfs_sb.lfs_sumsize = 1024;
	fs->lfs_sb.lfs_nseg = 4;
	rw_init(&fs->lfs_fraglock);
	lfs_seg_init(fs);
	lfs_setup_resblks(fs);	// the segment records' pool
	KT_ASSERT_EQ(lfs_seglock(fs, SEGM_WRITERD), 0);
	KT_ASSERT_EQ(lfs_seglock(fs, SEGM_CLEAN), 0);	// the holder again: no entry
	lfs_segunlock(fs);
	lfs_segunlock(fs);
	KT_ASSERT_EQ(lfs_lognum, 2);
	const struct {
		const char *op;
		unsigned long flags;
	} want[] = {{"seglock", SEGM_WRITERD}, {"segunlock_std", SEGM_WRITERD | SEGM_CLEAN}};
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_STREQ(lfs_log[i].op, want[i].op);
		KT_EXPECT_EQ(lfs_log[i].flags, want[i].flags);
		KT_EXPECT_EQ(lfs_log[i].pid, curproc->p_pid);
		const char *slash = strrchr(lfs_log[i].file, '/');
		KT_EXPECT_STREQ(slash != nullptr ? slash + 1 : lfs_log[i].file, "lfs_seglock.cc");
	}
	lfs_free_resblks(fs);
	lfs_seg_destroy(fs);
	rw_destroy(&fs->lfs_fraglock);
	kmem_free(fs, sizeof(*fs));
}

// Every field distinct, so one printed from its neighbour shows.
KTEST(lfs_dump_dinode, lines_and_the_address_rows)
{
	struct ffs_dinode1 d;
	memset(&d, 0, sizeof(d));
	d.dn_mode = 0100644;
	d.dn_nlink = 3;
	d.dn_uid = 1001;
	d.dn_gid = 2002;
	d.dn_size = 0x123456789ull;
	d.dn_blocks = 44;
	const uint32_t inum = 77;
	memcpy((uint8_t *)&d + LFS_DI_INUMBER, &inum, 4);
	for (int i = 0; i < FFS_NDADDR; i++)
		d.dn_direct[i] = 0xa0 + i;
	for (int i = 0; i < FFS_NIADDR; i++)
		d.dn_indirect[i] = 0xf0 + i;
	KT_EXPECT_STREQ(printed([&] { lfs_dump_dinode(&d); }),
	    "mode   33188\tnlink  3\tuid    1001\tgid    2002\tsize   4886718345\tblocks 44\n"
	    "inum  77\n"
	    "Direct Addresses\n"
	    "\ta0\ta1\ta2\ta3\ta4\ta5\n"
	    "\ta6\ta7\ta8\ta9\taa\tab\n"
	    "\tf0\tf1\tf2\n");
}

// Buffers of 2 and 1 KiB fragments in a row; a gap is reported with the
// expected address, and the walk goes on from it.
KTEST(lfs_check_bpp, a_buffer_out_of_place_is_named)
{
	bio_boot_nodevice(64);
	struct lfs fs;
	memset(&fs, 0, sizeof(fs));
	fs.lfs_sb.lfs_ffshift = 10;
	struct vnode *dev = bio_vnode();
	fs.lfs_devvp = dev;
	struct buf b[3];
	memset(b, 0, sizeof(b));
	const daddr_t at[] = {100, 104, 107};
	const int bytes[] = {2048, 1024, 1024};
	struct lfs_pitem items[3];
	for (int i = 0; i < 3; i++) {
		b[i].b_blkno = at[i];
		b[i].b_bcount = bytes[i];
		b[i].b_vp = dev;
		items[i] = {&b[i], 0, (uint32_t)bytes[i]};
	}
	struct segment sp;
	memset(&sp, 0, sizeof(sp));
	sp.items = items;
	sp.nitems = 3;
	KT_EXPECT_STREQ(printed([&] { lfs_check_bpp(&fs, &sp, "f.cc", 9); }),
	    "Oops, would misplace raw block 0x6b at 0x6a\n");
	b[2].b_blkno = 106;
	KT_EXPECT_STREQ(printed([&] { lfs_check_bpp(&fs, &sp, "f.cc", 9); }), "");
}
