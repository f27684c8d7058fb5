// The sysctl tree through the __sysctl system call, with its arguments in
// user pages: path lengths, aliases, automatic numbers, what programs may
// create, short buffers, and the tree's shape after insertions and removals.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/syscallvar.h"
#include "sys/syscallargs.h"
#include "sys/sched.h"
#include "sys/pset.h"
#include "sys/evcnt.h"
#include "sys/resource.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/runner/ktest.h"
#include "tests/kern/proc/proc_env.h"

namespace {

// Where the call's arguments live in user memory.
constexpr vaddr_t U_NAME = UBASE, U_OLDLEN = UBASE + 0x800, U_OLD = UBASE + 0x1000,
                  U_NEW = UBASE + 0x3000, U_DATA = UBASE + 0x4000;

// A request as a program makes it; old and new are kernel buffers mirrored
// into user pages.
int
usysctl(const int *name, u_int namelen, void *old, size_t *oldlen, const void *nw, size_t newlen)
{
	// namelen counts ints, not bytes. The longest path used here, 13 components, takes 52 bytes
	// and stays clear of the length word at U_OLDLEN.
	memcpy(ukva(U_NAME), name, namelen * sizeof(int));
	// The length word in user memory is 32 bits wide, like the addresses in the argument record,
	// so the size_t is narrowed here and widened again on the way back.
	if (oldlen != nullptr)
		*(uint32_t *)ukva(U_OLDLEN) = (uint32_t)*oldlen;
	if (nw != nullptr)
		memcpy(ukva(U_NEW), nw, newlen);
	// The fill covers everything from U_OLD up to U_NEW and is renewed on each call. A test can
	// look at the user page afterwards and see from a remaining 0xee where the kernel stopped
	// writing.
	memset(ukva(U_OLD), 0xee, 0x2000);
	struct sys___sysctl_args a = {
	    (uint32_t)U_NAME,
	    namelen,
	    old != nullptr ? (uint32_t)U_OLD : 0,
	    oldlen != nullptr ? (uint32_t)U_OLDLEN : 0,
	    nw != nullptr ? (uint32_t)U_NEW : 0,
	    (uint32_t)newlen,
	};
	register_t rv[2] = {};
	int error = sys___sysctl(curlwp, &a, rv);
	if (oldlen != nullptr) {
		// The copy back uses the length the caller passed in, so it must come before *oldlen is
		// replaced. The returned length may be larger than the room given: a read with room for 4
		// bytes can report 20. The copy is made on failure too, so old then holds 0xee wherever
		// the kernel wrote nothing.
		if (old != nullptr)
			memcpy(old, ukva(U_OLD), *oldlen < 0x2000 ? *oldlen : 0x2000);
		*oldlen = *(uint32_t *)ukva(U_OLDLEN);
	}
	return error;
}

// Builds the record that the create, destroy, query and describe requests take. Everything not
// named is zero: no version, no parent, no data, size 0. strlcpy cuts the name to fit and ends it
// with a NUL, so a test that needs an overlong or unterminated name must fill sysctl_name itself.
struct sysctlnode
record(const char *name, int num, uint32_t type, uint32_t flags)
{
	struct sysctlnode n;
	memset(&n, 0, sizeof(n));
	n.sysctl_flags = SYSCTL_VERSION | type | flags;
	n.sysctl_num = num;
	strlcpy(n.sysctl_name, name, sizeof(n.sysctl_name));
	return n;
}

// Creates a node as a program would, under the path given; returns the error
// and the reply.
int
ucreate(const int *path, u_int len, struct sysctlnode *n)
{
	// The creating request is CTL_CREATE appended to the parent's path, so len must leave one slot
	// free in this array.
	int name[CTL_MAXNAME];
	memcpy(name, path, len * sizeof(int));
	name[len] = CTL_CREATE;
	struct sysctlnode reply;
	size_t rl = sizeof(reply);
	// The reply replaces *n whether the call succeeds or not. Callers therefore build a fresh
	// record before each attempt, and after EEXIST they find the existing node in it.
	int error = usysctl(name, len + 1, &reply, &rl, n, sizeof(*n));
	*n = reply;
	return error;
}

// Makes an integer leaf from the kernel side, directly under *rnode. The value is kept in the node
// itself, so no variable has to outlive the call. Without CTLFLAG_READWRITE in flags the leaf is
// read-only to programs. No log is passed, so sysctl_teardown knows nothing of it.
int
kernel_int(const struct sysctlnode **rnode, const char *name, int num, int value, int flags = 0)
{
	return sysctl_createv(nullptr, 0, rnode, nullptr, CTLFLAG_IMMEDIATE | flags, CTLTYPE_INT,
	                      name, nullptr, nullptr, (uint64_t)value, nullptr, 0, num, CTL_EOL);
}

// Reads an int by path and returns the error. On failure *v is overwritten with the 0xee fill, so
// it keeps no earlier value.
int
read_int(const int *name, u_int len, int *v)
{
	size_t l = sizeof(*v);
	return usysctl(name, len, v, &l, nullptr, 0);
}

} // namespace

KTEST(sysctl, paths_of_1_to_12_components_and_no_more)
{
	proc_boot(false);
	const struct sysctlnode *rnode = nullptr;
	int path[13];
	// rnode is both the parent passed in and the new node handed back, so each turn goes one level
	// deeper. The first turn passes no parent and hangs node 100 under the root; the other ten are
	// number 1 of the node before. With the leaf that makes 12 components.
	for (int depth = 0; depth < 11; depth++) {
		char nm[8] = {'n', (char)('a' + depth), 0};
		KT_ASSERT_EQ(sysctl_createv(nullptr, 0, depth == 0 ? nullptr : &rnode, &rnode, 0,
		                            CTLTYPE_NODE, nm, nullptr, nullptr, 0, nullptr, 0,
		                            depth == 0 ? 100 : 1, CTL_EOL),
		             0);
		path[depth] = depth == 0 ? 100 : 1;
	}
	KT_ASSERT_EQ(kernel_int(&rnode, "leaf", 7, 42), 0);
	path[11] = 7;
	path[12] = 0;
	int v = 0;
	KT_EXPECT_EQ(read_int(path, 12, &v), 0);
	KT_EXPECT_EQ(v, 42);
	// A path of 13 or of 0 components is refused for its length with EINVAL, not with the ENOENT
	// that a missing number gives.
	KT_EXPECT_EQ(read_int(path, 13, &v), EINVAL);
	KT_EXPECT_EQ(read_int(path, 0, &v), EINVAL);
	// Below a leaf the path cannot go on; a missing number is ENOENT.
	path[11] = 7;
	KT_EXPECT_EQ(read_int(path, 12 + 0, &v), 0);
	int below[2] = {100, 99};
	KT_EXPECT_EQ(read_int(below, 2, &v), ENOENT);
}

KTEST(sysctl, four_aliases_in_a_row_resolve_a_fifth_does_not)
{
	proc_boot(false);
	const struct sysctlnode *rnode = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &rnode, 0, CTLTYPE_NODE, "al", nullptr,
	                            nullptr, 0, nullptr, 0, 200, CTL_EOL),
	             0);
	KT_ASSERT_EQ(kernel_int(&rnode, "target", 10, 1234), 0);
	// An alias carries the number of the sibling it stands for in its value, here i - 1. So 11
	// leads to 10, 12 to 11, and so on. Reading 14 takes four steps (13, 12, 11, 10) and reaches
	// the target; 15 takes five and ends in ENOENT.
	for (int i = 11; i <= 15; i++) {
		char nm[8] = {'a', (char)('0' + i - 10), 0};
		KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &rnode, nullptr, CTLFLAG_ALIAS, CTLTYPE_NODE,
		                            nm, nullptr, nullptr, (uint64_t)(i - 1), nullptr, 0, i,
		                            CTL_EOL),
		             0);
	}
	int v = 0;
	int four[2] = {200, 14}, five[2] = {200, 15};
	KT_EXPECT_EQ(read_int(four, 2, &v), 0);
	KT_EXPECT_EQ(v, 1234);
	KT_EXPECT_EQ(read_int(five, 2, &v), ENOENT);
}

