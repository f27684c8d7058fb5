// Kernel tracing through its kernel entry points on a tmpfs root: records
// that find the queue full are dropped, counted, and reported by the
// file's writer before it writes the rest; every record's layout read back
// from the file byte by byte, in each header version; the requests that
// fail.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/stat.h"
#include "sys/proc.h"
#include "sys/signal.h"
#include "sys/ktrace.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/siginfo.h"
#include "sys/syscallvar.h"
#include "sys/msgbuf.h"
#include "kern/vfs_syscalls.h"
#include "sys/syscallargs.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_msgbuf.h"
#include "tests/runner/ktest.h"
#include "tests/fs/tmpfs/tmpfs_env.h"

extern int ktd_maxentry;

namespace {

long u_open(const char *p, int flags, uint32_t mode = 0644)
	{ return usys(sys_open, sys_open_args{ustr(p), flags, mode}); }
long u_close(int fd) { return usys(sys_close, sys_close_args{fd}); }
long u_ktrace(const char *p, int ops, int facs, int pid)
	{ return usys(sys_ktrace, sys_ktrace_args{ustr(p), ops, facs, pid}); }

long
file_size(const char *p)
{
	long r = usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)UBUF});
	if (r != 0)
		return r;
	struct stat st;
	memcpy(&st, ukva(UBUF), sizeof(st));
	return (long)st.st_size;
}

alignas(8) char small_msgbuf[MSGBUF_HDRSIZE + 1024];

// The trace file's contents.
alignas(8) uint8_t trace[32768];

size_t
read_trace(const char *p)
{
	struct vnode *vp = nullptr;
	if (namei_simple_kernel(p, NSM_NOFOLLOW_NOEMULROOT, &vp) != 0)
		return 0;
	size_t resid = 0;
	struct lwp *l = curlwp_get();
	memset(trace, 0, sizeof(trace));
	const int error = vn_rdwr(UIO_READ, vp, trace, (int)sizeof(trace), 0, UIO_SYSSPACE, 0,
	    l->l_cred, &resid, l);
	vrele(vp);
	return error != 0 ? 0 : sizeof(trace) - resid;
}

uint32_t
le32(const uint8_t *b)
{
	return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

uint16_t
le16(const uint8_t *b)
{
	return (uint16_t)(b[0] | b[1] << 8);
}

// A record read back: its header fields and payload.
struct rec {
	uint32_t len;
	uint16_t type, version;
	uint32_t pid;
	const uint8_t *comm;
	int64_t sec;
	uint32_t frac, lid;
	const uint8_t *data;
};

// Splits the file into records with headers of the version given.
int
records(size_t n, int version, rec *out, int max)
{
	const size_t hl = version == 2 ? 48 : 44;
	size_t off = 0;
	int i = 0;
	while (off + hl <= n && i < max) {
		const uint8_t *h = trace + off;
		rec &r = out[i++];
		r.len = le32(h);
		r.type = le16(h + 4);
		r.version = le16(h + 6);
		r.pid = le32(h + 8);
		r.comm = h + 12;
		if (version == 2) {
			r.sec = (int64_t)((uint64_t)le32(h + 32) | (uint64_t)le32(h + 36) << 32);
			r.frac = le32(h + 40);
			r.lid = le32(h + 44);
		} else {
			r.sec = (int32_t)le32(h + 32);
			r.frac = le32(h + 36);
			r.lid = le32(h + 40);
		}
		r.data = h + hl;
		off += hl + r.len;
	}
	return off == n ? i : -1;
}

long u_fktrace(int fd, int ops, int facs, int pid)
	{ return usys(sys_fktrace, sys_fktrace_args{fd, ops, facs, pid}); }
long u_utrace(const char *label, vaddr_t addr, uint32_t len)
	{ return usys(sys_utrace, sys_utrace_args{ustr(label), (uint32_t)addr, len}); }

constexpr int ALL = KTRFAC(KTR_SYSCALL) | KTRFAC(KTR_SYSRET) | KTRFAC(KTR_NAMEI) |
    KTRFAC(KTR_GENIO) | KTRFAC(KTR_PSIG) | KTRFAC(KTR_CSW) | KTRFAC(KTR_EMUL) |
    KTRFAC(KTR_USER) | KTRFAC(KTR_EXEC_ARG) | KTRFAC(KTR_EXEC_ENV) | KTRFAC(KTR_SAUPCALL) |
    KTRFAC(KTR_MIB) | KTRFAC(KTR_EXEC_FD);

} // namespace

