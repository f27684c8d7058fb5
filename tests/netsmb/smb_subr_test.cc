// The server error mapping, owned copies and the string writers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "netsmb/mchain.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_subr.h"
#include "tests/runner/ktest.h"
#include "tests/netsmb/netsmb_env.h"

namespace {

// Collects what smb_maperror prints during one mapped() call, kept zero-terminated so that it
// compares as a string; outlen is the number of characters stored.
char out[256];
size_t outlen;

void
cap_putc(int c)
{
	// The last byte is kept for the terminator: after 255 characters further output is dropped and
	// the string stays valid.
	if (outlen < sizeof(out) - 1)
		out[outlen++] = (char)c;
	out[outlen] = '\0';
}

// The error of a pair and what it printed.
int
mapped(int eclass, int code)
{
	// The buffer is emptied first, so the text belongs to this pair alone. The saved hook has to
	// go back before returning, or whatever prints through v_putc later would land in out.
	outlen = 0;
	out[0] = '\0';
	auto saved = v_putc;
	v_putc = cap_putc;
	int e = smb_maperror(eclass, code);
	v_putc = saved;
	return e;
}

} // namespace

KTEST(smb_subr, server_errors_map_to_errno_values)
{
	netsmb_env_boot();
	// Pairs that must map without printing. Class 1 code 158 maps to 0 although neither number is
	// zero.
	static const struct {
		int eclass, code, error;
	} cases[] = {
		{0, 0, 0}, {1, 1, EINVAL}, {1, 2, ENOENT}, {1, 4, EMFILE}, {1, 5, EACCES},
		{1, 6, EBADF}, {1, 8, ENOMEM}, {1, 9, EFAULT}, {1, 13, E2BIG}, {1, 15, ENXIO},
		{1, 17, EXDEV}, {1, 32, EACCES}, {1, 33, EDEADLK}, {1, 80, EEXIST},
		{1, 112, EDQUOT}, {1, 123, ENOENT}, {1, 145, ENOTEMPTY}, {1, 158, 0},
		{1, 183, EEXIST}, {1, 1022, EMSGSIZE}, {2, 1, EINVAL}, {2, 2, EAUTH}, {2, 3, EIO},
		{2, 4, EACCES}, {2, 5, ENETRESET}, {2, 91, EAUTH}, {2, 2239, EPERM},
		{2, 2241, EPERM}, {2, 2242, EAUTH}, {2, 65535, EBADRPC}, {3, 19, EROFS},
		{3, 20, ENODEV}, {3, 23, EIO}, {3, 24, EBADRPC}, {3, 31, ECANCELED},
		{3, 32, ETXTBSY}, {3, 33, EDEADLK},
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(mapped(c.eclass, c.code), c.error);
		KT_EXPECT_STREQ(out, "");
	}
	// Pairs that print. 2:6 has an error and a message of its own; the other three fall back to
	// EBADRPC and name the pair. 0:5 shows that class 0 alone does not mean success.
	KT_EXPECT_EQ(mapped(2, 6), EAUTH);
	KT_EXPECT_STREQ(out, "NetBIOS name is invalid\n");
	KT_EXPECT_EQ(mapped(9, 9), EBADRPC);
	KT_EXPECT_STREQ(out, "Unmapped error 9:9\n");
	KT_EXPECT_EQ(mapped(1, 14), EBADRPC);
	KT_EXPECT_STREQ(out, "Unmapped error 1:14\n");
	KT_EXPECT_EQ(mapped(0, 5), EBADRPC);
	KT_EXPECT_STREQ(out, "Unmapped error 0:5\n");
}

KTEST(smb_subr, copies_and_string_writers)
{
	netsmb_env_boot();
	char *s = smb_strdup(nullptr);
	KT_EXPECT_STREQ(s, "");
	smb_strfree(s);
	s = smb_strdup("share");
	KT_EXPECT_STREQ(s, "share");
	smb_strfree(s);
	KT_EXPECT(smb_memdupin(nullptr, 8193) == nullptr);
	uint8_t *z = (uint8_t *)smb_zmalloc(64, M_SMBTEMP);
	for (int i = 0; i < 64; i++)
		KT_EXPECT_EQ(z[i], 0);
	free(z, M_SMBTEMP);

	struct sockaddr sa;
	memset(&sa, 0x5a, sizeof(sa));
	// The address claims 6 bytes, so the comparison below covers 6 and leaves the rest of the copy
	// open.
	sa.sa_len = 6;
	struct sockaddr *c = dup_sockaddr(&sa, 1);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(memcmp(c, &sa, 6), 0);
	free(c, M_SMBSTR);

	struct smb_vc vc;
	memset(&vc, 0, sizeof(vc));
	struct mbchain mb;
	KT_ASSERT_EQ(mb_init(&mb), 0);
	// A length of 0 adds nothing, even with a valid pointer.
	KT_EXPECT_EQ(smb_put_dmem(&mb, &vc, "xyz", 0, SMB_CS_NONE), 0);
	KT_EXPECT_EQ(mb.mb_count, 0);
	KT_EXPECT_EQ(smb_put_dstring(&mb, &vc, "\\\\FILER", SMB_CS_NONE), 0);
	KT_EXPECT(mb.mb_copier == nullptr);
	// With a conversion handle the bytes go through the copier unchanged.
	int handle;
	vc.vc_toserver = &handle;
	KT_EXPECT_EQ(smb_put_dstring(&mb, &vc, "data", SMB_CS_UPPER), 0);
	KT_EXPECT(mb.mb_copier == smb_copy_iconv);
	KT_EXPECT(mb.mb_copyarg == &handle);
	// Both strings carry their ending zero: 7 + 1 bytes for the first and 4 + 1 for the second
	// make 13. SMB_CS_UPPER leaves "data" in lower case here.
	KT_EXPECT_EQ(mb.mb_count, 13);
	KT_EXPECT_EQ(memcmp(mtod(mb.mb_top, char *), "\\\\FILER\0data\0", 13), 0);
	mb_done(&mb);
}

KTEST(smb_subr, any_pending_signal_interrupts_a_request)
{
	netsmb_env_boot();
	KT_EXPECT_EQ(smb_proc_intr(nullptr), 0);
	static struct lwp bare;	// a kernel thread: no process, no signals
	KT_EXPECT_EQ(smb_proc_intr(&bare), 0);
	KT_EXPECT_EQ(smb_proc_intr(curlwp), 0);
	// The bit is set directly in the thread's own pending set, with nothing delivered. It must be
	// cleared again, as curlwp outlives this test.
	sigaddset(&curlwp->l_sigpend.sp_set, SIGINT);
	KT_EXPECT_EQ(smb_proc_intr(curlwp), EINTR);
	sigdelset(&curlwp->l_sigpend.sp_set, SIGINT);
	KT_EXPECT_EQ(smb_proc_intr(curlwp), 0);
}