namespace {

// The lowest number at or above 1025 anywhere below node.
int
lowest_automatic(const struct sysctlnode *node)
{
	// The largest int stands for "none found" and loses every comparison, so a subtree without
	// automatic numbers does not disturb the result.
	int low = 0x7fffffff;
	for (u_int i = 0; i < node->sysctl_clen; i++) {
		const struct sysctlnode *c = &node->sysctl_child[i];
		if (c->sysctl_num >= 1025 && c->sysctl_num < low)
			low = c->sysctl_num;
		// Only nodes have children to walk, so leaves are not entered. For the same reason the
		// argument of this function must itself be a node.
		if (SYSCTL_TYPE(c->sysctl_flags) == CTLTYPE_NODE) {
			const int l = lowest_automatic(c);
			if (l < low)
				low = l;
		}
	}
	return low;
}

} // namespace

KTEST(sysctl, automatic_numbers_start_at_1025_and_skip_used_ones)
{
	proc_boot(false);
	// The setup routines drew the first numbers; the counter is shared.
	KT_EXPECT_EQ(lowest_automatic(&sysctl_root), 1025);
	// The root's own sysctl_num holds the last number drawn, so the next automatic number is one
	// more. Everything below is relative to it, since the setup routines decide how many were
	// drawn before.
	const int next = sysctl_root.sysctl_num + 1;
	const struct sysctlnode *rnode = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &rnode, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	const int top[1] = {300};
	struct sysctlnode n = record("first", CTL_CREATE, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	KT_EXPECT_EQ(ucreate(top, 1, &n), 0);
	KT_EXPECT_EQ(n.sysctl_num, next);
	// The kernel takes next + 2 by hand, ahead of the counter. "second" still gets next + 1, and
	// "third" has to step over the taken number and gets next + 3.
	KT_EXPECT_EQ(kernel_int(&rnode, "taken", next + 2, 0), 0);
	n = record("second", CTL_CREATE, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	KT_EXPECT_EQ(ucreate(top, 1, &n), 0);
	KT_EXPECT_EQ(n.sysctl_num, next + 1);
	n = record("third", CTL_CREATE, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	KT_EXPECT_EQ(ucreate(top, 1, &n), 0);
	KT_EXPECT_EQ(n.sysctl_num, next + 3);
	// An existing name is EEXIST, and the reply is the node that exists.
	n = record("first", CTL_CREATE, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	KT_EXPECT_EQ(ucreate(top, 1, &n), EEXIST);
	KT_EXPECT_EQ(n.sysctl_num, next);
}

KTEST(sysctl, programs_set_only_user_flags_and_own_their_values)
{
	proc_boot(false);
	const struct sysctlnode *rnode = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &rnode, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	const int top[1] = {300};
	const uint32_t kernel_only[] = {CTLFLAG_PERMANENT, CTLFLAG_ROOT,  CTLFLAG_ANYNUMBER,
	                                CTLFLAG_ALIAS,     CTLFLAG_MMAP,  CTLFLAG_OWNDESC};
	// Number 5 and the name are free and stay free as each attempt fails, so the flag under test
	// is the reason for each EPERM.
	for (uint32_t f : kernel_only) {
		struct sysctlnode n = record("bad", 5, CTLTYPE_INT, CTLFLAG_IMMEDIATE | f);
		KT_EXPECT_EQ(ucreate(top, 1, &n), EPERM);
	}
	struct sysctlnode n = record("bad", 5, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	// The flags are acceptable this time; the handler address alone gets the record refused, as a
	// program may not choose a kernel function to run.
	n.sysctl_func = sysctl_null;
	KT_EXPECT_EQ(ucreate(top, 1, &n), EPERM);

	// A data address from a program is where the value is copied from.
	*(int32_t *)ukva(U_DATA) = 777;
	// Without CTLFLAG_IMMEDIATE the record has no value of its own, and sysctl_data gives the
	// address to take it from.
	n = record("mine", 6, CTLTYPE_INT, CTLFLAG_READWRITE);
	n.sysctl_data = (void *)U_DATA;
	KT_ASSERT_EQ(ucreate(top, 1, &n), 0);
	// The new node owns a kernel copy: it carries CTLFLAG_OWNDATA, and its data address is no
	// longer the one the program gave.
	KT_EXPECT((n.sysctl_flags & CTLFLAG_OWNDATA) != 0);
	KT_EXPECT(n.sysctl_data != (void *)U_DATA);
	*(int32_t *)ukva(U_DATA) = 0;
	int v = 0;
	const int mine[2] = {300, 6};
	// The user word was set to 0 after the creation, so 777 can only come from the kernel's copy.
	KT_EXPECT_EQ(read_int(mine, 2, &v), 0);
	KT_EXPECT_EQ(v, 777);

	// A kernel address is no user address: nothing is read, nothing made.
	static int32_t secret = 4242;
	n = record("peek", 7, CTLTYPE_INT, 0);
	n.sysctl_data = &secret;
	KT_EXPECT_EQ(ucreate(top, 1, &n), EFAULT);
	const int peek[2] = {300, 7};
	// ENOENT shows that the failed copy left no half-made node behind under number 7.
	KT_EXPECT_EQ(read_int(peek, 2, &v), ENOENT);

	// The kernel-symbol form is for the kernel only.
	int name[2] = {300, CTL_CREATESYM};
	// The request is made through usysctl because ucreate would append CTL_CREATE, not
	// CTL_CREATESYM.
	n = record("sym", 8, CTLTYPE_INT, 0);
	struct sysctlnode reply;
	size_t rl = sizeof(reply);
	KT_EXPECT_EQ(usysctl(name, 2, &reply, &rl, &n, sizeof(n)), EPERM);
}

KTEST(sysctl, a_short_buffer_gives_enomem_and_the_size_needed)
{
	proc_boot(false);
	// 19 characters and the NUL make 20 bytes, which is both the node's size and the length
	// reported when the buffer is short.
	static char text[] = "nineteen characters";
	const struct sysctlnode *rnode = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &rnode, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &rnode, nullptr, CTLFLAG_READWRITE, CTLTYPE_STRING,
	                            "str", nullptr, nullptr, 0, text, sizeof(text), 1, CTL_EOL),
	             0);
	KT_ASSERT_EQ(kernel_int(&rnode, "ro", 2, 5), 0);
	KT_ASSERT_EQ(kernel_int(&rnode, "rw", 3, 5, CTLFLAG_READWRITE), 0);

	const int str[2] = {300, 1};
	char buf[32] = {};
	// With room for 4 of the 20 bytes, the first four are delivered, the length comes back as 20,
	// and the fifth byte in the user page still holds the fill. A caller can thus learn the size
	// and try again.
	size_t len = 4;
	KT_EXPECT_EQ(usysctl(str, 2, buf, &len, nullptr, 0), ENOMEM);
	KT_EXPECT_EQ(len, sizeof(text));
	KT_EXPECT_EQ(memcmp(buf, "nine", 4), 0);
	KT_EXPECT_EQ(*((uint8_t *)ukva(U_OLD) + 4), 0xeeu);

	// A query with room for less than one record copies none.
	struct sysctlnode q = record("", 0, CTLTYPE_NODE, 0);
	const int query[2] = {300, CTL_QUERY};
	len = 95;
	KT_EXPECT_EQ(usysctl(query, 2, buf, &len, &q, sizeof(q)), ENOMEM);
	KT_EXPECT_EQ(len, 3 * sizeof(struct sysctlnode));
	KT_EXPECT_EQ(*(uint8_t *)ukva(U_OLD), 0xeeu);
	// A query lists children, so at the end of a path to a leaf it gives ENOTDIR.
	const int leafq[3] = {300, 1, CTL_QUERY};
	len = 0;
	KT_EXPECT_EQ(usysctl(leafq, 3, nullptr, &len, &q, sizeof(q)), ENOTDIR);

	// Writes: the string must fit with its NUL, an int is four bytes.
	const char full[sizeof(text)] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x',
	                                 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
	// These 20 bytes fill the node's size exactly but hold no NUL, so the write is refused and the
	// old text stays whole.
	KT_EXPECT_EQ(usysctl(str, 2, nullptr, nullptr, full, sizeof(full)), EINVAL);
	KT_EXPECT_STREQ(text, "nineteen characters");
	KT_EXPECT_EQ(usysctl(str, 2, nullptr, nullptr, "abc", 4), 0);
	KT_EXPECT_STREQ(text, "abc");
	// Byte 5 was the second "e" of the old text. It is 0 after a write of four bytes, so the rest
	// of the buffer is cleared and no tail of the longer string remains.
	KT_EXPECT_EQ(text[5], 0);
	const int ro[2] = {300, 2}, rw[2] = {300, 3};
	const int32_t nv = 9;
	const uint8_t eight[8] = {};
	KT_EXPECT_EQ(usysctl(ro, 2, nullptr, nullptr, &nv, 4), EPERM);
	// Neither 3 nor 8 bytes is taken for an int: a wrong length is refused, not padded or cut. The
	// read further down sees 9, from the one write of exactly 4 bytes.
	KT_EXPECT_EQ(usysctl(rw, 2, nullptr, nullptr, &nv, 3), EINVAL);
	KT_EXPECT_EQ(usysctl(rw, 2, nullptr, nullptr, eight, 8), EINVAL);
	KT_EXPECT_EQ(usysctl(rw, 2, nullptr, nullptr, &nv, 4), 0);
	int v = 0;
	KT_EXPECT_EQ(read_int(rw, 2, &v), 0);
	KT_EXPECT_EQ(v, 9);
	KT_EXPECT_EQ(read_int(ro, 2, &v), 0);
	KT_EXPECT_EQ(v, 5);
}

KTEST(sysctl, moved_nodes_keep_their_children_pointing_back)
{
	proc_boot(false);
	const struct sysctlnode *top = nullptr, *b = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &top, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	KT_ASSERT_EQ(kernel_int(&top, "a", 1, 1), 0);
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &top, &b, 0, CTLTYPE_NODE, "b", "a node", nullptr,
	                            0, nullptr, 0, 2, CTL_EOL),
	             0);
	// b needs a child before its array is moved, because the child's pointer to its parent is what
	// a move could leave stale.
	KT_ASSERT_EQ(kernel_int(&b, "x", 1, 11), 0);
	// Nine more siblings grow the array past its first eight slots.
	for (int i = 3; i < 12; i++) {
		// Numbers 3 to 11 bring top to 11 children, so b is carried along to a larger array.
		char nm[4] = {'s', (char)('a' + i), 0};
		KT_ASSERT_EQ(kernel_int(&top, nm, i, i), 0);
	}
	// Child 1 stands before b in the array, so removing it shifts b once more.
	KT_EXPECT_EQ(sysctl_destroyv(nullptr, 300, 1, CTL_EOL), 0);
	// A node with children stays; its description becomes its own.
	KT_EXPECT_EQ(sysctl_destroyv(nullptr, 300, 2, CTL_EOL), 0);
	const struct sysctlnode *bn = nullptr;
	const int pb[2] = {300, 2};
	// b still holds the address given at creation, while the node has moved since. The node is
	// therefore looked up again by number, and bn is used from here on.
	KT_ASSERT_EQ(sysctl_locate(nullptr, pb, 2, &bn, nullptr), 0);
	KT_EXPECT((bn->sysctl_flags & CTLFLAG_OWNDESC) != 0);
	KT_EXPECT_STREQ(bn->sysctl_desc, "a node");
	KT_EXPECT_EQ(kernel_int(&bn, "y", 2, 22), 0);
	// Covers both kinds of child: x, made before the moves, and y, made after them. Each must name
	// the node's present address as its parent.
	for (u_int i = 0; i < bn->sysctl_clen; i++)
		KT_EXPECT(bn->sysctl_child[i].sysctl_parent == bn);
	KT_EXPECT(bn->sysctl_parent == top);
	const int y[3] = {300, 2, 2};
	int v = 0;
	KT_EXPECT_EQ(read_int(y, 3, &v), 0);
	KT_EXPECT_EQ(v, 22);

	// From a program, a node with children is not destroyed.
	struct sysctlnode d = record("b", 2, CTLTYPE_NODE, 0);
	const int destroy[2] = {300, CTL_DESTROY};
	struct sysctlnode reply;
	size_t rl = sizeof(reply);
	// The kernel's own sysctl_destroyv returned 0 for this same node and left it in place; a
	// program's request gets ENOTEMPTY.
	KT_EXPECT_EQ(usysctl(destroy, 2, &reply, &rl, &d, sizeof(d)), ENOTEMPTY);
}

KTEST(sysctl, teardown_skips_a_leaf_created_again)
{
	proc_boot(false);
	// The log collects what is created with it, so that sysctl_teardown can undo it in one call.
	// "top", "a" and "b" are all entered here.
	struct sysctllog *log = nullptr;
	const struct sysctlnode *top = nullptr;
	KT_ASSERT_EQ(sysctl_createv(&log, 0, nullptr, &top, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	KT_ASSERT_EQ(sysctl_createv(&log, 0, &top, nullptr, CTLFLAG_IMMEDIATE, CTLTYPE_INT, "a",
	                            nullptr, nullptr, 1, nullptr, 0, 1, CTL_EOL),
	             0);
	KT_ASSERT_EQ(sysctl_createv(&log, 0, &top, nullptr, CTLFLAG_IMMEDIATE, CTLTYPE_INT, "b",
	                            nullptr, nullptr, 2, nullptr, 0, 2, CTL_EOL),
	             0);
	KT_ASSERT_EQ(sysctl_destroyv(nullptr, 300, 1, CTL_EOL), 0);
	// The second "a" has the number and name of the logged one but is made without the log and
	// with the value 3. Teardown must not take it for the first, whose value was 1.
	KT_ASSERT_EQ(kernel_int(&top, "a", 1, 3), 0);
	sysctl_teardown(&log);
	KT_EXPECT(log == nullptr);
	// "a" is another incarnation and stays; so does its parent.
	const int a[2] = {300, 1}, b[2] = {300, 2};
	int v = 0;
	// Reading 3 proves both points: the new leaf was spared, and its parent "top" was kept
	// although the log lists it. "b" was logged and not replaced, so it is gone.
	KT_EXPECT_EQ(read_int(a, 2, &v), 0);
	KT_EXPECT_EQ(v, 3);
	KT_EXPECT_EQ(read_int(b, 2, &v), ENOENT);
}

KTEST(sysctl, ordinary_users_cannot_create_and_only_init_lowers_securelevel)
{
	proc_boot(true);
	const int kern_slvl[2] = {CTL_KERN, KERN_SECURELVL};
	int v = -5;
	KT_EXPECT_EQ(read_int(kern_slvl, 2, &v), 0);
	KT_EXPECT_EQ(v, 0);
	const int32_t two = 2, one = 1;
	// Raising the level from 0 to 2 is allowed. Going back to 1 is refused even for proc0, so
	// being the superuser is not enough.
	KT_EXPECT_EQ(usysctl(kern_slvl, 2, nullptr, nullptr, &two, 4), 0);
	KT_EXPECT_EQ(securelevel, 2);
	KT_EXPECT_EQ(usysctl(kern_slvl, 2, nullptr, nullptr, &one, 4), EPERM);
	// The new process has uid 0 like proc0. What lets it lower the level is that initproc points
	// to it.
	initproc = proc_spawn(&proc0, 0, 0);
	proc_become(initproc);
	KT_EXPECT_EQ(usysctl(kern_slvl, 2, nullptr, nullptr, &one, 4), 0);
	KT_EXPECT_EQ(securelevel, 1);

	struct proc *user = proc_spawn(&proc0, 1000, 100);
	proc_become(user);
	// The level is put back to 0 so that the user's later write of 2 would be a raise. The EPERM
	// it gets is then due to the user and not to the direction of the change. Reading stays open
	// to everyone.
	securelevel = 0;
	const int top[1] = {CTL_KERN};
	struct sysctlnode n = record("mine", CTL_CREATE, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	KT_EXPECT_EQ(ucreate(top, 1, &n), EPERM);
	KT_EXPECT_EQ(usysctl(kern_slvl, 2, nullptr, nullptr, &two, 4), EPERM);
	KT_EXPECT_EQ(read_int(kern_slvl, 2, &v), 0);
}

namespace {

// The number of the child called name under the node at path.
int
child_num(const int *path, u_int len, const char *name)
{
	const struct sysctlnode *node = nullptr;
	// A path that cannot be found and a name that is not there both give -1. The search goes by
	// name because these nodes get automatic numbers, which depend on how many were drawn earlier.
	if (sysctl_locate(nullptr, path, len, &node, nullptr) != 0)
		return -1;
	for (u_int i = 0; i < node->sysctl_clen; i++) {
		if (strcmp(node->sysctl_child[i].sysctl_name, name) == 0)
			return node->sysctl_child[i].sysctl_num;
	}
	return -1;
}

} // namespace

KTEST(sysctl, the_scheduler_processor_set_and_event_counter_nodes)
{
	proc_boot(false);
	psets_init();
	const int kern[1] = {CTL_KERN};
	const int sched = child_num(kern, 1, "sched");
	// The number must be an automatic one, above 1024. This also stops the test if the lookup
	// returned -1.
	KT_ASSERT(sched > 1024);
	const int ks[2] = {CTL_KERN, sched};
	int path[3] = {CTL_KERN, sched, child_num(ks, 2, "rtts")};
	int v = 0;
	KT_EXPECT_EQ(read_int(path, 3, &v), 0);
	KT_EXPECT_EQ(v, 100);
	path[2] = child_num(ks, 2, "name");
	char buf[64] = {};
	size_t len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(path, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "4.4Qor");
	path[2] = child_num(ks, 2, "pri_max");
	KT_EXPECT_EQ(read_int(path, 3, &v), 0);
	KT_EXPECT_EQ(v, 63);
	// A tunable is writable.
	path[2] = child_num(ks, 2, "kpreempt_pri");
	const int32_t nv = 900;
	KT_EXPECT_EQ(usysctl(path, 3, nullptr, nullptr, &nv, 4), 0);
	// The write goes through to the kernel variable itself, not to a copy held in the node.
	KT_EXPECT_EQ(sched_kpreempt_pri, 900);

	const int pset = child_num(kern, 1, "pset");
	const int kp[2] = {CTL_KERN, pset};
	int lpath[3] = {CTL_KERN, pset, child_num(kp, 2, "list")};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(lpath, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "0:1");

	// kern.evcnt: a counter with an 8-character group and a 5-character
	// name adds a 48-byte record; a size query adds room for more.
	int epath[4] = {CTL_KERN, 84, EVCNT_TYPE_ANY, 1};
	// With no buffer given the call only reports a size. This first size is the base for the
	// comparison, since other counters may already be attached.
	size_t before = 0;
	KT_EXPECT_EQ(usysctl(epath, 4, nullptr, &before, nullptr, 0), 0);
	static struct evcnt ev;
	evcnt_attach_dynamic(&ev, EVCNT_TYPE_MISC, nullptr, "grouptst", "names");
	ev.ev_count = 3;
	len = 0;
	KT_EXPECT_EQ(usysctl(epath, 4, nullptr, &len, nullptr, 0), 0);
	// The allowance for growth is the same in both queries, so the difference is the new record
	// alone: 48 bytes.
	KT_EXPECT_EQ(len, before + 48);
	KT_EXPECT_GE(len, 48u + 1024u);
	// 3 is not an accepted counter type; the path is refused even though only a size is asked for.
	epath[2] = 3;
	KT_EXPECT_EQ(usysctl(epath, 4, nullptr, &len, nullptr, 0), EINVAL);
	// ev is static and linked into the kernel's list, so it is taken out again; otherwise it would
	// still be counted after this test.
	evcnt_detach(&ev);
}

KTEST(sysctl, a_processes_core_name_limits_and_stop_flags_by_pid)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	proc_become(p);
	char buf[1024] = {};
	size_t len = sizeof(buf);
	// This number in place of a pid means the calling process, so the path works without knowing
	// p's pid.
	const int self_core[3] = {CTL_PROC, 0x7FFFFFFF, 1};
	KT_EXPECT_EQ(usysctl(self_core, 3, buf, &len, nullptr, 0), 0);
	KT_EXPECT_STREQ(buf, "%n.core");
	// A name must be "core" or end in it after a separator. "foocore" has the letters but neither
	// "." nor "/" before them, and "cor" is too short.
	const struct {
		const char *name;
		int error;
	} names[] = {
	    {"core", 0}, {"/var/crash/%n.core", 0}, {"%n.core", 0}, {"foocore", EINVAL}, {"cor", EINVAL},
	};
	const int by_pid[3] = {CTL_PROC, p->p_pid, 1};
	for (const auto &c : names) {
		// The length includes the NUL. An accepted name is stored in the limits record, so p_limit
		// is read afresh after each write.
		KT_EXPECT_EQ(usysctl(by_pid, 3, nullptr, nullptr, c.name, strlen(c.name) + 1), c.error);
		if (c.error == 0)
			KT_EXPECT_STREQ(p->p_limit->pl_corename, c.name);
	}
	const int missing[3] = {CTL_PROC, 4242, 1};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(missing, 3, buf, &len, nullptr, 0), ESRCH);

	// proc.<pid>.rlimit.descriptors.soft
	const int soft[5] = {CTL_PROC, p->p_pid, 2, RLIMIT_NOFILE + 1, 1};
	uint64_t v = 0;
	len = sizeof(v);
	KT_EXPECT_EQ(usysctl(soft, 5, &v, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(v, 128u);
	const uint64_t nv = 64;
	KT_EXPECT_EQ(usysctl(soft, 5, nullptr, nullptr, &nv, 8), 0);
	KT_EXPECT_EQ(p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur, 64u);
	// Writing the soft half must carry the hard half over unchanged.
	KT_EXPECT_EQ(p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_max, 1772u);

	// proc.<pid>.stopfork
	const int stopfork[3] = {CTL_PROC, p->p_pid, 3};
	const int32_t one = 1;
	KT_EXPECT_EQ(usysctl(stopfork, 3, nullptr, nullptr, &one, 4), 0);
	KT_EXPECT((p->p_sflag & PS_STOPFORK) != 0);
	int32_t got = 0;
	len = 4;
	KT_EXPECT_EQ(usysctl(stopfork, 3, &got, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(got, 1);
	// Extra components are refused.
	const int extra[4] = {CTL_PROC, p->p_pid, 3, 1};
	KT_EXPECT_EQ(usysctl(extra, 4, &got, &len, nullptr, 0), EINVAL);
}

KTEST(sysctl, names_descriptions_and_the_frozen_tree)
{
	proc_boot(false);
	const struct sysctlnode *top = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &top, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	const int path[1] = {300};
	// The two long names differ by one character: 31 leave room for the NUL in the 32-byte field,
	// 32 do not.
	const struct {
		const char *name;
		int error;
	} names[] = {
	    {"9lives", EINVAL},
	    {"a.b", EINVAL},
	    {"a b", EINVAL},
	    {"", EINVAL},
	    {"abcdefghijklmnopqrstuvwxyz01234", 0},
	    {"abcdefghijklmnopqrstuvwxyz012345", EINVAL},
	    {"dash-and_under", 0},
	};
	for (const auto &c : names) {
		// The name is copied in after record has run, because its strlcpy would cut the
		// 32-character name to 31 and so turn it into a valid one.
		struct sysctlnode n = record("", CTL_CREATE, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
		memcpy(n.sysctl_name, c.name, strlen(c.name) < 32 ? strlen(c.name) : 32);
		KT_EXPECT_EQ(ucreate(path, 1, &n), c.error);
	}

	// A program sets a description once, copied in; describing reads it.
	KT_ASSERT_EQ(kernel_int(&top, "d", 5, 1), 0);
	strlcpy((char *)ukva(U_DATA), "a counted thing", 64);
	struct sysctlnode d = record("d", 5, CTLTYPE_INT, 0);
	// The description is passed as a user address, like the data address of a new node. Its
	// presence makes this describe request set the text as well as read it.
	d.sysctl_desc = (const char *)U_DATA;
	const int describe[2] = {300, CTL_DESCRIBE};
	char buf[256];
	size_t len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(describe, 2, buf, &len, &d, sizeof(d)), 0);
	// The reply is a 12-byte header followed by the text: 15 characters and the NUL make 16, 28 in
	// all.
	KT_EXPECT_EQ(len, 12u + 16u);
	KT_EXPECT_STREQ(buf + 12, "a counted thing");
	len = sizeof(buf);
	// The same record again is another attempt to set the description, and the node already has
	// one.
	KT_EXPECT_EQ(usysctl(describe, 2, buf, &len, &d, sizeof(d)), EPERM);

	// Once finalised, no permanent node can be made, even by the kernel.
	sysctl_finalize();
	// The parent exists and number 9 is free, so only CTLFLAG_PERMANENT stands in the way. The
	// next call makes an ordinary leaf under the same parent and succeeds.
	KT_EXPECT_EQ(sysctl_createv(nullptr, 0, &top, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	                            CTLTYPE_INT, "late", nullptr, nullptr, 0, nullptr, 0, 9, CTL_EOL),
	             EPERM);
	KT_EXPECT_EQ(kernel_int(&top, "fine", 10, 0), 0);
	struct sysctlnode perm = record("top", 300, CTLTYPE_NODE, 0);
	// A path made of CTL_DESTROY alone works on the root, so the record names one of the root's
	// own children.
	const int destroy_root[1] = {CTL_DESTROY};
	struct sysctlnode reply;
	size_t rl = sizeof(reply);
	// top is not permanent but has children.
	KT_EXPECT_EQ(usysctl(destroy_root, 1, &reply, &rl, &perm, sizeof(perm)), ENOTEMPTY);
}

// An emulation's overlay tree stands in for the nodes it has at the same
// path in queries from its processes; its nodes only lead the way.
KTEST(sysctl, a_query_reports_the_emulations_overlay_nodes)
{
	proc_boot(false);
	const struct sysctlnode *top = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &top, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 310, CTL_EOL),
	             0);
	for (int i = 1; i <= 3; i++)
		KT_ASSERT_EQ(kernel_int(&top, i == 1 ? "one" : i == 2 ? "two" : "three", i, i), 0);
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &top, nullptr, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "sub", nullptr, nullptr, 0, nullptr, 0, 4, CTL_EOL),
	             0);

	// The overlay has a root of its own, filled in by hand because sysctl_createv only adds below
	// an existing root. It is static and starts zeroed, with no children.
	static struct sysctlnode ovroot = {};
	ovroot.sysctl_flags = SYSCTL_VERSION | CTLFLAG_ROOT | CTLFLAG_READWRITE | CTLTYPE_NODE;
	ovroot._sysctl_size = sizeof(struct sysctlnode);
	strlcpy(ovroot.sysctl_name, "(overlay)", sizeof(ovroot.sysctl_name));
	const struct sysctlnode *oroot = &ovroot, *otop = nullptr;
	// The overlay's "top" has the same number, 310, as the native one. Nodes of the two trees are
	// matched by number: "TWO" stands in for "two" because both are 2, though the names differ.
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &oroot, &otop, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 310, CTL_EOL),
	             0);
	KT_ASSERT_EQ(kernel_int(&otop, "TWO", 2, 22), 0);
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &otop, nullptr, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "SUB", nullptr, nullptr, 0, nullptr, 0, 4, CTL_EOL),
	             0);

	struct proc *p = curlwp->l_proc;
	const struct emul *saved = p->p_emul;
	static struct emul ovemul;
	// The copy keeps the rest of the process's emulation as it was, so the overlay tree is the one
	// thing that differs between the two passes.
	if (saved != nullptr)
		ovemul = *saved;
	ovemul.e_sysctlovly = &ovroot;
	const int query[2] = {310, CTL_QUERY};
	struct sysctlnode q = record("", 0, CTLTYPE_NODE, 0);
	struct sysctlnode got[4];
	const char *const natives[] = {"one", "two", "three", "sub"};
	// Only the second entry changes. "one" and "three" have no counterpart in the overlay, and
	// "SUB" is a node, which leads to what lies below it but does not replace the native "sub" in
	// the list.
	const char *const overlaid[] = {"one", "TWO", "three", "sub"};
	for (int pass = 0; pass < 2; pass++) {
		p->p_emul = pass == 0 ? saved : &ovemul;
		size_t len = sizeof(got);
		KT_ASSERT_EQ(usysctl(query, 2, got, &len, &q, sizeof(q)), 0);
		KT_ASSERT_EQ(len, sizeof(got));
		for (int i = 0; i < 4; i++)
			KT_EXPECT_STREQ(got[i].sysctl_name, pass == 0 ? natives[i] : overlaid[i]);
	}
	// got still holds the reply of the second pass. The value 22 shows that the whole record comes
	// from the overlay, not just the name.
	KT_EXPECT_EQ(got[1].sysctl_idata, 22);
	// The emulation is put back, or later calls from this process would go on seeing the overlay.
	p->p_emul = saved;
}

