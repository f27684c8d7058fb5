// The socket layer through its kernel entry points, on local sockets with
// a tmpfs root: how many pending connections a backlog admits, accept
// filters registered by the test (with the check of the names handed to
// the module system), the lower limit of sb_max, the pcblist nodes, page
// loans of large writes from user space and where their windows lie, and
// the kernel wait on one socket.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/protosw.h"
#include "sys/domain.h"
#include "sys/un.h"
#include "sys/sysctl.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "sys/poll.h"
#include "sys/select.h"
#include "sys/kthread.h"
#include "sys/time.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_pmap.h"
#include "arch/arm/include/pte.h"
#include "arch/arm/include/pmap.h"
#include "tests/uvm/uvm_env.h"
#include "lib/libkern/libkern.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

void	soinit(void);
void	soinit1(void);

// The general kern nodes are not linked: their limit is defined here.
int sb_max = 262144;

// The module system as the filter lookup sees it: records what it is
// asked for and loads nothing.
u_int module_gen = 1;
char asked[8][32];
int nasked;

int
module_autoload(const char *name, int)
{
	if (nasked < 8)
		strlcpy(asked[nasked++], name, sizeof(asked[0]));
	return ENOENT;
}

namespace {

void
boot(void)
{
	tmpfs_env_boot(0);
	mbinit();
	soinit();
	soinit1();
	domaininit(false);
}

struct socket *
listener(const char *path, int backlog)
{
	struct socket *so = nullptr;
	KT_EXPECT_EQ(socreate(AF_LOCAL, &so, SOCK_STREAM, 0, curlwp, nullptr), 0);
	if (so == nullptr)
		return nullptr;
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	struct sockaddr_un *sun = mtod(nam, struct sockaddr_un *);
	memset(sun, 0, sizeof(*sun));
	sun->sun_family = AF_LOCAL;
	strlcpy(sun->sun_path, path, sizeof(sun->sun_path));
	sun->sun_len = (uint8_t)(2 + strlen(path));
	nam->m_len = sun->sun_len;
	KT_EXPECT_EQ(sobind(so, nam, curlwp), 0);
	m_free(nam);
	KT_EXPECT_EQ(solisten(so, backlog, curlwp), 0);
	return so;
}

// Pending connections the listener takes before refusing.
int
admitted(struct socket *head)
{
	int n = 0;
	solock(head);
	while (n < 10 && sonewconn(head, SS_ISCONNECTED) != nullptr)
		n++;
	sounlock(head);
	return n;
}

int callbacks, creates, destroys;

void
kt_callback(struct socket *, void *, int, int)
{
	callbacks++;
}

void *
kt_create(struct socket *, char *arg)
{
	creates++;
	return strcmp(arg, "refuse") == 0 ? nullptr : (void *)&creates;
}

void
kt_destroy(struct socket *)
{
	destroys++;
}

struct accept_filter kt_filter = {"ktfilt", kt_callback, kt_create, kt_destroy, {}, 0};

int
set_filter(struct socket *so, const char *name, const char *arg = "")
{
	struct accept_filter_arg afa;
	memset(&afa, 0, sizeof(afa));
	strlcpy(afa.af_name, name, sizeof(afa.af_name));
	strlcpy(afa.af_arg, arg, sizeof(afa.af_arg));
	return so_setsockopt(curlwp, so, SOL_SOCKET, SO_ACCEPTFILTER, &afa, sizeof(afa));
}

int
clear_filter(struct socket *so)
{
	return so_setsockopt(curlwp, so, SOL_SOCKET, SO_ACCEPTFILTER, nullptr, 0);
}

} // namespace

KTEST(socket, a_backlog_of_n_admits_three_halves_n_plus_one)
{
	boot();
	struct { const char *path; int backlog, admitted; } cases[] = {
		{"/b0", 0, 1}, {"/b1", 1, 2}, {"/b2", 2, 4}, {"/b4", 4, 7},
	};
	for (auto &c : cases) {
		struct socket *so = listener(c.path, c.backlog);
		KT_ASSERT(so != nullptr);
		KT_EXPECT_EQ(admitted(so), c.admitted);
		// Closing the listener aborts every queued connection.
		KT_EXPECT_EQ(soclose(so), 0);
	}
	KT_EXPECT_EQ(sb_max_set(16383), EINVAL);
	KT_EXPECT_EQ(sb_max_set(16384), 0);
	KT_EXPECT_EQ(sb_max_set(262144), 0);
}

