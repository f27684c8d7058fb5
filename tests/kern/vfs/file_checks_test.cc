// The name-space calls ask the verified-file checks, when they are linked
// in, before they change anything: remove, rename and open each with the
// check allowing and refusing, what the check is shown, and that a
// refusal leaves the tree as it was. The checks here are the test's own.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/vnode.h"
#include "sys/verified_exec.h"
#include "sys/syscallargs.h"
#include "sys/syscall.h"
#include "sys/syscallvar.h"
#include "lib/libkern/libkern.h"
#include "kern/vfs_syscalls.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

namespace {

// What each check saw last, how often it ran, and what it answers.
struct seen {
	int calls, answer;
	struct vnode *vp, *tvp;
	char name[64], tname[64];
	int fmode;
} rm, mv, op;

void
note(struct seen *s, struct vnode *vp, const char *name)
{
	s->calls++;
	s->vp = vp;
	strlcpy(s->name, name != nullptr ? name : "", sizeof(s->name));
}

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_mkdir(const char *p) { return usys(sys_mkdir, sys_mkdir_args{ustr(p), 0755}); }
long u_unlink(const char *p) { return usys(sys_unlink, sys_unlink_args{ustr(p)}); }
long u_link(const char *a, const char *b) { return usys(sys_link, sys_link_args{ustr(a), ustr(b)}); }
long u_rename(const char *a, const char *b)
	{ return usys(sys_rename, sys_rename_args{ustr(a), ustr(b)}); }

bool
exists(const char *p)
{
	long fd = u_open(p, O_RDONLY);
	if (fd < 0)
		return false;
	u_close((int)fd);
	return true;
}

void
make(const char *p)
{
	long fd = u_open(p, O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close((int)fd);
}

void
reset(void)
{
	rm = mv = op = seen{};
}

} // namespace

int
veriexec_removechk(struct lwp *, struct vnode *vp, const char *name)
{
	note(&rm, vp, name);
	return rm.answer;
}

int
veriexec_renamechk(struct lwp *, struct vnode *fvp, const char *from, struct vnode *tvp,
    const char *to)
{
	note(&mv, fvp, from);
	mv.tvp = tvp;
	strlcpy(mv.tname, to, sizeof(mv.tname));
	return mv.answer;
}

int
veriexec_openchk(struct lwp *, struct vnode *vp, const char *name, int fmode)
{
	if (vp == nullptr)	// a file about to be made: nothing to check
		return 0;
	note(&op, vp, name);
	op.fmode = fmode;
	return op.answer;
}

KTEST(vfs_io, remove_rename_and_open_ask_the_file_checks_and_keep_to_a_refusal)
{
	tmpfs_env_boot(0);
	KT_ASSERT_EQ(u_mkdir("/d"), 0);

	// Remove: allowed, refused; the root and an absent name never reach it.
	make("/d/a");
	reset();
	rm.answer = EPERM;
	KT_EXPECT_EQ(u_unlink("/d/a"), -EPERM);
	KT_EXPECT_EQ(rm.calls, 1);
	KT_EXPECT_STREQ(rm.name, "/d/a");
	KT_EXPECT(rm.vp != nullptr && rm.vp->v_type == VREG);
	KT_EXPECT(exists("/d/a"));
	rm.answer = 0;
	KT_EXPECT_EQ(u_unlink("/d/a"), 0);
	KT_EXPECT_EQ(rm.calls, 2);
	KT_EXPECT(!exists("/d/a"));
	KT_EXPECT_EQ(u_unlink("/d/absent"), -ENOENT);
	KT_EXPECT_EQ(rm.calls, 2);

	// Rename: the check sees both names and the node replaced, if any.
	make("/d/f");
	make("/d/g");
	const struct {
		const char *from, *to;
		int answer;
		long want;
		bool called, to_exists;	// the check saw a node at the new name
	} renames[] = {
		{"/d/f", "/d/h", EPERM, -EPERM, true, false},
		{"/d/f", "/d/g", EACCES, -EACCES, true, true},
		{"/d/absent", "/d/h", 0, -ENOENT, false, false},
		{"/d", "/d/x", 0, -EINVAL, false, false},	// into itself
		{"/d/f", "/d/f", 0, 0, false, false},		// one name: nothing to do
		{"/d/f", "/d/h", 0, 0, true, false},
		{"/d/h", "/d/g", 0, 0, true, true},
	};
	for (auto &c : renames) {
		reset();
		mv.answer = c.answer;
		KT_EXPECT_EQ(u_rename(c.from, c.to), c.want);
		KT_EXPECT_EQ(mv.calls, c.called ? 1 : 0);
		if (!c.called)
			continue;
		KT_EXPECT_STREQ(mv.name, c.from);
		KT_EXPECT_STREQ(mv.tname, c.to);
		KT_EXPECT(mv.vp != nullptr && mv.vp->v_type == VREG);
		KT_EXPECT_EQ(mv.tvp != nullptr, c.to_exists);
	}
	// The refused renames left both names; the last two moved f to g.
	KT_EXPECT(!exists("/d/f"));
	KT_EXPECT(!exists("/d/h"));
	KT_EXPECT(exists("/d/g"));

	// Open: refused for writing, the mode shown; a new file is not asked.
	reset();
	op.answer = EPERM;
	KT_EXPECT_EQ(u_open("/d/g", O_RDWR), -EPERM);
	KT_EXPECT_EQ(op.calls, 1);
	KT_EXPECT_STREQ(op.name, "/d/g");
	KT_EXPECT_EQ(op.fmode & (FREAD | FWRITE), FREAD | FWRITE);
	op.answer = 0;
	long fd = u_open("/d/g", O_RDONLY);
	KT_EXPECT(fd >= 0);
	u_close((int)fd);
	KT_EXPECT_EQ(op.calls, 2);
	KT_EXPECT_EQ(op.fmode & (FREAD | FWRITE), FREAD);
	reset();
	fd = u_open("/d/new", O_WRONLY | O_CREAT, 0644);
	KT_EXPECT(fd >= 0);
	u_close((int)fd);
	KT_EXPECT_EQ(op.calls, 0);

	// Two names of one file: the rename takes the first away, and is
	// asked about with the node under both names.
	KT_EXPECT_EQ(u_link("/d/g", "/d/g2"), 0);
	reset();
	KT_EXPECT_EQ(u_rename("/d/g", "/d/g2"), 0);
	KT_EXPECT_EQ(mv.calls, 1);
	KT_EXPECT(mv.vp != nullptr && mv.vp == mv.tvp);
	KT_EXPECT(!exists("/d/g"));
	KT_EXPECT(exists("/d/g2"));
}