// proc.<pid>.stopfork, stopexec and stopexit: each set and cleared alone,
// each read back as the others stay as they were.
KTEST(resource, the_stop_flags_by_pid_set_clear_and_read_back_each_alone)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	proc_become(p);
	const struct {
		int num;
		int flag;
	} stops[] = {{3, PS_STOPFORK}, {4, PS_STOPEXEC}, {5, PS_STOPEXIT}};
	const int all = PS_STOPFORK | PS_STOPEXEC | PS_STOPEXIT;
	// Reads one flag through its path, with the length checked on the way, so the comparisons
	// below go through the system call and not just through p_sflag.
	auto read = [&](int num) {
		const int name[3] = {CTL_PROC, p->p_pid, num};
		int32_t v = -1;
		size_t len = sizeof(v);
		KT_EXPECT_EQ(usysctl(name, 3, &v, &len, nullptr, 0), 0);
		KT_EXPECT_EQ(len, sizeof(v));
		return v;
	};
	for (const auto &s : stops) {
		const int name[3] = {CTL_PROC, p->p_pid, s.num};
		// Goes from 1 to 0, so the clearing step finds the flag set and each flag is off again
		// before the next one is tried.
		for (int32_t set = 1; set >= 0; set--) {
			KT_EXPECT_EQ(usysctl(name, 3, nullptr, nullptr, &set, sizeof(set)), 0);
			// The mask leaves out the other bits of p_sflag. Setting must give exactly this flag's
			// bit, and clearing must give none of the three.
			KT_EXPECT_EQ(p->p_sflag & all, set ? s.flag : 0);
			// All three are read after each write, so a write that reached a neighbour's flag, or
			// a read that looked at the wrong one, shows up.
			for (const auto &o : stops)
				KT_EXPECT_EQ(read(o.num), o.num == s.num ? set : 0);
		}
	}
	// Two set at once read back both.
	const int32_t one = 1;
	const int fork_name[3] = {CTL_PROC, p->p_pid, 3}, exit_name[3] = {CTL_PROC, p->p_pid, 5};
	KT_EXPECT_EQ(usysctl(fork_name, 3, nullptr, nullptr, &one, 4), 0);
	KT_EXPECT_EQ(usysctl(exit_name, 3, nullptr, nullptr, &one, 4), 0);
	KT_EXPECT_EQ(read(3), 1);
	KT_EXPECT_EQ(read(4), 0);
	KT_EXPECT_EQ(read(5), 1);
	// 6 is one past the last stop flag. Any error will do here.
	const int none[3] = {CTL_PROC, p->p_pid, 6};
	int32_t v = 0;
	size_t len = sizeof(v);
	KT_EXPECT_NE(usysctl(none, 3, &v, &len, nullptr, 0), 0);
}