KTEST(socket, accept_filters_hold_connections_until_ready_or_removed)
{
	boot();
	KT_ASSERT_EQ(accept_filt_add(&kt_filter), 0);
	KT_EXPECT_EQ(accept_filt_add(&kt_filter), EEXIST);

	// Not listening: refused, and the use count is back where it was.
	struct socket *plain;
	KT_ASSERT_EQ(socreate(AF_LOCAL, &plain, SOCK_STREAM, 0, curlwp, nullptr), 0);
	KT_EXPECT_EQ(set_filter(plain, "ktfilt"), EINVAL);
	KT_EXPECT_EQ(kt_filter.accf_refcnt, 0u);
	soclose(plain);

	struct socket *so = listener("/acc", 5);
	struct sockopt sopt;
	sockopt_init(&sopt, SOL_SOCKET, SO_ACCEPTFILTER, 0);
	KT_EXPECT_EQ(sogetopt(so, &sopt), EINVAL);
	sockopt_destroy(&sopt);

	KT_EXPECT_EQ(set_filter(so, "ktfilt", "refuse"), EINVAL);
	KT_EXPECT_EQ(kt_filter.accf_refcnt, 0u);
	KT_EXPECT_EQ(set_filter(so, "ktfilt"), 0);
	KT_EXPECT_EQ(kt_filter.accf_refcnt, 1u);
	KT_EXPECT_EQ(set_filter(so, "ktfilt"), EINVAL);
	KT_EXPECT_EQ(accept_filt_del(&kt_filter), EBUSY);

	// The saved name comes back in af_arg.
	sockopt_init(&sopt, SOL_SOCKET, SO_ACCEPTFILTER, 0);
	KT_EXPECT_EQ(sogetopt(so, &sopt), 0);
	struct accept_filter_arg *afa = (struct accept_filter_arg *)sopt.sopt_data;
	KT_EXPECT_STREQ(afa->af_name, "ktfilt");
	KT_EXPECT_STREQ(afa->af_arg, "ktfilt");
	sockopt_destroy(&sopt);

	// New connections stay incomplete; the filter sees them.
	solock(so);
	struct socket *c1 = sonewconn(so, SS_ISCONNECTED);
	struct socket *c2 = sonewconn(so, SS_ISCONNECTED);
	KT_ASSERT(c1 != nullptr && c2 != nullptr);
	soisconnected(c1);
	soisconnected(c2);
	KT_EXPECT_EQ(callbacks, 2);
	KT_EXPECT_EQ(so->so_q0len, 2);
	KT_EXPECT_EQ(so->so_qlen, 0);
	sounlock(so);

	// Removing the filter completes what it held, at once.
	KT_EXPECT_EQ(clear_filter(so), 0);
	KT_EXPECT_EQ(so->so_q0len, 0);
	KT_EXPECT_EQ(so->so_qlen, 2);
	KT_EXPECT_EQ(destroys, 1);
	KT_EXPECT_EQ(kt_filter.accf_refcnt, 0u);
	KT_EXPECT_EQ(set_filter(so, "ktfilt"), 0);
	KT_EXPECT_EQ(clear_filter(so), 0);
	KT_EXPECT_EQ(accept_filt_del(&kt_filter), 0);
	soclose(so);

	// Unknown filters: only names of letters, digits and underscores
	// reach the module system; the others are ENOENT all the same.
	so = listener("/acc2", 5);
	nasked = 0;
	KT_EXPECT_EQ(set_filter(so, "http_ready2"), ENOENT);
	KT_EXPECT_EQ(set_filter(so, "../etc"), ENOENT);
	KT_EXPECT_EQ(set_filter(so, "a b"), ENOENT);
	KT_EXPECT_EQ(set_filter(so, ""), ENOENT);
	KT_EXPECT_EQ(nasked, 1);
	KT_EXPECT_STREQ(asked[0], "accf_http_ready2");
	soclose(so);
}

namespace {

// The pcblist node of the stream sockets, through the node query.
int
pcblist(void *buf, size_t *len, int elem_size, int count)
{
	struct sysctlnode nodes[8];
	size_t qlen = sizeof(nodes);
	int qname[4] = {CTL_NET, AF_LOCAL, SOCK_STREAM, CTL_QUERY};
	struct sysctlnode q;
	memset(&q, 0, sizeof(q));
	q.sysctl_flags = SYSCTL_VERSION;
	int error = old_sysctl(qname, 4, nodes, &qlen, &q, sizeof(q), nullptr);
	if (error != 0)
		return error;
	for (size_t i = 0; i < qlen / sizeof(nodes[0]); i++) {
		if (strcmp(nodes[i].sysctl_name, "pcblist") != 0)
			continue;
		int name[8] = {CTL_NET, AF_LOCAL, SOCK_STREAM, nodes[i].sysctl_num, 0, 0, elem_size,
		    count};
		return old_sysctl(name, 8, buf, len, nullptr, 0, nullptr);
	}
	return ENOENT;
}

} // namespace

