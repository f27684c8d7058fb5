// The debugging build's dumps and checks that need no allocator: the hex
// printer, the kqueue consistency check over hand-built queues, and the
// "debug" sysctl node.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/eventvar.h"
#include "sys/sysctl.h"
#include "sys/debug_check.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/uvm/uvm_env.h"

namespace {

// The text printed() returns lives here, so the next printed() call overwrites it; compare or copy
// a result before capturing again.
char said[256];
size_t nsaid;

void
keep_putc(int c)
{
	// One byte stays reserved for the terminator: at most 255 characters are kept, later ones are
	// dropped, and nsaid stops at 255 so the write below stays in bounds.
	if (nsaid < sizeof(said) - 1)
		said[nsaid++] = (char)c;
	said[nsaid] = '\0';
}

// What fn printed on the console.
template <typename F>
const char *
printed(F fn)
{
	nsaid = 0;
	said[0] = '\0';
	// The hook is put back only after fn returns, so fn has to return normally for later output to
	// reach the old console routine.
	void (*saved)(int) = v_putc;
	v_putc = keep_putc;
	fn();
	v_putc = saved;
	return said;
}

// A queue of hand-made notes: status of each, and the count it claims.
struct fake_kq {
	struct kqueue kq;
	struct knote kn[4];
};

// The count is stored as given rather than worked out from status, so a test can make it disagree
// with the list. n may be at most 4, the size of kn. The list links point into f, so f must not be
// copied or moved afterwards.
void
fake_kq_init(fake_kq *f, const int *status, int n, u_int count)
{
	memset(f, 0, sizeof(*f));
	TAILQ_INIT(&f->kq.kq_head);
	mutex_init(&f->kq.kq_lock, MUTEX_DEFAULT, IPL_SCHED);
	for (int i = 0; i < n; i++) {
		f->kn[i].kn_status = status[i];
		f->kn[i].kn_kq = &f->kq;
		TAILQ_INSERT_TAIL(&f->kq.kq_head, &f->kn[i], kn_tqe);
	}
	f->kq.kq_count = count;
}

void
fake_kq_check(fake_kq *f)
{
	mutex_spin_enter(&f->kq.kq_lock);
	kq_check(&f->kq);
	mutex_spin_exit(&f->kq.kq_lock);
}

// A properly queued note carries both bits of Q; the failing cases below drop one bit at a time.
constexpr int Q = KN_QUEUED | KN_ACTIVE, M = KN_MARKER;

// Reads below CTL_DEBUG by putting that number in front of tail: {0, CTL_DEBUG_NAME} becomes a
// three-part name. n must stay below CTL_MAXNAME.
int
debug_sysctl(const int *tail, u_int n, void *old, size_t *oldlen)
{
	int name[CTL_MAXNAME] = {CTL_DEBUG};
	for (u_int i = 0; i < n; i++)
		name[1 + i] = tail[i];
	return old_sysctl(name, 1 + n, old, oldlen, nullptr, 0, nullptr);
}

} // namespace

KTEST(debug_hexprint, label_then_bytes_without_a_newline)
{
	const uint8_t bytes[] = {0xde, 0xad, 0x00, 0x0f};
	KT_EXPECT_STREQ(printed([&] { hexprint("key", bytes, 4); }), "key: len=000004 0xdead000f");
	// A zero length still prints the 0x prefix, with no digits after it.
	KT_EXPECT_STREQ(printed([&] { hexprint("iv", bytes, 0); }), "iv: len=000000 0x");
	KT_EXPECT_STREQ(printed([&] { hexprint("x", bytes, 1); }), "x: len=000001 0xde");
}

KTEST(debug_hexprint, DISABLED_a_negative_length_panics)
{
	ktest_console_to_host();
	hexprint("bad", "", -1);
}

// Queues that are consistent: empty, markers only, notes among markers.
KTEST(debug_kq_check, consistent_queues_pass)
{
	// count covers queued notes but not markers: the last case links four entries, two of them
	// markers, and claims 2. A disabled note still counts.
	static const struct {
		int status[4];
		int n;
		u_int count;
	} cases[] = {
		{{}, 0, 0},
		{{M, M}, 2, 0},
		{{Q}, 1, 1},
		{{M, Q, M, Q | KN_DISABLED}, 4, 2},
	};
	for (const auto &c : cases) {
		fake_kq f;
		fake_kq_init(&f, c.status, c.n, c.count);
		fake_kq_check(&f);
	}
	// kq_check reports by panicking, not by a return value, so getting here is the result.
	KT_EXPECT(true);
}

// Each inconsistency on its own: the panic names it.
KTEST(debug_kq_check, DISABLED_a_note_neither_queued_nor_marker)
{
	ktest_console_to_host();
	fake_kq f;
	// The count of 1 matches the list, which leaves the missing KN_QUEUED as the only
	// inconsistency.
	const int st[] = {KN_ACTIVE};
	fake_kq_init(&f, st, 1, 1);
	fake_kq_check(&f);
}

KTEST(debug_kq_check, DISABLED_a_note_of_another_queue)
{
	ktest_console_to_host();
	fake_kq f, g;
	const int st[] = {Q};
	fake_kq_init(&f, st, 1, 1);
	fake_kq_init(&g, st, 0, 0);
	// The note stays linked on f's list and only its back pointer changes; g is empty and just
	// lends its address.
	f.kn[0].kn_kq = &g.kq;
	fake_kq_check(&f);
}