// A process's limits by name, proc.<pid>.rlimit.<limit>.<soft|hard>: each
// reads its own half, a soft limit written reads back with the hard one
// kept, and names past either end of the table or one level too deep are
// refused.
KTEST(resource, limits_by_name_read_and_write_their_own_half)
{
	proc_boot(true);
	struct proc *p = proc_spawn(&proc0, 0, 0);
	proc_become(p);
	// The numbers programs use: proc.<pid>.2 holds the limits, each by
	// its number plus one, with its soft half 1 and its hard half 2.
	enum { LIMITS = 2, SOFT = 1, HARD = 2 };
	const int nofile = RLIMIT_NOFILE + 1;
	// Fills in the five components of a limit's path. n must have room for at least five; the
	// array further down has six so that one more can be added.
	auto name = [&](int limit, int type, int *n) {
		n[0] = CTL_PROC, n[1] = p->p_pid, n[2] = LIMITS, n[3] = limit, n[4] = type;
	};
	auto read = [&](int limit, int type, int64_t *v) {
		int n[5];
		name(limit, type, n);
		size_t len = sizeof(*v);
		*v = -1;
		const int error = usysctl(n, 5, v, &len, nullptr, 0);
		if (error == 0)
			KT_EXPECT_EQ(len, sizeof(*v));
		return error;
	};
	int64_t soft, hard;
	KT_ASSERT_EQ(read(nofile, SOFT, &soft), 0);
	KT_ASSERT_EQ(read(nofile, HARD, &hard), 0);
	KT_EXPECT_EQ(soft, (int64_t)p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur);
	KT_EXPECT_EQ(hard, (int64_t)p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_max);
	// Keeps want positive, and different from hard, so a swap of the two halves would be seen.
	// With a hard limit of 1772, want is 1769.
	KT_ASSERT(hard > 3);
	const int64_t want = hard - 3;
	int n[6];
	name(nofile, SOFT, n);
	KT_EXPECT_EQ(usysctl(n, 5, nullptr, nullptr, &want, sizeof(want)), 0);
	KT_EXPECT_EQ(p->p_limit->pl_rlimit[RLIMIT_NOFILE].rlim_cur, (rlim_t)want);
	KT_EXPECT_EQ(read(nofile, SOFT, &soft), 0);
	KT_EXPECT_EQ(soft, want);
	// soft is reused here to hold the hard half: it must still equal the value read before the
	// write.
	KT_EXPECT_EQ(read(nofile, HARD, &soft), 0);
	KT_EXPECT_EQ(soft, hard);
	// The first and the last limit by number; none before or after them.
	static const struct {
		int limit;
		bool found;
	} limits[] = {{0, false}, {1, true}, {RLIM_NLIMITS, true}, {RLIM_NLIMITS + 1, false}};
	for (const auto &c : limits) {
		int64_t v;
		const int error = read(c.limit, HARD, &v);
		// The error itself is not compared, only whether there was one. On a mismatch the limit
		// number and the error are reported, since the line number alone would not tell which row
		// failed.
		if ((error == 0) != c.found)
			ktest_fail_values(__FILE__, __LINE__, "limit number", c.limit, error);
	}
	// n still holds the path of the soft descriptor limit, which is a leaf, so a sixth component
	// goes one level too deep.
	n[5] = 1;
	int64_t v = 0;
	size_t len = sizeof(v);
	KT_EXPECT_NE(usysctl(n, 6, &v, &len, nullptr, 0), 0);
}