KTEST(socket, pcblist_reports_local_stream_sockets_with_descriptors)
{
	boot();
	int fd1, fd2;
	KT_ASSERT_EQ(fsocreate(AF_LOCAL, nullptr, SOCK_STREAM, 0, curlwp, &fd1), 0);
	KT_ASSERT_EQ(fsocreate(AF_LOCAL, nullptr, SOCK_STREAM, 0, curlwp, &fd2), 0);
	size_t len = 0;
	KT_EXPECT_EQ(pcblist(nullptr, &len, 640, 0), 0);
	KT_EXPECT_EQ(len, 2 * sizeof(struct kinfo_pcb) + 12800);
	static struct kinfo_pcb ki[4];
	len = sizeof(ki);
	KT_EXPECT_EQ(pcblist(ki, &len, 600, 4), EINVAL);
	len = sizeof(ki);
	KT_EXPECT_EQ(pcblist(ki, &len, 640, 4), 0);
	KT_EXPECT_EQ(len, 2 * sizeof(struct kinfo_pcb));
	KT_EXPECT_EQ(ki[0].ki_family, 1u);
	KT_EXPECT_EQ(ki[0].ki_type, 1u);
	KT_EXPECT_EQ(ki[0].ki_s[0], 2);
	KT_EXPECT_EQ(ki[0].ki_s[1], AF_LOCAL);
	// One record asked for: one copied, the size needed for both.
	memset(ki, 0, sizeof(ki));
	len = sizeof(ki);
	KT_EXPECT_EQ(pcblist(ki, &len, 640, 1), 0);
	KT_EXPECT_EQ(ki[1].ki_family, 0u);
}

namespace {

struct loan_seen {
	int chains, loaned, largest;
	long bytes;
} seen;

void
see_chain(struct socket *, struct mbuf *m)
{
	seen.chains++;
	for (; m != nullptr; m = m->m_next) {
		seen.bytes += m->m_len;
		if ((m->m_flags & M_EXT) && (m->m_flags & M_EXT_PAGES)) {
			seen.loaned++;
			if ((int)m->m_ext.ext_size > seen.largest)
				seen.largest = (int)m->m_ext.ext_size;
		}
	}
}

long
send_user(struct socket *so, vaddr_t va, size_t len)
{
	struct iovec iov = {(void *)va, len};
	struct uio uio = {&iov, 1, 0, (int)len, UIO_WRITE, curproc->p_vmspace};
	int error = sosend(so, nullptr, &uio, nullptr, nullptr, 0, curlwp);
	return error ? -error : (long)(len - (size_t)uio.uio_resid);
}

char sink[131072];

uint8_t
sink_at(size_t off)
{
	return (uint8_t)sink[off];
}

long
drain(struct socket *so, size_t len)
{
	long got = 0;
	while ((size_t)got < len) {
		struct iovec iov = {sink + got, sizeof(sink) - (size_t)got};
		struct uio uio = {&iov, 1, 0, (int)(sizeof(sink) - (size_t)got), UIO_READ, nullptr};
		uio_setup_sysspace(&uio);
		int flags = MSG_DONTWAIT;
		if (soreceive(so, nullptr, &uio, nullptr, nullptr, &flags) != 0)
			break;
		got = (long)sizeof(sink) - uio.uio_resid;
	}
	return got;
}

// A connected local stream pair whose buffers take 200000 bytes, and
// 128 KiB of user memory at 0x800000 whose pages each hold their number.
bool
loan_setup(struct socket **s1, struct socket **s2)
{
	KT_EXPECT_EQ(socreate(AF_LOCAL, s1, SOCK_STREAM, 0, curlwp, nullptr), 0);
	KT_EXPECT_EQ(socreate(AF_LOCAL, s2, SOCK_STREAM, 0, curlwp, *s1), 0);
	solock(*s1);
	KT_EXPECT_EQ(soconnect2(*s1, *s2), 0);
	sounlock(*s1);
	int big = 200000;
	KT_EXPECT_EQ(so_setsockopt(curlwp, *s1, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big)), 0);
	KT_EXPECT_EQ(so_setsockopt(curlwp, *s2, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big)), 0);

	struct vm_map *map = &curproc->p_vmspace->vm_map;
	vaddr_t va = 0x800000;
	const vsize_t size = 128 * 1024;
	KT_EXPECT_EQ(uvm_map(map, &va, size, nullptr, UVM_UNKNOWN_OFFSET, 0,
	    UVM_MAPFLAG(UVM_PROT_RW, UVM_PROT_ALL, UVM_INH_COPY, UVM_ADV_NORMAL, UVM_FLAG_COW)), 0);
	for (vaddr_t p = va; p < va + size; p += PAGE_SIZE)
		if (uvm_env_write(map, p, (uint8_t)(p >> 12)) != 0)
			return false;
	return va == 0x800000;
}

} // namespace