KTEST(ktrace, a_full_queue_drops_records_and_the_writer_logs_it)
{
	struct proc *p = tmpfs_env_boot(0);
	ktrinit();
	initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
	const int fd = (int)u_open("/tr", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close(fd);
	KT_ASSERT_EQ(u_ktrace("/tr", KTROP_SET, KTRFAC(KTR_PSIG) | KTRFAC(KTR_USER), p->p_pid),
	    0);
	// Signal records never wait for the writer: past the limit they are
	// dropped.
	ktd_maxentry = 4;
	sigset_t mask;
	sigemptyset(&mask);
	for (int i = 0; i < 10; i++)
		ktr_psig(SIGUSR1, 0, &mask, nullptr);
	// With room again, a user record waits for the queue to drain (the
	// writer runs while this LWP sleeps).
	ktd_maxentry = 10;
	ktr_kuser("drain", "data", 4);
	// Version 0 headers: 44 bytes.
	KT_EXPECT_EQ(file_size("/tr"), 5 * (44 + 28) + 44 + 20 + 4);
	char text[1024];
	tsup_msgbuf_text(text, sizeof(text));
	const char *line = strstr(text, "ktrace failed, fp 0x");
	KT_EXPECT(line != nullptr);
	if (line != nullptr)
		KT_EXPECT(strstr(line, ", error 0x2, total 5\n") != nullptr);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_CLEAR, KTRFAC(KTR_PSIG) | KTRFAC(KTR_USER), p->p_pid),
	    0);
	ktd_maxentry = 1000;
}