KTEST(sysctl, what_a_programs_new_node_must_be)
{
	proc_boot(false);
	const struct sysctlnode *rnode = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &rnode, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	KT_ASSERT_EQ(kernel_int(&rnode, "taken", 2, 5, CTLFLAG_READWRITE), 0);
	const int top[1] = {300};
	char n31[SYSCTL_NAMELEN];
	memset(n31, 'a', sizeof(n31));
	n31[SYSCTL_NAMELEN - 1] = '\0';
	// A size of 0 leaves the size to the type; any other must be exactly the type's own: 4 for an
	// int, 8 for a quad, 1 for a boolean. Rows that are refused can share a number, as 13 and 18
	// do, because a failed attempt leaves the number free. Number 10 is taken by the fourth row,
	// after three refusals.
	static const struct {
		const char *name;
		int num;
		uint32_t type, flags;
		size_t size;
		int error;
	} cases[] = {
	    {"", 10, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, EINVAL},
	    {"has space", 10, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, EINVAL},
	    {"a.b", 10, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, EINVAL},
	    {"ok-_09AZaz", 10, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, 0},
	    {"neg", -5, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, EINVAL},
	    {"zero", 0, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, 0},
	    {"dupnum", 2, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, EEXIST},
	    {"taken", 11, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 0, EEXIST},
	    {"i4", 12, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 4, 0},
	    {"i8", 13, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 8, EINVAL},
	    {"i3", 13, CTLTYPE_INT, CTLFLAG_IMMEDIATE, 3, EINVAL},
	    {"q8", 14, CTLTYPE_QUAD, CTLFLAG_IMMEDIATE, 8, 0},
	    {"q4", 15, CTLTYPE_QUAD, CTLFLAG_IMMEDIATE, 4, EINVAL},
	    {"b1", 16, CTLTYPE_BOOL, CTLFLAG_IMMEDIATE, 1, 0},
	    {"b2", 17, CTLTYPE_BOOL, CTLFLAG_IMMEDIATE, 2, EINVAL},
	    {"s", 18, CTLTYPE_STRING, CTLFLAG_IMMEDIATE, 0, EINVAL},
	    {"st", 18, CTLTYPE_STRUCT, 0, 0, EINVAL},
	    {"bad", 18, 9, CTLFLAG_IMMEDIATE, 0, EINVAL},
	    {"nodesz", 18, CTLTYPE_NODE, 0, 4, EINVAL},
	    {"own", 18, CTLTYPE_INT, CTLFLAG_IMMEDIATE | CTLFLAG_OWNDATA, 0, EINVAL},
	    {"nodata", 18, CTLTYPE_STRING, 0, 0, EINVAL},
	};
	for (const auto &c : cases) {
		struct sysctlnode n = record(c.name, c.num, c.type, c.flags);
		n.sysctl_size = c.size;
		if ((c.flags & CTLFLAG_IMMEDIATE) != 0)
			n.sysctl_idata = 42;
		KT_EXPECT_EQ(ucreate(top, 1, &n), c.error);
		// "dupnum" clashes by number and "taken" by name, and both clash with node 2, so the reply
		// names 2 in either case.
		if (c.error == EEXIST)
			KT_EXPECT_EQ(n.sysctl_num, 2);
	}
	// A name of 31 characters is the longest.
	struct sysctlnode n = record(n31, 19, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	KT_EXPECT_EQ(ucreate(top, 1, &n), 0);
	// The field is filled to its last byte after record has run, which leaves it without a NUL.
	// Passed through record, the name would have been cut to a valid 31 characters.
	n = record("", 20, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	memset(n.sysctl_name, 'b', SYSCTL_NAMELEN);
	KT_EXPECT_EQ(ucreate(top, 1, &n), EINVAL);
	// Immediate values read back (a boolean's byte 42 as true); a record
	// naming a parent or another tree's version is refused.
	int v = 0;
	const int i4[2] = {300, 12};
	KT_EXPECT_EQ(read_int(i4, 2, &v), 0);
	KT_EXPECT_EQ(v, 42);
	const int b1[2] = {300, 16};
	uint8_t bv = 0;
	size_t bl = 1;
	KT_EXPECT_EQ(usysctl(b1, 2, &bv, &bl, nullptr, 0), 0);
	KT_EXPECT_EQ(bl, 1u);
	KT_EXPECT_EQ(bv, 1);
	n = record("par", 21, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	n.sysctl_parent = (struct sysctlnode *)rnode;
	KT_EXPECT_EQ(ucreate(top, 1, &n), EINVAL);
	n = record("ver", 21, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	n.sysctl_ver = 0x7777;
	KT_EXPECT_EQ(ucreate(top, 1, &n), EINVAL);
	// Nothing goes under a leaf.
	const int leaf[2] = {300, 2};
	n = record("under", 1, CTLTYPE_INT, CTLFLAG_IMMEDIATE);
	KT_EXPECT_EQ(ucreate(leaf, 2, &n), ENOTDIR);

	// A string longer than one piece of the copy: its whole length, NUL
	// included, and its bytes.
	char *s = (char *)ukva(U_DATA);
	for (int i = 0; i < 5000; i++)
		s[i] = (char)('a' + i % 26);
	s[5000] = '\0';
	n = record("long", 22, CTLTYPE_STRING, CTLFLAG_READWRITE);
	n.sysctl_data = (void *)U_DATA;
	KT_ASSERT_EQ(ucreate(top, 1, &n), 0);
	// 5000 letters and the NUL: the program gives no size, so the kernel has to find the end of
	// the string by itself.
	KT_EXPECT_EQ(n.sysctl_size, 5001u);
	static char back[5001];
	size_t len = 5001;
	const int lname[2] = {300, 22};
	// The user's copy is wiped first, so the bytes read back must come from the kernel's own.
	memset(s, 0, 5001);
	// old_sysctl takes the kernel's own addresses for name, buffer and length, so this read does
	// not pass through the user pages.
	KT_EXPECT_EQ(old_sysctl(const_cast<int *>(lname), 2, back, &len, nullptr, 0, nullptr), 0);
	KT_EXPECT_EQ(len, 5001u);
	KT_EXPECT_EQ(back[0], 'a');
	// The letters repeat every 26, and 4999 % 26 is 7, so the last one is "h". A piece copied to
	// the wrong place would break the pattern.
	KT_EXPECT_EQ(back[4999], (char)('a' + 4999 % 26));
	KT_EXPECT_EQ(back[5000], '\0');
	// Exactly one piece, and one byte more.
	for (int extra = 0; extra <= 1; extra++) {
		// For "p0" the NUL is byte 4096, the last of the first piece. For "p1" it is byte 4097, so
		// the first piece has no NUL in it and the search must go on into the second.
		memset(s, 'z', 4096 + extra);
		s[4095 + extra] = '\0';
		n = record(extra ? "p1" : "p0", 23 + extra, CTLTYPE_STRING, CTLFLAG_READWRITE);
		n.sysctl_data = (void *)U_DATA;
		KT_ASSERT_EQ(ucreate(top, 1, &n), 0);
		KT_EXPECT_EQ(n.sysctl_size, 4096u + extra);
	}
}

KTEST(sysctl, the_special_numbers_at_a_paths_end_and_boolean_writes)
{
	proc_boot(false);
	const struct sysctlnode *rnode = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &rnode, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	// The node refers to this variable and keeps no value itself, so the test can check each write
	// directly.
	static bool flag;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &rnode, nullptr, CTLFLAG_READWRITE, CTLTYPE_BOOL,
	                            "flag", nullptr, nullptr, 0, &flag, 0, 4, CTL_EOL),
	             0);
	static uint64_t quad = 7;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &rnode, nullptr, CTLFLAG_READWRITE, CTLTYPE_QUAD,
	                            "quad", nullptr, nullptr, 0, &quad, 0, 5, CTL_EOL),
	             0);
	struct sysctlnode q = record("", 0, CTLTYPE_NODE, 0);
	char buf[512];
	// Changing ones need a record; unknown ones are not supported.
	static const struct {
		int num;
		bool with_record;
		int error;
	} ends[] = {
	    {CTL_CREATE, false, EINVAL},  {CTL_CREATESYM, false, EINVAL},
	    {CTL_DESTROY, false, EINVAL}, {CTL_MMAP, false, EINVAL},
	    {CTL_MMAP, true, EOPNOTSUPP}, {-99, false, EOPNOTSUPP},
	    {-99, true, EOPNOTSUPP},
	};
	for (const auto &e : ends) {
		const int name[2] = {300, e.num};
		size_t len = sizeof(buf);
		// The record describes the existing leaf "flag", so a refusal that comes with it is not
		// about a wrong name or number.
		struct sysctlnode r = record("flag", 4, CTLTYPE_BOOL, 0);
		KT_EXPECT_EQ(usysctl(name, 2, buf, &len, e.with_record ? &r : nullptr,
		                     e.with_record ? sizeof(r) : 0), e.error);
	}
	// A missing node before the last component.
	const int deep[3] = {300, 77, CTL_QUERY};
	size_t len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(deep, 3, buf, &len, &q, sizeof(q)), ENOENT);
	// A query and a description need no record of a change.
	const int query[2] = {300, CTL_QUERY};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(query, 2, buf, &len, &q, sizeof(q)), 0);
	KT_EXPECT_EQ(len, 2 * sizeof(struct sysctlnode));

	// Booleans: one byte, any non-zero value is true.
	const int fl[2] = {300, 4};
	const uint8_t five = 5, zero = 0;
	const uint16_t two_bytes = 1;
	// 5 is stored as true, and the read below gives 1, not 5.
	KT_EXPECT_EQ(usysctl(fl, 2, nullptr, nullptr, &five, 1), 0);
	KT_EXPECT(flag);
	uint8_t got = 0;
	len = 1;
	KT_EXPECT_EQ(usysctl(fl, 2, &got, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(got, 1);
	KT_EXPECT_EQ(len, 1u);
	KT_EXPECT_EQ(usysctl(fl, 2, nullptr, nullptr, &two_bytes, 2), EINVAL);
	KT_EXPECT(flag);
	KT_EXPECT_EQ(usysctl(fl, 2, nullptr, nullptr, &zero, 1), 0);
	KT_EXPECT(!flag);
	// Quads: eight bytes exactly.
	const int qd[2] = {300, 5};
	const uint64_t nq = 0x1122334455667788ull;
	KT_EXPECT_EQ(usysctl(qd, 2, nullptr, nullptr, &nq, 4), EINVAL);
	// Still 7 after the refused write: the length is checked before any byte is stored.
	KT_EXPECT_EQ(quad, 7u);
	KT_EXPECT_EQ(usysctl(qd, 2, nullptr, nullptr, &nq, 8), 0);
	KT_EXPECT_EQ(quad, nq);
	// A leaf takes no further components.
	const int past[3] = {300, 5, 1};
	uint64_t v = 0;
	len = sizeof(v);
	KT_EXPECT_EQ(usysctl(past, 3, &v, &len, nullptr, 0), ENOTDIR);
}

KTEST(sysctl, flag_maps_translate_each_bit_set_and_nothing_else)
{
	// Each entry pairs a bit to look for with the bit to give. An entry whose first member is 0
	// ends the map.
	static const struct sysctl_flagmap map[] = {{0x1, 0x100}, {0x4, 0x400}, {0x8, 0x800}, {0, 0}};
	static const struct {
		int word, want;
	} cases[] = {
	    {0, 0}, {0x1, 0x100}, {0x2, 0}, {0x5, 0x500}, {0xf, 0xd00}, {0x10, 0}, {-1, 0xd00},
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(sysctl_map_flags(map, c.word), c.want);
	// The first member alone ends the map: the 0x1 beside it must not get into the result, even
	// with every bit set in the word.
	static const struct sysctl_flagmap empty[] = {{0, 0x1}};
	KT_EXPECT_EQ(sysctl_map_flags(empty, -1), 0);
}

KTEST(sysctl, a_program_destroys_nodes_by_number_name_and_version)
{
	proc_boot(false);
	const struct sysctlnode *top = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &top, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	KT_ASSERT_EQ(kernel_int(&top, "one", 1, 11, CTLFLAG_READWRITE), 0);
	KT_ASSERT_EQ(kernel_int(&top, "two", 2, 22, CTLFLAG_READWRITE), 0);
	KT_ASSERT_EQ(kernel_int(&top, "three", 3, 33, CTLFLAG_READWRITE), 0);
	KT_ASSERT_EQ(kernel_int(&top, "perm", 4, 44, CTLFLAG_PERMANENT), 0);
	const struct sysctlnode *sub = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &top, &sub, CTLFLAG_READWRITE, CTLTYPE_NODE, "sub",
	                            nullptr, nullptr, 0, nullptr, 0, 5, CTL_EOL),
	             0);
	// sub is used before top gets or loses another child, while the address handed back by the
	// creation still holds.
	KT_ASSERT_EQ(kernel_int(&sub, "leaf", 1, 1, CTLFLAG_READWRITE), 0);
	const int destroy[2] = {300, CTL_DESTROY};
	struct sysctlnode reply;
	// The record must agree with the node in all that it states. Number, name and version are
	// compared first and a mismatch gives ENOENT; the last two rows match and are refused for what
	// the node is. A version of 0 is not compared.
	static const struct {
		const char *name;
		int num;
		uint32_t ver;
		int error;
	} refused[] = {
	    {"two", 9, 0, ENOENT},      // no such number
	    {"twx", 2, 0, ENOENT},      // the number, another name
	    {"two", 2, 0x7777, ENOENT}, // the number, another version
	    {"perm", 4, 0, EPERM},
	    {"sub", 5, 0, ENOTEMPTY},
	};
	for (const auto &r : refused) {
		struct sysctlnode d = record(r.name, r.num, CTLTYPE_INT, 0);
		d.sysctl_ver = r.ver;
		size_t rl = sizeof(reply);
		KT_EXPECT_EQ(usysctl(destroy, 2, &reply, &rl, &d, sizeof(d)), r.error);
	}
	// The middle one by number alone: the reply is its record, the others
	// keep their order and values.
	struct sysctlnode d = record("", 2, CTLTYPE_INT, 0);
	size_t rl = sizeof(reply);
	KT_ASSERT_EQ(usysctl(destroy, 2, &reply, &rl, &d, sizeof(d)), 0);
	KT_EXPECT_EQ(rl, sizeof(reply));
	KT_EXPECT_STREQ(reply.sysctl_name, "two");
	KT_EXPECT_EQ(reply.sysctl_num, 2);
	struct sysctlnode q = record("", 0, CTLTYPE_NODE, 0);
	const int query[2] = {300, CTL_QUERY};
	static struct sysctlnode list[8];
	size_t len = sizeof(list);
	KT_ASSERT_EQ(usysctl(query, 2, list, &len, &q, sizeof(q)), 0);
	// Five children less one. The gap is closed, so 3, 4 and 5 follow 1 directly.
	KT_ASSERT_EQ(len, 4 * sizeof(struct sysctlnode));
	KT_EXPECT_EQ(list[0].sysctl_num, 1);
	KT_EXPECT_EQ(list[1].sysctl_num, 3);
	KT_EXPECT_EQ(list[2].sysctl_num, 4);
	KT_EXPECT_EQ(list[3].sysctl_num, 5);
	int v = 0;
	const int three[2] = {300, 3}, two[2] = {300, 2};
	KT_EXPECT_EQ(read_int(three, 2, &v), 0);
	// "three" has moved into the place of "two" and must still be found under its own number with
	// its own value.
	KT_EXPECT_EQ(v, 33);
	KT_EXPECT_EQ(read_int(two, 2, &v), ENOENT);
	// The last child of a node: then the node is empty and can go.
	const int sub_destroy[3] = {300, 5, CTL_DESTROY};
	d = record("leaf", 1, CTLTYPE_INT, 0);
	rl = sizeof(reply);
	KT_EXPECT_EQ(usysctl(sub_destroy, 3, &reply, &rl, &d, sizeof(d)), 0);
	const int sub_query[3] = {300, 5, CTL_QUERY};
	len = sizeof(list);
	KT_EXPECT_EQ(usysctl(sub_query, 3, list, &len, &q, sizeof(q)), 0);
	// An empty node can still be queried: the call succeeds with a length of 0.
	KT_EXPECT_EQ(len, 0u);
	d = record("sub", 5, CTLTYPE_NODE, 0);
	rl = sizeof(reply);
	KT_EXPECT_EQ(usysctl(destroy, 2, &reply, &rl, &d, sizeof(d)), 0);
	len = sizeof(list);
	KT_EXPECT_EQ(usysctl(query, 2, list, &len, &q, sizeof(q)), 0);
	// "one", "three" and "perm" are left.
	KT_EXPECT_EQ(len, 3 * sizeof(struct sysctlnode));
}