KTEST(socket, large_writes_from_user_space_are_loaned_small_ones_copied)
{
	boot();
	struct socket *s1, *s2;
	KT_ASSERT(loan_setup(&s1, &s2));
	struct vm_map *map = &curproc->p_vmspace->vm_map;
	vaddr_t va = 0x800000;

	sosend_hook = see_chain;
	KT_EXPECT_EQ(sock_loan_thresh, 4096);
	// The environment's copies reach only its own user pages (UBUF on).
	memset(ukva(UBUF), 'c', 3000);
	KT_EXPECT_EQ(send_user(s1, UBUF, 3000), 3000);
	KT_EXPECT_EQ(seen.loaned, 0);
	KT_EXPECT_EQ(drain(s2, 3000), 3000);

	seen = {};
	KT_EXPECT_EQ(send_user(s1, va, 100000), 100000);
	KT_EXPECT_EQ(seen.bytes, 100000);
	KT_EXPECT_GE(seen.loaned, 2);
	KT_EXPECT_LE(seen.largest, 65536);
	sosend_hook = nullptr;
	struct vm_page *pg = PHYS_TO_VM_PAGE(uvm_env_pa(map, va));
	KT_EXPECT_GT(pg->loan_count, 0);
	KT_EXPECT_EQ(drain(s2, 100000), 100000);
	// The reader has the bytes the pages held.
	KT_EXPECT_EQ(sink_at(0), (uint8_t)(va >> 12));
	KT_EXPECT_EQ(sink_at(PAGE_SIZE), (uint8_t)((va + PAGE_SIZE) >> 12));
	soclose(s1);
	soclose(s2);
}

// A send that may not wait fills what room the buffer has and then ends
// with EWOULDBLOCK instead of sleeping for the reader; a waiting one is
// refused nothing.
KTEST(socket, a_send_that_may_not_wait_fills_the_room_and_does_not_block)
{
	boot();
	struct socket *s1, *s2;
	KT_ASSERT(socreate(AF_LOCAL, &s1, SOCK_STREAM, 0, curlwp, nullptr) == 0);
	KT_ASSERT(socreate(AF_LOCAL, &s2, SOCK_STREAM, 0, curlwp, s1) == 0);
	solock(s1);
	KT_EXPECT_EQ(soconnect2(s1, s2), 0);
	sounlock(s1);
	static char chunk[3000];
	memset(chunk, 'd', sizeof(chunk));
	long sent = 0;
	int error = 0;
	for (int i = 0; i < 1000 && error == 0; i++) {
		struct iovec iov = {chunk, sizeof(chunk)};
		struct uio uio = {&iov, 1, 0, (int)sizeof(chunk), UIO_WRITE, nullptr};
		uio_setup_sysspace(&uio);
		error = sosend(s1, nullptr, &uio, nullptr, nullptr, MSG_DONTWAIT, curlwp);
		sent += (long)sizeof(chunk) - uio.uio_resid;
	}
	KT_EXPECT_EQ(error, EWOULDBLOCK);
	KT_EXPECT_GT(sent, 0);
	// Every byte taken reached the reader, none twice.
	KT_EXPECT_EQ(drain(s2, (size_t)sent), sent);
	KT_EXPECT_EQ(sink_at(0), (uint8_t)'d');
	KT_EXPECT_EQ(sink_at((size_t)sent - 1), (uint8_t)'d');
	soclose(s1);
	soclose(s2);
}