KTEST(ktrace, every_record_read_back_byte_by_byte)
{
	struct proc *p = tmpfs_env_boot(0);
	struct lwp *l = curlwp_get();
	ktrinit();
	strlcpy(p->p_comm, "a-command-name-of-20", sizeof(p->p_comm));
	const int fd = (int)u_open("/tr", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close(fd);
	// Each record waits until the writer has it in the file: nothing is lost
	// and the order is the calls' order.
	ktd_maxentry = 1;
	KT_ASSERT_EQ(u_ktrace("/tr", KTROP_SET | (2 << KTRFAC_VER_SHIFT), ALL, p->p_pid), 0);
	KT_EXPECT_EQ(p->p_traceflag & KTRFAC_VER_MASK, 2 << KTRFAC_VER_SHIFT);
	KT_EXPECT(p->p_trace_enabled);

	const register_t args[3] = {1, 2, (register_t)0xdeadbeef};
	ktr_syscall(5, args, 3);
	register_t rv[2] = {7, 9};
	ktr_sysret(0x12345, 0, rv);
	ktr_sysret(4, EBADF, rv);
	ktr_namei("/abc", 4);
	ktr_namei2("/emul", 5, "/x", 2);
	ktr_execarg("arg0", 5);
	ktr_execenv("A=1", 4);
	ktr_execfd(3, 1);
	const int mib[3] = {1, 6, 9};
	ktr_mib(mib, 3);
	uint8_t *u = (uint8_t *)ukva(UBUF);
	for (int i = 0; i < 5000; i++)
		u[i] = (uint8_t)(i * 13 + 1);
	ktr_genio(4, 1, (const void *)UBUF, 5000, 0);
	ktr_genio(4, 1, (const void *)UBUF, 5000, EIO);
	ktr_genio(4, 1, (const void *)UBUF, 0, 0);
	struct iovec iov[3] = {{(void *)UBUF, 3}, {(void *)(UBUF + 100), 0},
	                       {(void *)(UBUF + 200), 4}};
	ktr_geniov(6, 0, iov, 7, 0);
	ktr_mibio(2, 0, (const void *)(UBUF + 10), 2, 0);
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR2);
	// Signal, upcall and switch records do not wait: room for them all, and
	// the user record after them waits for the lot.
	ktd_maxentry = 20;
	ktr_psig(SIGUSR1 | 0x100, 0x1234, &mask, nullptr);
	ksiginfo_t ksi;
	memset(&ksi, 0, sizeof(ksi));
	ksi.ksi_flags = KSI_TRAP;
	ksi.ksi_signo = SIGSEGV;
	ksi.ksi_info._reason._fault._trap = 0x77;
	ktr_psig(SIGSEGV, 0, &mask, &ksi);
	ksi.ksi_flags = 0;
	ktr_psig(SIGSEGV, 0, &mask, &ksi);
	const uint8_t slots[36] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
	                           19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
	                           35, 36};
	ktr_saupcall(l, 2, 1, 1, 0x1000, 0x2000, slots);
	ktr_csw(1, 1);
	ktr_csw(0, 0);
	ktd_maxentry = 8;
	ktr_kuser("an-identifier-over-twenty", "xyz", 3);
	ktd_maxentry = 1;
	// A user record: its label cut, at most 2048 bytes of data.
	KT_EXPECT_EQ(u_utrace("label", UBUF, 2049), -ENOSPC);
	KT_EXPECT_EQ(u_utrace("a-label-of-over-twenty", UBUF, 2048), 0);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_CLEAR, ALL, p->p_pid), 0);
	KT_EXPECT_EQ(p->p_traceflag, 0);
	KT_EXPECT(!p->p_trace_enabled);
	// Nothing once cleared.
	ktr_namei("/late", 5);

	const size_t n = read_trace("/tr");
	static rec r[40];
	const int nr = records(n, 2, r, 40);
	KT_ASSERT_EQ(nr, 22);
	const char *emul = p->p_emul != nullptr ? p->p_emul->e_name : "zorvex";
	for (int i = 0; i < nr; i++) {
		KT_EXPECT_EQ(r[i].version, 2);
		KT_EXPECT_EQ(r[i].pid, (uint32_t)p->p_pid);
		KT_EXPECT_EQ(r[i].lid, (uint32_t)l->l_lid);
		KT_EXPECT_EQ(memcmp(r[i].comm, "a-command-name-o\0\0\0\0", 20), 0);
		KT_EXPECT_LT(r[i].frac, 1000000000u);
	}
	// The emulation's name comes first, once.
	KT_EXPECT_EQ(r[0].type, KTR_EMUL);
	KT_EXPECT_EQ(r[0].len, strlen(emul));
	KT_EXPECT_EQ(memcmp(r[0].data, emul, strlen(emul)), 0);
	static const uint8_t syscall_rec[20] = {5, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0,
	                                        0xef, 0xbe, 0xad, 0xde};
	static const uint8_t sysret_ok[16] = {0x45, 0x23, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0};
	static const uint8_t sysret_err[16] = {4, 0, 0, 0, EBADF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	static const uint8_t execfd[8] = {3, 0, 0, 0, 1, 0, 0, 0};
	static const uint8_t mibrec[12] = {1, 0, 0, 0, 6, 0, 0, 0, 9, 0, 0, 0};
	static const struct {
		int type;
		uint32_t len;
		const void *data;
	} fixed[] = {
	    {KTR_SYSCALL, 20, syscall_rec}, {KTR_SYSRET, 16, sysret_ok},
	    {KTR_SYSRET, 16, sysret_err},   {KTR_NAMEI, 4, "/abc"},
	    {KTR_NAMEI, 7, "/emul/x"},      {KTR_EXEC_ARG, 5, "arg0"},
	    {KTR_EXEC_ENV, 4, "A=1"},       {KTR_EXEC_FD, 8, execfd},
	    {KTR_MIB, 12, mibrec},
	};
	int i = 1;
	for (const auto &f : fixed) {
		KT_EXPECT_EQ(r[i].type, f.type);
		KT_EXPECT_EQ(r[i].len, f.len);
		KT_EXPECT_EQ(memcmp(r[i].data, f.data, f.len), 0);
		i++;
	}
	// 5000 bytes written: a record of a page and one of the rest.
	KT_EXPECT_EQ(r[i].type, KTR_GENIO);
	KT_EXPECT_EQ(r[i].len, 4096u);
	KT_EXPECT_EQ(le32(r[i].data), 4u);
	KT_EXPECT_EQ(le32(r[i].data + 4), 1u);
	KT_EXPECT_EQ(memcmp(r[i].data + 8, u, 4088), 0);
	i++;
	KT_EXPECT_EQ(r[i].type, KTR_GENIO);
	KT_EXPECT_EQ(r[i].len, 8u + 912);
	KT_EXPECT_EQ(memcmp(r[i].data + 8, u + 4088, 912), 0);
	i++;
	// Read through three pieces, the middle one empty.
	KT_EXPECT_EQ(r[i].type, KTR_GENIO);
	KT_EXPECT_EQ(r[i].len, 8u + 7);
	KT_EXPECT_EQ(le32(r[i].data), 6u);
	KT_EXPECT_EQ(le32(r[i].data + 4), 0u);
	KT_EXPECT_EQ(memcmp(r[i].data + 8, u, 3), 0);
	KT_EXPECT_EQ(memcmp(r[i].data + 11, u + 200, 4), 0);
	i++;
	KT_EXPECT_EQ(r[i].type, KTR_GENIO);
	KT_EXPECT_EQ(r[i].len, 8u + 2);
	KT_EXPECT_EQ(le32(r[i].data), 2u);
	KT_EXPECT_EQ(memcmp(r[i].data + 8, u + 10, 2), 0);
	i++;
	// Signals: number, action, mask, trap code; with the signal's information
	// after them when there is one.
	KT_EXPECT_EQ(r[i].type, KTR_PSIG);
	KT_EXPECT_EQ(r[i].len, 28u);
	KT_EXPECT_EQ(le32(r[i].data), (uint32_t)SIGUSR1);
	KT_EXPECT_EQ(le32(r[i].data + 4), 0x1234u);
	KT_EXPECT_EQ(memcmp(r[i].data + 8, &mask, 16), 0);
	KT_EXPECT_EQ(le32(r[i].data + 24), 0u);
	i++;
	KT_EXPECT_EQ(r[i].type, KTR_PSIG);
	KT_EXPECT_EQ(r[i].len, 156u);
	KT_EXPECT_EQ(le32(r[i].data), (uint32_t)SIGSEGV);
	KT_EXPECT_EQ(le32(r[i].data + 24), 0x77u);
	// The information as a 128-byte siginfo: its 32 bytes, zeros after.
	KT_EXPECT_EQ(memcmp(r[i].data + 28, &ksi.ksi_info, 32), 0);
	static const uint8_t zeros[96] = {};
	KT_EXPECT_EQ(memcmp(r[i].data + 60, zeros, 96), 0);
	i++;
	KT_EXPECT_EQ(r[i].len, 156u);
	KT_EXPECT_EQ(le32(r[i].data + 24), 0u);
	i++;
	KT_EXPECT_EQ(r[i].type, KTR_SAUPCALL);
	KT_EXPECT_EQ(r[i].len, 20u + 36);
	static const uint8_t sa_words[20] = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
	                                     0, 0x10, 0, 0, 0, 0x20, 0, 0};
	KT_EXPECT_EQ(memcmp(r[i].data, sa_words, 20), 0);
	KT_EXPECT_EQ(memcmp(r[i].data + 20, slots, 36), 0);
	i++;
	// A switch: out (from user space) with the time it went, then in.
	KT_EXPECT_EQ(r[i].type, KTR_CSW);
	KT_EXPECT_EQ(r[i].len, 8u);
	KT_EXPECT_EQ(le32(r[i].data), 1u);
	KT_EXPECT_EQ(le32(r[i].data + 4), 1u);
	KT_EXPECT_EQ(r[i].sec, (int64_t)l->l_ktrcsw.tv_sec);
	KT_EXPECT_EQ(r[i].frac, (uint32_t)l->l_ktrcsw.tv_nsec);
	i++;
	KT_EXPECT_EQ(r[i].type, KTR_CSW);
	KT_EXPECT_EQ(le32(r[i].data), 0u);
	KT_EXPECT_EQ(le32(r[i].data + 4), 0u);
	i++;
	KT_EXPECT_EQ(r[i].type, KTR_USER);
	KT_EXPECT_EQ(r[i].len, 20u + 3);
	KT_EXPECT_EQ(memcmp(r[i].data, "an-identifier-over-\0xyz", 23), 0);
	i++;
	KT_EXPECT_EQ(r[i].type, KTR_USER);
	KT_EXPECT_EQ(r[i].len, 20u + 2048);
	KT_EXPECT_EQ(memcmp(r[i].data, "a-label-of-over-twe\0", 20), 0);
	KT_EXPECT_EQ(memcmp(r[i].data + 20, u, 2048), 0);
	i++;
	KT_EXPECT_EQ(i, nr);
	ktd_maxentry = 1000;
}