KTEST(sysctl, descriptions_are_listed_in_aligned_records)
{
	proc_boot(false);
	// The second leaf has no description. It still gets a record in the list, with an empty text
	// of length 1.
	static const char *descs[] = {"ab", nullptr, "abcdefg", "abcd"};
	const struct sysctlnode *top = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &top, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	const char *names[] = {"a", "b", "c", "d"};
	for (int i = 0; i < 4; i++)
		KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &top, nullptr, CTLFLAG_IMMEDIATE, CTLTYPE_INT,
		                            names[i], descs[i], nullptr, i, nullptr, 0, i + 1, CTL_EOL),
		             0);
	const int describe[2] = {300, CTL_DESCRIBE};
	static uint8_t buf[256];
	size_t len = sizeof(buf);
	KT_ASSERT_EQ(usysctl(describe, 2, buf, &len, nullptr, 0), 0);
	// Lengths with the NUL 3, 1, 8, 5: records of 16, 16, 20 and 20 bytes.
	static const struct {
		size_t at;
		int num;
		uint32_t len;
		const char *text;
	} want[] = {{0, 1, 3, "ab"}, {16, 2, 1, ""}, {32, 3, 8, "abcdefg"}, {52, 4, 5, "abcd"}};
	KT_EXPECT_EQ(len, 72u);
	for (const auto &w : want) {
		const struct sysctldesc *d = (const struct sysctldesc *)(buf + w.at);
		KT_EXPECT_EQ(d->descr_num, w.num);
		KT_EXPECT_EQ(d->descr_len, w.len);
		KT_EXPECT_STREQ(d->descr_str, w.text);
	}
	// Room for two records: two copied, the whole length asked for.
	len = 32;
	// 32 bytes hold exactly the first two records. The third is not begun, which the fill at byte
	// 32 shows, yet the length returned covers all four.
	KT_EXPECT_EQ(usysctl(describe, 2, buf, &len, nullptr, 0), ENOMEM);
	KT_EXPECT_EQ(len, 72u);
	KT_EXPECT_EQ(*((const uint8_t *)ukva(U_OLD) + 32), 0xee);
	// One by number; a number not there.
	struct sysctlnode one = record("", 3, CTLTYPE_INT, 0);
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(describe, 2, buf, &len, &one, sizeof(one)), 0);
	KT_EXPECT_EQ(len, 20u);
	KT_EXPECT_STREQ(((const struct sysctldesc *)buf)->descr_str, "abcdefg");
	one.sysctl_num = 9;
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(describe, 2, buf, &len, &one, sizeof(one)), ENOENT);
	// A leaf has nothing below to describe.
	const int leaf[3] = {300, 1, CTL_DESCRIBE};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(leaf, 3, buf, &len, nullptr, 0), ENOTDIR);
}