namespace {

struct window {
	vaddr_t start, end;
} windows[8];
int nwindows;

void
see_windows(struct socket *, struct mbuf *m)
{
	for (; m != nullptr && nwindows < 8; m = m->m_next)
		if ((m->m_flags & M_EXT) && (m->m_flags & M_EXT_PAGES)) {
			vaddr_t b = (vaddr_t)(char *)m->m_ext.ext_buf;
			windows[nwindows++] = {trunc_page(b), round_page(b + m->m_ext.ext_size)};
		}
}

bool
in_window(vaddr_t va)
{
	for (int i = 0; i < nwindows; i++)
		if (va >= windows[i].start && va < windows[i].end)
			return true;
	return false;
}

// The physical page of second-level tables that holds the entry of
// kernel address va; 0 when no coarse table maps its megabyte.
paddr_t
table_page(vaddr_t va)
{
	pd_entry_t *pde;
	if (!pmap_get_pde(pmap_kernel(), va, &pde) || !l1pte_page_p(*pde))
		return 0;
	return (paddr_t)(*pde & L1_C_ADDR_MASK) & ~(paddr_t)PAGE_MASK;
}

} // namespace

// A loan window's entries change with every large write: the table pages
// that hold them describe nothing but loan windows.
KTEST(socket, loan_windows_share_no_table_page_with_other_kernel_mappings)
{
	boot();
	struct socket *s1, *s2;
	KT_ASSERT(loan_setup(&s1, &s2));
	nwindows = 0;
	sosend_hook = see_windows;
	KT_EXPECT_EQ(send_user(s1, 0x800000, 100000), 100000);
	sosend_hook = nullptr;
	KT_ASSERT(nwindows >= 2);
	int others = 0;
	for (int i = 0; i < nwindows; i++) {
		paddr_t tp = table_page(windows[i].start);
		KT_ASSERT(tp != 0);
		// One page of tables covers at most four megabytes.
		vaddr_t mib = windows[i].start >> 20;
		for (vaddr_t m = mib - 3; m <= mib + 3; m++) {
			if (m < (KERNEL_BASE >> 20) || m > 0xfff || table_page(m << 20) != tp)
				continue;
			for (vaddr_t va = m << 20; va < (m + 1) << 20; va += PAGE_SIZE) {
				paddr_t pa;
				if (pmap_extract(pmap_kernel(), va, &pa) && !in_window(va))
					others++;
			}
		}
	}
	KT_EXPECT_EQ(others, 0);
	KT_EXPECT_EQ(drain(s2, 100000), 100000);
	KT_EXPECT_EQ(sink_at(0), (uint8_t)(0x800000 >> 12));
	soclose(s1);
	soclose(s2);
}

namespace {

struct socket *pair_so[2];

void
pair_writer(void *)
{
	struct mbuf *m = m_gethdr(M_WAIT, MT_DATA);
	memcpy(mtod(m, char *), "ping", 4);
	m->m_len = m->m_pkthdr.len = 4;
	KT_EXPECT_EQ(sosend(pair_so[1], nullptr, nullptr, m, nullptr, 0, curlwp), 0);
	kthread_exit(0);
}

} // namespace

KTEST(socket, pollsock_returns_once_the_socket_is_ready_or_no_time_is_left)
{
	boot();
	for (int i = 0; i < 2; i++)
		KT_ASSERT_EQ(socreate(AF_LOCAL, &pair_so[i], SOCK_STREAM, 0, curlwp, nullptr), 0);
	solock(pair_so[0]);
	KT_ASSERT_EQ(soconnect2(pair_so[0], pair_so[1]), 0);
	sounlock(pair_so[0]);

	struct timespec bad = {0, 2000000000, 0};
	KT_EXPECT_EQ(pollsock(pair_so[0], &bad, POLLIN), EINVAL);
	// Writable at once; nothing to read, and no time to wait.
	struct timespec none = {0, 0, 0};
	KT_EXPECT_EQ(pollsock(pair_so[0], &none, POLLOUT), 0);
	KT_EXPECT_EQ(pollsock(pair_so[0], &none, POLLIN), 0);
	KT_EXPECT_EQ(pair_so[0]->so_rcv.sb_cc, 0u);

	// The writer runs only once this LWP sleeps: its data wake a wait
	// without a limit, with either setting of direct notification.
	for (int direct = 0; direct < 2; direct++) {
		direct_select = direct;
		struct lwp *wl;
		KT_ASSERT_EQ(kthread_create(PRI_NONE, KTHREAD_MPSAFE, nullptr, pair_writer, nullptr,
		    &wl, "pairwr"), 0);
		KT_EXPECT_EQ(pair_so[0]->so_rcv.sb_cc, 0u);
		KT_EXPECT_EQ(pollsock(pair_so[0], nullptr, POLLIN), 0);
		solock(pair_so[0]);
		KT_EXPECT_EQ(pair_so[0]->so_rcv.sb_cc, 4u);
		sbflush(&pair_so[0]->so_rcv);
		sounlock(pair_so[0]);
	}
	direct_select = 0;
}