KTEST(ktrace, older_header_versions_and_facilities_not_asked_for)
{
	struct proc *p = tmpfs_env_boot(0);
	struct lwp *l = curlwp_get();
	ktrinit();
	ktd_maxentry = 1;
	for (int version = 0; version <= 1; version++) {
		const char *path = version == 0 ? "/v0" : "/v1";
		const int fd = (int)u_open(path, O_WRONLY | O_CREAT, 0644);
		KT_ASSERT(fd >= 0);
		u_close(fd);
		KT_ASSERT_EQ(u_ktrace(path, KTROP_SET | (version << KTRFAC_VER_SHIFT),
		    KTRFAC(KTR_NAMEI) | KTRFAC(KTR_USER), p->p_pid), 0);
		ktr_namei("/n", 2);
		// Facilities not set leave nothing.
		const register_t args[1] = {1};
		ktr_syscall(1, args, 1);
		ktr_execarg("x", 2);
		ktr_psig(SIGUSR1, 0, &p->p_sigctx.ps_sigignore, nullptr);
		ktr_kuser("end", "e", 1);
		KT_EXPECT_EQ(u_ktrace(path, KTROP_CLEAR, KTRFAC(KTR_NAMEI) | KTRFAC(KTR_USER),
		    p->p_pid), 0);
		const size_t n = read_trace(path);
		rec r[4];
		KT_ASSERT_EQ(records(n, version, r, 4), 2);
		KT_EXPECT_EQ(n, 44u * 2 + 2 + 21);
		for (int i = 0; i < 2; i++) {
			KT_EXPECT_EQ(r[i].version, version);
			if (version == 0) {
				// Microseconds and no LWP.
				KT_EXPECT_LT(r[i].frac, 1000000u);
				KT_EXPECT_EQ(r[i].lid, 0u);
			} else {
				KT_EXPECT_LT(r[i].frac, 1000000000u);
				KT_EXPECT_EQ(r[i].lid, (uint32_t)l->l_lid);
			}
		}
		KT_EXPECT_EQ(r[0].type, KTR_NAMEI);
		KT_EXPECT_EQ(memcmp(r[0].data, "/n", 2), 0);
		KT_EXPECT_EQ(r[1].type, KTR_USER);
	}
	ktd_maxentry = 1000;
}