KTEST(sysctl, the_small_handlers_and_nodes_for_the_superuser_or_anyone)
{
	proc_boot(true);
	struct proc *root = proc_spawn(&proc0, 0, 0);
	proc_become(root);
	const struct sysctlnode *top = nullptr;
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, &top, CTLFLAG_READWRITE, CTLTYPE_NODE,
	                            "top", nullptr, nullptr, 0, nullptr, 0, 300, CTL_EOL),
	             0);
	const struct sysctlnode *na = nullptr;
	// This node has a handler, and the handler also answers for paths that go on below it, such as
	// the query further down.
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &top, &na, 0, CTLTYPE_NODE, "na", nullptr,
	                            sysctl_notavail, 0, nullptr, 0, 1, CTL_EOL),
	             0);
	// na is used at once, before the siblings added below can make top's array move.
	KT_ASSERT_EQ(kernel_int(&na, "inside", 1, 3), 0);
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &top, nullptr, 0, CTLTYPE_INT, "null", nullptr,
	                            sysctl_null, 0, nullptr, 0, 2, CTL_EOL),
	             0);
	static char blob[10] = "123456789";
	// The handler and not the flags decides here: the node is marked writable, yet the write below
	// is refused with EOPNOTSUPP.
	KT_ASSERT_EQ(sysctl_createv(nullptr, 0, &top, nullptr, CTLFLAG_READWRITE, CTLTYPE_STRUCT,
	                            "need", nullptr, sysctl_needfunc, 0, blob, sizeof(blob), 3,
	                            CTL_EOL),
	             0);
	KT_ASSERT_EQ(kernel_int(&top, "private", 4, 44, CTLFLAG_PRIVATE), 0);
	KT_ASSERT_EQ(kernel_int(&top, "anyone", 5, 55, CTLFLAG_READWRITE | CTLFLAG_ANYWRITE), 0);
	KT_ASSERT_EQ(kernel_int(&top, "rootonly", 6, 66, CTLFLAG_READWRITE), 0);

	// Not available: a query lists what is below, anything else is refused.
	char buf[256];
	size_t len = sizeof(buf);
	const int na_read[2] = {300, 1};
	KT_EXPECT_EQ(usysctl(na_read, 2, buf, &len, nullptr, 0), EOPNOTSUPP);
	struct sysctlnode q = record("", 0, CTLTYPE_NODE, 0);
	const int na_query[3] = {300, 1, CTL_QUERY};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(na_query, 3, buf, &len, &q, sizeof(q)), 0);
	KT_EXPECT_EQ(len, sizeof(struct sysctlnode));
	// The null handler: nothing to read.
	const int null[2] = {300, 2};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(null, 2, buf, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, 0u);
	// A placeholder: its bytes, cut to the room; no writes, no components.
	const int need[2] = {300, 3};
	len = sizeof(buf);
	KT_EXPECT_EQ(usysctl(need, 2, buf, &len, nullptr, 0), 0);
	KT_EXPECT_EQ(len, sizeof(blob));
	KT_EXPECT_STREQ(buf, "123456789");
	// 4 of the 10 bytes are delivered, the full size is reported, and the byte after them is left
	// alone.
	len = 4;
	KT_EXPECT_EQ(usysctl(need, 2, buf, &len, nullptr, 0), ENOMEM);
	KT_EXPECT_EQ(len, sizeof(blob));
	KT_EXPECT_EQ(*((const uint8_t *)ukva(U_OLD) + 4), 0xeeu);
	KT_EXPECT_EQ(usysctl(need, 2, nullptr, nullptr, "x", 2), EOPNOTSUPP);

	// An ordinary user: private nodes are hidden, only nodes anyone may
	// write are written.
	const int priv[2] = {300, 4}, any[2] = {300, 5}, ro[2] = {300, 6};
	int v = 0;
	// Read as the superuser first, which shows that the later EPERM is due to the user and not to
	// the node.
	KT_EXPECT_EQ(read_int(priv, 2, &v), 0);
	KT_EXPECT_EQ(v, 44);
	struct proc *user = proc_spawn(&proc0, 100, 100);
	proc_become(user);
	KT_EXPECT_EQ(read_int(priv, 2, &v), EPERM);
	const int32_t nv = 7;
	KT_EXPECT_EQ(usysctl(any, 2, nullptr, nullptr, &nv, 4), 0);
	KT_EXPECT_EQ(read_int(any, 2, &v), 0);
	KT_EXPECT_EQ(v, 7);
	// CTLFLAG_READWRITE alone allows writes by the superuser; an ordinary user also needs
	// CTLFLAG_ANYWRITE, which "anyone" has. Reading needs neither, and 66 shows that the refused
	// write changed nothing.
	KT_EXPECT_EQ(usysctl(ro, 2, nullptr, nullptr, &nv, 4), EPERM);
	KT_EXPECT_EQ(read_int(ro, 2, &v), 0);
	KT_EXPECT_EQ(v, 66);
}