KTEST(debug_kq_check, DISABLED_a_queued_note_not_active)
{
	ktest_console_to_host();
	fake_kq f;
	const int st[] = {KN_QUEUED};
	fake_kq_init(&f, st, 1, 1);
	fake_kq_check(&f);
}

KTEST(debug_kq_check, DISABLED_more_notes_than_counted)
{
	ktest_console_to_host();
	fake_kq f;
	// The marker is not counted, so two queued notes stand against a claimed 1.
	const int st[] = {M, Q, Q};
	fake_kq_init(&f, st, 3, 1);
	fake_kq_check(&f);
}

KTEST(debug_kq_check, DISABLED_fewer_notes_than_counted)
{
	ktest_console_to_host();
	fake_kq f;
	// One queued note against a claimed 3; the marker does not help to make up the difference.
	const int st[] = {Q, M};
	fake_kq_init(&f, st, 2, 3);
	fake_kq_check(&f);
}

// debug holds debug0, debug1 (name and value, hidden) and one node per
// switch, each on the variable itself.
KTEST(debug_sysctl, the_switches_by_slot_and_by_name)
{
	uvm_env_boot();
	sysctl_init();
	struct sysctlnode nodes[16];
	size_t len = sizeof(nodes);
	struct sysctlnode qnode;
	memset(&qnode, 0, sizeof(qnode));
	qnode.sysctl_flags = SYSCTL_VERSION;
	int name[2] = {CTL_DEBUG, CTL_QUERY};
	KT_ASSERT_EQ(old_sysctl(name, 2, nodes, &len, &qnode, sizeof(qnode), nullptr), 0);
	// On return len holds the bytes filled in, so dividing by the node size gives the number of
	// children.
	const size_t n = len / sizeof(nodes[0]);
	KT_ASSERT_EQ(n, 4u);
	int syncnum = -1, busynum = -1;
	for (size_t i = 0; i < n; i++) {
		const char *nm = nodes[i].sysctl_name;
		const uint32_t fl = nodes[i].sysctl_flags & SYSCTL_FLAGMASK;
		if (strcmp(nm, "debug0") == 0 || strcmp(nm, "debug1") == 0) {
			// nm[5] is the digit after "debug", so debug1 must have node number 1.
			KT_EXPECT_EQ(nodes[i].sysctl_num, nm[5] - '0');
			KT_EXPECT_EQ(fl & CTLFLAG_HIDDEN, (uint32_t)CTLFLAG_HIDDEN);
		} else if (strcmp(nm, "syncprt") == 0) {
			syncnum = nodes[i].sysctl_num;
		} else if (strcmp(nm, "busyprt") == 0) {
			busynum = nodes[i].sysctl_num;
		} else {
			// A string literal is never null, so its negation is false and this expectation fails
			// whenever it is reached.
			KT_EXPECT(!"unexpected node under debug");
		}
		KT_EXPECT_EQ(fl & CTLFLAG_PERMANENT, (uint32_t)CTLFLAG_PERMANENT);
	}
	KT_ASSERT(syncnum >= 0 && busynum >= 0);

	char buf[32];
	len = sizeof(buf);
	const int name0[] = {0, CTL_DEBUG_NAME}, name1[] = {1, CTL_DEBUG_NAME};
	KT_ASSERT_EQ(debug_sysctl(name0, 2, buf, &len), 0);
	KT_EXPECT_STREQ(buf, "syncprt");
	// The first read left the length of its own result in len, so the full buffer size is set
	// again.
	len = sizeof(buf);
	KT_ASSERT_EQ(debug_sysctl(name1, 2, buf, &len), 0);
	KT_EXPECT_STREQ(buf, "busyprt");

	// Two different values, so a slot or name wired to the wrong switch would show.
	syncprt = 7;
	busyprt = 11;
	int v = 0;
	len = sizeof(v);
	const int value0[] = {0, CTL_DEBUG_VALUE}, value1[] = {1, CTL_DEBUG_VALUE};
	KT_EXPECT_EQ(debug_sysctl(value0, 2, &v, &len), 0);
	KT_EXPECT_EQ(v, 7);
	KT_EXPECT_EQ(debug_sysctl(value1, 2, &v, &len), 0);
	KT_EXPECT_EQ(v, 11);
	KT_EXPECT_EQ(debug_sysctl(&syncnum, 1, &v, &len), 0);
	KT_EXPECT_EQ(v, 7);
	KT_EXPECT_EQ(debug_sysctl(&busynum, 1, &v, &len), 0);
	KT_EXPECT_EQ(v, 11);
	// Read-only: a write is refused and the switch keeps its value.
	int nv = 1;
	int wname[] = {CTL_DEBUG, syncnum};
	KT_EXPECT_EQ(old_sysctl(wname, 2, nullptr, nullptr, &nv, sizeof(nv), nullptr), EPERM);
	KT_EXPECT_EQ(syncprt, 7);
	// The switches are globals; zeroing them keeps 7 and 11 from reaching later tests.
	syncprt = busyprt = 0;
}