KTEST(ktrace, requests_that_fail)
{
	struct proc *p = tmpfs_env_boot(0);
	ktrinit();
	int fd = (int)u_open("/tr", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close(fd);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/d"), 0755}), 0);
	const int facs = KTRFAC(KTR_NAMEI);
	// A version past the newest sets nothing.
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET | (3 << KTRFAC_VER_SHIFT), facs, p->p_pid), -EPERM);
	KT_EXPECT_EQ(p->p_traceflag, 0);
	KT_EXPECT(p->p_tracep == nullptr);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET, 0, p->p_pid), -EINVAL);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET, KTRFAC_PERSISTENT, p->p_pid), -EINVAL);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET, facs, 99999), -ESRCH);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET, facs, INT_MIN), -ESRCH);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET, facs, -99999), -ESRCH);
	KT_EXPECT_EQ(u_ktrace("/d", KTROP_SET, facs, p->p_pid), -EISDIR);
	KT_EXPECT_EQ(u_ktrace("/none", KTROP_SET, facs, p->p_pid), -ENOENT);
	KT_EXPECT_EQ(p->p_traceflag, 0);
	// By the process group, then cleared by file.
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET | KTRFLAG_DESCEND, facs, -p->p_pgrp->pg_id), 0);
	KT_EXPECT_EQ(p->p_traceflag & KTRFAC_FACS, facs);
	KT_EXPECT(p->p_tracep != nullptr);
	KT_EXPECT(ktr_point(facs));
	KT_EXPECT(!ktr_point(KTRFAC(KTR_USER)));
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_CLEARFILE, facs, 0), 0);
	KT_EXPECT(p->p_tracep == nullptr);
	KT_EXPECT_EQ(p->p_traceflag, 0);
	KT_EXPECT(!ktr_point(facs));
	// Through a descriptor: it must be open for writing.
	fd = (int)u_open("/tr", O_RDONLY);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_fktrace(fd, KTROP_SET, facs, p->p_pid), -EBADF);
	u_close(fd);
	KT_EXPECT_EQ(u_fktrace(fd, KTROP_SET, facs, p->p_pid), -EBADF);
	fd = (int)u_open("/tr", O_WRONLY);
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(u_fktrace(fd, KTROP_SET, facs | KTRFAC_INHERIT, p->p_pid), 0);
	KT_EXPECT_EQ(p->p_traceflag & (KTRFAC_FACS | KTRFAC_INHERIT), facs | KTRFAC_INHERIT);
	// Clearing one of two facilities keeps the file; clearing the last drops it.
	KT_EXPECT_EQ(u_fktrace(fd, KTROP_SET, KTRFAC(KTR_USER), p->p_pid), 0);
	KT_EXPECT_EQ(u_fktrace(fd, KTROP_CLEAR, facs, p->p_pid), 0);
	KT_EXPECT(p->p_tracep != nullptr);
	KT_EXPECT_EQ(p->p_traceflag & KTRFAC_FACS, KTRFAC(KTR_USER));
	KT_EXPECT_EQ(u_fktrace(fd, KTROP_CLEAR, KTRFAC(KTR_USER), p->p_pid), 0);
	KT_EXPECT(p->p_tracep == nullptr);
	KT_EXPECT_EQ(p->p_traceflag, 0);
	u_close(fd);
}

KTEST(ktrace, children_inherit_when_asked_and_others_processes_are_refused)
{
	struct proc *p = tmpfs_env_boot(0);
	ktrinit();
	const int fd = (int)u_open("/tr", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close(fd);
	const int facs = KTRFAC(KTR_NAMEI) | KTRFAC(KTR_USER);
	// The second process is this one's sibling: the first stays as it was.
	struct proc *q = tmpfs_env_become(0, 0);
	KT_ASSERT_EQ(u_ktrace("/tr", KTROP_SET, facs, p->p_pid), 0);
	struct proc c1, c2;
	memset(&c1, 0, sizeof(c1));
	memset(&c2, 0, sizeof(c2));
	// Without the inherit bit a child starts untraced.
	ktrace_fork(p, &c1);
	KT_EXPECT_EQ(c1.p_traceflag, 0);
	KT_EXPECT(c1.p_tracep == nullptr);
	KT_ASSERT_EQ(u_ktrace("/tr", KTROP_SET, facs | KTRFAC_INHERIT, p->p_pid), 0);
	ktrace_fork(p, &c2);
	KT_EXPECT_EQ(c2.p_traceflag, p->p_traceflag);
	KT_EXPECT(c2.p_tracep == p->p_tracep);
	KT_EXPECT(c2.p_tracep != nullptr);
	KT_EXPECT_EQ(c2.p_trace_enabled, p->p_trace_enabled);
	// The child's reference goes with it; the parent's stays.
	ktrderef(&c2);
	KT_EXPECT(c2.p_tracep == nullptr);
	KT_EXPECT_EQ(c2.p_traceflag, 0);
	KT_EXPECT(p->p_tracep != nullptr);
	KT_EXPECT(q->p_tracep == nullptr);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_CLEARFILE, facs, 0), 0);
	KT_EXPECT(p->p_tracep == nullptr);

	// An ordinary user may not trace a process of another user, nor clear
	// another's tracing by file.
	KT_ASSERT_EQ(u_ktrace("/tr", KTROP_SET, facs, p->p_pid), 0);
	KT_ASSERT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/tr"), 0666}), 0);
	tmpfs_env_become(100, 100);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_SET, facs, q->p_pid), -EPERM);
	KT_EXPECT(q->p_tracep == nullptr);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_CLEAR, facs, p->p_pid), -EPERM);
	KT_EXPECT_EQ(u_ktrace("/tr", KTROP_CLEARFILE, facs, 0), -EPERM);
	KT_EXPECT(p->p_tracep != nullptr);
}

// A file system that fills: the writer's failure stops tracing to that file
// for every process and says why.
KTEST(ktrace, a_write_that_fails_stops_tracing_and_is_logged)
{
	struct proc *p = tmpfs_env_boot(0, 16 * PAGE_SIZE, 0);
	ktrinit();
	initmsgbuf(small_msgbuf, sizeof(small_msgbuf));
	int fd = (int)u_open("/tr", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	u_close(fd);
	// Fill what is left with one file.
	fd = (int)u_open("/fill", O_WRONLY | O_CREAT, 0644);
	KT_ASSERT(fd >= 0);
	memset(ukva(UBUF), 'f', PAGE_SIZE);
	for (int i = 0; i < 32; i++)
		if (usys(sys_write, sys_write_args{fd, (uint32_t)UBUF, (uint32_t)PAGE_SIZE}) !=
		    (long)PAGE_SIZE)
			break;
	u_close(fd);
	ktd_maxentry = 1;
	KT_ASSERT_EQ(u_ktrace("/tr", KTROP_SET, KTRFAC(KTR_USER), p->p_pid), 0);
	KT_ASSERT(p->p_tracep != nullptr);
	static char big[2048];
	memset(big, 'b', sizeof(big));
	// Records until one cannot be written.
	for (int i = 0; i < 8 && p->p_tracep != nullptr; i++)
		ktr_kuser("big", big, sizeof(big));
	KT_EXPECT(p->p_tracep == nullptr);
	KT_EXPECT_EQ(p->p_traceflag, 0);
	char text[1024];
	tsup_msgbuf_text(text, sizeof(text));
	KT_EXPECT(strstr(text, "ktrace write failed, errno 28, tracing stopped\n") != nullptr);
	ktd_maxentry = 1000;
}
