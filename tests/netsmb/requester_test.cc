// The requester from circuit creation to reads and writes, against a
// scripted server behind a transport of the test's own: each message the
// I/O thread sends is answered at once from the script, and the test reads
// back what was sent.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/uio.h"
#include "sys/lwp.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/timetc.h"
#include "sys/cpu.h"
#include "sys/callout.h"
#include "sys/kauth.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/proc.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "kern/subr_prf.h"
#include "netsmb/mchain.h"
#include "netsmb/netbios.h"
#include "netsmb/smb.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_iod.h"
#include "netsmb/smb_rq.h"
#include "netsmb/smb_smb.h"
#include "netsmb/smb_subr.h"
#include "netsmb/smb_tran.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "tests/netsmb/netsmb_env.h"
#include "fs/smbfs/smbfs.h"
#include "sys/socketvar.h"
#include "sys/syscallargs.h"
#include "sys/event.h"
#include "sys/dirent.h"
#include "sys/mount.h"
#include "sys/module.h"
#include "sys/buf.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/conf.h"
#include "sys/stat.h"
#include "sys/fcntl.h"
#include "netsmb/smb_dev.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "kern/vfs_syscalls.h"
#include "miscfs/specfs/specdev.h"

void	nsmbattach(int);
extern const struct cdevsw nsmb_cdevsw;

namespace {

// What the scripted server does.
struct script {
	int dindex = 7;			// dialect picked
	uint8_t secmode = 0x03;		// user level, encrypted passwords
	uint16_t maxmux = 50;
	uint32_t maxbuf = 16644;
	uint32_t caps = 0x0000c018;	// large read/write, NT SMBs, large files
	uint8_t chlen = 8;
	uint8_t ssn_class = 0;		// session setup error
	uint16_t ssn_code = 0;
	uint32_t file_size = 0;		// bytes a read finds
	int over_read = 0;		// extra bytes a read answers with
	int read_cut = 0;		// bytes a read's answer counts but leaves out
	int t2_overcount = 0;		// added to the last answer's data count
	int challenge_cut = 0;		// challenge bytes the negotiation answer leaves out
	bool hold_echo = false;		// keep ECHO answers until released
	// ECHO answered after a reply of another multiplex id, and twice.
	bool echo_strays = false;
	bool nt_short = false;		// the NT negotiation answer one word short
	bool t2_misorder = false;	// the first answer's parameters displaced
	bool t2_data_misorder = false;	// the second answer's data displaced
	// Change notification: an error, or these actions as records.
	uint8_t notify_class = 0;
	uint16_t notify_code = 0;
	uint8_t notify_setup = 0;	// setup words in the reply
	uint32_t notify_actions[4] = {};
	int notify_n = 0;
	// The core SEARCH: entries the directory holds, at most per reply;
	// a data length one off when bad.
	int search_total = 0;
	int search_batch = 40;
	bool search_bad = false;
	const char *search_name = nullptr;	// a single entry of this name
	bool search_dots = false;		// "." and ".." first
	int bind_error = 0, connect_error = 0;	// what the transport answers
	// The core READ answer's words, a data length short of its count;
	// bytes a core WRITE answer says it did not write.
	int core_wc = 5, core_dlen_short = 0, write_short = 0;
	uint16_t t2_error = 0;		// a DOS error for every transaction
	// The share's space: QUERY INFORMATION DISK's words (units, blocks
	// a unit, block size, free units, reserved) and how many are sent;
	// QUERY_FS_INFORMATION's allocation record and its length.
	uint16_t disk[5] = {1000, 4, 512, 300, 0};
	uint8_t disk_wc = 5;
	uint32_t fs_alloc[4] = {0x1234, 8, 0x12345, 0x2345};	// id, sectors a unit, units, free
	uint16_t fs_bps = 512;
	int fs_len = 0;		// 0: the generic two-message answer
	uint16_t maxvcs = 1;	// the negotiation answer's circuits
	int16_t tz = 0;		// and the server's zone, minutes west
	uint8_t tc_class = 0;	// tree connection error
	uint16_t tc_code = 0;
	int readx_pad = 1;	// bytes between READ ANDX's byte count and data
	int readx_high = -1;	// READ ANDX's high count word, when not the count's
	// Replies to this command get this many words more (or fewer: the
	// last ones dropped), their bytes unchanged.
	int shape_cmd = -1, shape_words = 0;
	// The next sends that fail, and with what; the user id given.
	int send_fail = 0, send_error = ENOTCONN;
	int send_fail_cmd = -1;	// only sends of this command fail
	uint16_t uid = 100;
	bool ntcreate = false;	// NT CREATE ANDX answered (handle 0x77)
	int cut_cmd = -1, cut_bytes = 0;	// replies to it this much shorter
	// Before each ECHO answer: one with another signature, and a piece
	// shorter than a header; the next receives that fail, and with what.
	bool echo_junk = false;
	bool notify_hold = false;	// NT TRANSACT answers kept until released
	int recv_fail = 0, recv_error = ENOTCONN;
	bool guid = false;	// the NT answer's server id before its challenge
};

struct sent_msg {
	uint8_t buf[70000];
	int len;
};

struct script srv;

// The scripted server's view of one transaction.
struct t2_state {
	uint8_t param[70000];
	uint8_t data[70000];
	int totp, totd, gotp, gotd;
	int primary_pcount, primary_dcount, secondaries;
	bool bad_order;
	uint16_t setup;
} t2s;
sent_msg sent[16];
int nsent;
struct mbuf *replies[16];
int nreplies;
struct mbuf *held[16];
int nheld;
// Wakes the test when the server holds an answer or a thread ends.
kmutex_t test_mtx;
kcondvar_t test_cv;

void
test_wake(void)
{
	mutex_enter(&test_mtx);
	cv_broadcast(&test_cv);
	mutex_exit(&test_mtx);
}
uint8_t challenge[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
int tdata_token;

// The negotiation answer's challenge: its length as the script says (the
// bytes past the eight of the challenge zero), less the bytes cut.
void
put_challenge(struct mbchain *mb)
{
	uint8_t b[256] = {};
	memcpy(b, challenge, sizeof(challenge));
	mb_put_mem(mb, (const char *)b, (size_t)(srv.chlen - srv.challenge_cut), MB_COPY_SYSTEM);
}

// A reply: header for the request in q, then words and bytes.
struct reply {
	struct mbchain mb;
	uint8_t *wc;
	uint8_t *bc;
};

void
reply_start(struct reply *r, const uint8_t *q, uint8_t eclass = 0, uint16_t ecode = 0)
{
	mb_init(&r->mb);
	mb_put_mem(&r->mb, SMB_SIGNATURE, 4, MB_COPY_SYSTEM);
	mb_put_uint8(&r->mb, q[4]);
	mb_put_uint8(&r->mb, eclass);
	mb_put_uint8(&r->mb, 0);
	mb_put_uint16le(&r->mb, ecode);
	mb_put_uint8(&r->mb, 0x80);
	mb_put_uint16le(&r->mb, 0x0001);
	mb_put_mem(&r->mb, nullptr, 12, MB_COPY_ZERO);
	mb_put_uint16le(&r->mb, 7);		// tree id
	mb_put_uint16le(&r->mb, le16dec(q + 26));
	mb_put_uint16le(&r->mb, srv.uid);	// user id
	mb_put_mem(&r->mb, (const char *)q + 30, 2, MB_COPY_SYSTEM);
	r->wc = (uint8_t *)mb_reserve(&r->mb, 1);
	r->mb.mb_count = 0;
}

void
reply_bytes(struct reply *r)
{
	*r->wc = (uint8_t)(r->mb.mb_count / 2);
	r->bc = (uint8_t *)mb_reserve(&r->mb, 2);
	r->mb.mb_count = 0;
}

void
reply_end(struct reply *r)
{
	le16enc(r->bc, (uint16_t)r->mb.mb_count);
	mb_fixhdr(&r->mb);
	replies[nreplies++] = mb_detach(&r->mb);
}

// A TRANSACTION2 answer in one message: parameters at 56, data at the
// next four-byte boundary.
void
t2_answer(struct reply *r, const uint8_t *q, const uint8_t *param, int plen, const uint8_t *data,
    int dlen)
{
	struct mbchain *mb = &r->mb;
	const int poff = 56, doff = (poff + plen + 3) & ~3;
	reply_start(r, q);
	mb_put_uint16le(mb, (uint16_t)plen);
	mb_put_uint16le(mb, (uint16_t)dlen);
	mb_put_uint16le(mb, 0);
	mb_put_uint16le(mb, (uint16_t)plen);
	mb_put_uint16le(mb, (uint16_t)poff);
	mb_put_uint16le(mb, 0);
	mb_put_uint16le(mb, (uint16_t)dlen);
	mb_put_uint16le(mb, (uint16_t)doff);
	mb_put_uint16le(mb, 0);
	mb_put_uint8(mb, 0);
	mb_put_uint8(mb, 0);
	reply_bytes(r);
	mb_put_uint8(mb, 0);
	mb_put_mem(mb, (const char *)param, (size_t)plen, MB_COPY_SYSTEM);
	mb_put_mem(mb, nullptr, (size_t)(doff - poff - plen), MB_COPY_ZERO);
	mb_put_mem(mb, (const char *)data, (size_t)dlen, MB_COPY_SYSTEM);
	reply_end(r);
}

// FIND_FIRST2/FIND_NEXT2 answers: the directory's entries, at most 60 per
// answer; the search resumes after the entries already sent. With dots,
// the first two are "." and "..".
int find_total = 0, find_sent = 0, find_firsts = 0;
int find_cut = 0;	// bytes cut from the end of the entries
bool find_dots = false;

void
find_answer(struct reply *r, const uint8_t *q)
{
	const bool first = t2s.setup == 1;
	const uint16_t level = le16dec(t2s.param + (first ? 6 : 4));
	if (first) {
		find_sent = 0;
		find_firsts++;
	}
	const int n = MIN(MIN(find_total - find_sent, 60), (int)le16dec(t2s.param + 2));
	uint8_t data[60 * 96];
	int dlen = 0, lastname = 0;
	for (int i = 0; i < n; i++) {
		char name[16];
		if (find_dots && find_sent + i < 2)
			strlcpy(name, find_sent + i == 0 ? "." : "..", sizeof(name));
		else
			snprintf(name, sizeof(name), "entry-%04d", find_sent + i);
		const int nl = (int)strlen(name);
		uint8_t *e = data + dlen;
		if (level == 1) {
			memset(e, 0, 23);
			// Access on 1 January 1980 at the entry's hour, writes on
			// the 2nd at 00:01:02; an allocation size that is no size.
			le16enc(e + 4, 0x21);
			le16enc(e + 6, (uint16_t)(((find_sent + i) % 24) << 11));
			le16enc(e + 8, 0x22);
			le16enc(e + 10, 0x21);
			le32enc(e + 12, (uint32_t)(find_sent + i));
			le32enc(e + 16, 0xfffffffe);
			e[20] = 0x20;
			e[22] = (uint8_t)nl;
			memcpy(e + 23, name, (size_t)nl);
			e[23 + nl] = 0;
			lastname = dlen + 23;
			dlen += 24 + nl;
		} else {
			const int len = (64 + nl + 3) & ~3;
			memset(e, 0, (size_t)len);
			le32enc(e, i + 1 < n ? (uint32_t)len : 0);
			// Made, read, written and changed at times apart.
			const int64_t sec = 1000000000 + find_sent + i;
			le64enc(e + 8, (uint64_t)((sec - 300000) * 10000000 + 116444736000000000LL));
			le64enc(e + 16, (uint64_t)((sec - 200000) * 10000000 + 116444736000000000LL));
			le64enc(e + 24, (uint64_t)(sec * 10000000 + 116444736000000000LL));
			le64enc(e + 32, (uint64_t)((sec - 100000) * 10000000 + 116444736000000000LL));
			le32enc(e + 40, (uint32_t)(find_sent + i));
			le64enc(e + 48, 0xfffffffffffffffeULL);
			le32enc(e + 56, 0x20);
			le32enc(e + 60, (uint32_t)nl);
			memcpy(e + 64, name, (size_t)nl);
			lastname = dlen + 64;
			dlen += len;
		}
	}
	find_sent += n;
	dlen = MAX(dlen - find_cut, 0);
	uint8_t param[10];
	int plen = 0;
	if (first) {
		le16enc(param, 0x77);
		plen = 2;
	}
	le16enc(param + plen, (uint16_t)n);
	le16enc(param + plen + 2, find_sent >= find_total ? 1 : 0);
	le16enc(param + plen + 4, 0);
	le16enc(param + plen + 6, (uint16_t)lastname);
	plen += 8;
	t2_answer(r, q, param, plen, data, dlen);
}

bool fs_serve(const uint8_t *q, int len);
void fs_error(struct reply *r, const uint8_t *q, uint16_t code);
bool fs_t2_answer(struct reply *r, const uint8_t *q);

void
serve(const uint8_t *q, int len)
{
	struct reply r;
	struct mbchain *mb = &r.mb;
	if (fs_serve(q, len))
		return;
	switch (q[4]) {
	case SMB_COM_NEGOTIATE:
		if (srv.dindex <= 5) {
			// The core and LAN Manager layouts.
			reply_start(&r, q);
			mb_put_uint16le(mb, (uint16_t)srv.dindex);
			if (srv.dindex > 0) {
				mb_put_uint16le(mb, srv.secmode);
				mb_put_uint16le(mb, (uint16_t)srv.maxbuf);
				mb_put_uint16le(mb, srv.maxmux);
				mb_put_uint16le(mb, srv.maxvcs);
				mb_put_uint16le(mb, 0);
				mb_put_uint32le(mb, 0x12345678);
				mb_put_mem(mb, nullptr, 4, MB_COPY_ZERO);
				mb_put_uint16le(mb, (uint16_t)srv.tz);
				mb_put_uint16le(mb, srv.chlen);
				mb_put_uint16le(mb, 0);
			}
			reply_bytes(&r);
			if (srv.dindex > 0)
				put_challenge(mb);
			reply_end(&r);
			break;
		}
		reply_start(&r, q);
		mb_put_uint16le(mb, (uint16_t)srv.dindex);
		mb_put_uint8(mb, srv.secmode);
		mb_put_uint16le(mb, srv.maxmux);
		mb_put_uint16le(mb, srv.maxvcs);
		mb_put_uint32le(mb, srv.maxbuf);
		mb_put_uint32le(mb, 65536);
		mb_put_uint32le(mb, 0x12345678);
		mb_put_uint32le(mb, srv.caps);
		mb_put_mem(mb, nullptr, 8, MB_COPY_ZERO);
		if (!srv.nt_short)
			mb_put_uint16le(mb, (uint16_t)srv.tz);
		mb_put_uint8(mb, srv.chlen);
		if (srv.nt_short)
			mb_put_uint8(mb, 0);
		reply_bytes(&r);
		if (srv.guid) {
			static const uint8_t id[16] = {0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
			    0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef};
			mb_put_mem(mb, (const char *)id, sizeof(id), MB_COPY_SYSTEM);
		}
		put_challenge(mb);
		reply_end(&r);
		break;
	case SMB_COM_SESSION_SETUP_ANDX:
		reply_start(&r, q, srv.ssn_class, srv.ssn_code);
		mb_put_uint32le(mb, 0xff);
		mb_put_uint16le(mb, 0);
		reply_bytes(&r);
		reply_end(&r);
		break;
	case SMB_COM_TREE_CONNECT_ANDX:
	case SMB_COM_TREE_DISCONNECT:
	case SMB_COM_LOGOFF_ANDX:
		if (q[4] == SMB_COM_TREE_CONNECT_ANDX)
			reply_start(&r, q, srv.tc_class, srv.tc_code);
		else
			reply_start(&r, q);
		if (q[4] == SMB_COM_TREE_CONNECT_ANDX) {
			mb_put_uint32le(mb, 0xff);
			mb_put_uint16le(mb, 0);
		}
		reply_bytes(&r);
		reply_end(&r);
		break;
	case SMB_COM_READ_ANDX: {
		const uint8_t *w = q + 33;
		const uint32_t off = le32dec(w + 6);
		const int want = le16dec(w + 10) | (int)(le32dec(w + 14) << 16);
		int n = MIN((int)srv.file_size - (int)off, want);
		if (n < 0)
			n = 0;
		n += srv.over_read;
		reply_start(&r, q);
		mb_put_uint32le(mb, 0xff);
		mb_put_mem(mb, nullptr, 6, MB_COPY_ZERO);
		mb_put_uint16le(mb, (uint16_t)n);
		mb_put_uint16le(mb, (uint16_t)(59 + srv.readx_pad));
		mb_put_uint16le(mb, (uint16_t)(srv.readx_high >= 0 ? srv.readx_high : n >> 16));
		mb_put_mem(mb, nullptr, 8, MB_COPY_ZERO);
		reply_bytes(&r);
		mb_put_mem(mb, nullptr, (size_t)srv.readx_pad, MB_COPY_ZERO);
		for (int i = 0; i < n - srv.read_cut; i++)
			mb_put_uint8(mb, (uint8_t)((off + (uint32_t)i) * 7));
		reply_end(&r);
		break;
	}
	case SMB_COM_TRANSACTION:
	case SMB_COM_TRANSACTION_SECONDARY:
	case SMB_COM_TRANSACTION2:
	case SMB_COM_TRANSACTION2_SECONDARY: {
		// A named transaction's words are those of TRANSACTION2 but
		// for the secondary's file id at the end.
		const uint8_t *w = q + 33;
		const bool primary = q[4] == SMB_COM_TRANSACTION2 || q[4] == SMB_COM_TRANSACTION;
		int pcount, poff, pdisp, dcount, doff, ddisp;
		if (primary) {
			memset(&t2s, 0, sizeof(t2s));
			t2s.totp = le16dec(w);
			t2s.totd = le16dec(w + 2);
			pcount = le16dec(w + 18);
			poff = le16dec(w + 20);
			dcount = le16dec(w + 22);
			doff = le16dec(w + 24);
			pdisp = ddisp = 0;
			t2s.primary_pcount = pcount;
			t2s.primary_dcount = dcount;
			t2s.setup = le16dec(w + 28);
		} else {
			pcount = le16dec(w + 4);
			poff = le16dec(w + 6);
			pdisp = le16dec(w + 8);
			dcount = le16dec(w + 10);
			doff = le16dec(w + 12);
			ddisp = le16dec(w + 14);
			t2s.secondaries++;
		}
		if (pdisp != t2s.gotp || ddisp != t2s.gotd || poff + pcount > len ||
		    doff + dcount > len)
			t2s.bad_order = true;
		else {
			memcpy(t2s.param + pdisp, q + poff, (size_t)pcount);
			memcpy(t2s.data + ddisp, q + doff, (size_t)dcount);
		}
		t2s.gotp += pcount;
		t2s.gotd += dcount;
		if (t2s.gotp < t2s.totp || t2s.gotd < t2s.totd) {
			// The interim answer to a primary that did not carry everything.
			if (primary) {
				reply_start(&r, q);
				reply_bytes(&r);
				reply_end(&r);
			}
			break;
		}
		if (srv.t2_error != 0) {
			reply_start(&r, q, 1, srv.t2_error);
			reply_bytes(&r);
			reply_end(&r);
			break;
		}
		if (fs_t2_answer(&r, q))
			break;
		if (find_total > 0 && (t2s.setup == 1 || t2s.setup == 2)) {
			find_answer(&r, q);
			break;
		}
		if (t2s.setup == 3 && srv.fs_len > 0) {
			// QUERY_FS_INFORMATION: the allocation record.
			uint8_t d[18];
			for (int i = 0; i < 4; i++)
				le32enc(d + 4 * i, srv.fs_alloc[i]);
			le16enc(d + 16, srv.fs_bps);
			t2_answer(&r, q, nullptr, 0, d, srv.fs_len);
			break;
		}
		if (t2s.setup == 6 || t2s.setup == 8) {
			// SET_PATH/FILE_INFORMATION: nothing comes back.
			reply_start(&r, q);
			mb_put_mem(mb, nullptr, 20, MB_COPY_ZERO);
			reply_bytes(&r);
			reply_end(&r);
			break;
		}
		// The final answer in two messages: 10 parameter bytes, then
		// 1,000 and 2,000 data bytes.
		for (int part = 0; part < 2; part++) {
			const int rp = part == 0 ? 10 : 0;
			const int rd = part == 0 ? 1000 : 2000;
			const int rddisp = part == 0 ? 0 : 1000;
			reply_start(&r, q);
			// 10 words; blocks at 56 (parameters) and 68 (data).
			mb_put_uint16le(mb, 10);
			mb_put_uint16le(mb, 3000);
			mb_put_uint16le(mb, 0);
			mb_put_uint16le(mb, (uint16_t)rp);
			mb_put_uint16le(mb, (uint16_t)(rp ? 56 : 0));
			mb_put_uint16le(mb, (uint16_t)(srv.t2_misorder && part == 0 ? 5 : 0));
			mb_put_uint16le(mb, (uint16_t)(rd + (part == 1 ? srv.t2_overcount : 0)));
			mb_put_uint16le(mb, (uint16_t)(rp ? 68 : 56));
			mb_put_uint16le(mb, (uint16_t)(rddisp - (srv.t2_data_misorder && part == 1 ? 1 : 0)));
			mb_put_uint8(mb, 0);
			mb_put_uint8(mb, 0);
			reply_bytes(&r);
			mb_put_uint8(mb, 0);	// pad to 56
			for (int i = 0; i < rp; i++)
				mb_put_uint8(mb, (uint8_t)(0xa0 + i));
			if (rp)
				mb_put_mem(mb, nullptr, 2, MB_COPY_ZERO);	// pad to 68
			for (int i = 0; i < rd; i++)
				mb_put_uint8(mb, (uint8_t)((rddisp + i) * 3));
			reply_end(&r);
		}
		break;
	}
	case SMB_COM_READ: {
		// The core read: words count, 8 reserved bytes; a data block.
		const uint8_t *w = q + 33;
		const uint32_t off = le32dec(w + 4);
		int n = MIN((int)srv.file_size - (int)off, (int)le16dec(w + 2));
		if (n < 0)
			n = 0;
		n += srv.over_read;
		reply_start(&r, q);
		for (int i = 0; i < srv.core_wc; i++)
			mb_put_uint16le(mb, i == 0 ? (uint16_t)n : 0);
		reply_bytes(&r);
		mb_put_uint8(mb, 0x01);
		mb_put_uint16le(mb, (uint16_t)(n - srv.core_dlen_short));
		for (int i = 0; i < n - srv.read_cut; i++)
			mb_put_uint8(mb, (uint8_t)((off + (uint32_t)i) * 7));
		reply_end(&r);
		break;
	}
	case SMB_COM_WRITE: {
		const uint8_t *w = q + 33;
		reply_start(&r, q);
		mb_put_uint16le(mb, (uint16_t)(le16dec(w + 2) - srv.write_short));
		reply_bytes(&r);
		reply_end(&r);
		break;
	}
	case SMB_COM_WRITE_ANDX: {
		const uint8_t *w = q + 33;
		const int n = le16dec(w + 20) | (le16dec(w + 18) << 16);
		reply_start(&r, q);
		mb_put_uint32le(mb, 0xff);
		mb_put_uint16le(mb, (uint16_t)n);
		mb_put_mem(mb, nullptr, 6, MB_COPY_ZERO);
		reply_bytes(&r);
		reply_end(&r);
		break;
	}
	case SMB_COM_ECHO:
		if (srv.echo_junk) {
			reply_start(&r, q);
			mb_put_uint16le(mb, 1);
			reply_bytes(&r);
			reply_end(&r);
			mtod(replies[nreplies - 1], uint8_t *)[0] = 0xfe;
			reply_start(&r, q);
			reply_bytes(&r);
			reply_end(&r);
			replies[nreplies - 1]->m_len = replies[nreplies - 1]->m_pkthdr.len = 20;
		}
		if (srv.echo_strays) {
			uint8_t other[32];
			memcpy(other, q, sizeof(other));
			le16enc(other + 30, (uint16_t)(le16dec(q + 30) + 0x100));
			reply_start(&r, other);
			mb_put_uint16le(mb, 1);
			reply_bytes(&r);
			reply_end(&r);
			reply_start(&r, q);
			mb_put_uint16le(mb, 1);
			reply_bytes(&r);
			reply_end(&r);
		}
		reply_start(&r, q);
		mb_put_uint16le(mb, 1);
		reply_bytes(&r);
		reply_end(&r);
		if (srv.hold_echo) {
			held[nheld++] = replies[--nreplies];
			test_wake();
		}
		break;
	case SMB_COM_LOCKING_ANDX:
		reply_start(&r, q);
		mb_put_uint32le(mb, 0xff);
		mb_put_uint16le(mb, 0);
		reply_bytes(&r);
		reply_end(&r);
		break;
	case SMB_COM_NT_CANCEL:
		// Never answered.
		break;
	case SMB_COM_NT_CREATE_ANDX:
		if (!srv.ntcreate) {
			fs_error(&r, q, 1);
			break;
		}
		// 34 words: no further command, no oplock, the handle, the rest 0.
		reply_start(&r, q);
		mb_put_uint8(mb, 0xff);
		mb_put_uint8(mb, 0);
		mb_put_uint16le(mb, 0);
		mb_put_uint8(mb, 0);
		mb_put_uint16le(mb, 0x77);
		mb_put_mem(mb, nullptr, 68 - 7, MB_COPY_ZERO);
		reply_bytes(&r);
		reply_end(&r);
		break;
	case 0x80:	// QUERY INFORMATION DISK
		reply_start(&r, q);
		for (int i = 0; i < srv.disk_wc; i++)
			mb_put_uint16le(mb, srv.disk[i]);
		reply_bytes(&r);
		reply_end(&r);
		break;
	case SMB_COM_SET_INFORMATION:
	case 0x22:	// SET INFORMATION2
		reply_start(&r, q);
		reply_bytes(&r);
		reply_end(&r);
		break;
	case SMB_COM_NT_TRANSACT: {
		if (srv.notify_class != 0) {
			reply_start(&r, q, srv.notify_class, srv.notify_code);
			reply_bytes(&r);
			reply_end(&r);
			if (srv.notify_hold) {
				held[nheld++] = replies[--nreplies];
				test_wake();
			}
			break;
		}
		reply_start(&r, q);
		mb_put_mem(mb, nullptr, 3, MB_COPY_ZERO);
		const int reclen = 12 + 4;	// a 4-byte name each
		const int total = reclen * srv.notify_n;
		mb_put_uint32le(mb, (uint32_t)total);
		mb_put_uint32le(mb, 0);
		mb_put_uint32le(mb, (uint32_t)total);
		mb_put_uint32le(mb, 0);		// offset: not read
		mb_put_uint32le(mb, 0);
		mb_put_uint32le(mb, 0);
		mb_put_uint32le(mb, 0);
		mb_put_uint32le(mb, 0);
		mb_put_uint8(mb, srv.notify_setup);
		for (int i = 0; i < srv.notify_setup; i++)
			mb_put_uint16le(mb, 0x7777);
		*r.wc = (uint8_t)((r.mb.mb_count + 1) / 2);
		if (r.mb.mb_count & 1)
			mb_put_uint8(mb, 0);
		r.bc = (uint8_t *)mb_reserve(mb, 2);
		r.mb.mb_count = 0;
		mb_put_mem(mb, nullptr, (srv.notify_setup & 1) ? 3 : 1, MB_COPY_ZERO);
		for (int i = 0; i < srv.notify_n; i++) {
			mb_put_uint32le(mb, i + 1 < srv.notify_n ? (uint32_t)reclen : 0);
			mb_put_uint32le(mb, srv.notify_actions[i]);
			mb_put_uint32le(mb, 4);
			mb_put_mem(mb, "name", 4, MB_COPY_SYSTEM);
		}
		reply_end(&r);
		if (srv.notify_hold) {
			held[nheld++] = replies[--nreplies];
			test_wake();
		}
		break;
	}
	case SMB_COM_SEARCH: {
		const uint8_t *b = q + 33 + 2 * q[32] + 2;
		const int asked = le16dec(q + 33);
		int first = 0;
		if (b[1] == 0 && b[2] == 0x05)
			first = (int)le32dec(b + 6) + 1;	// the resume key names the last index
		if (srv.search_name != nullptr) {
			if (first > 0) {
				reply_start(&r, q, 1, 18);
				reply_bytes(&r);
				reply_end(&r);
				break;
			}
		}
		const int left = srv.search_name != nullptr ? 1 : srv.search_total - first;
		const int n = MIN(MIN(left, srv.search_batch), asked);
		if (n <= 0) {
			reply_start(&r, q, 1, 18);	// no more files
			reply_bytes(&r);
			reply_end(&r);
			break;
		}
		reply_start(&r, q);
		mb_put_uint16le(mb, (uint16_t)n);
		reply_bytes(&r);
		mb_put_uint8(mb, 0x05);
		mb_put_uint16le(mb, (uint16_t)(n * 43 + (srv.search_bad ? 1 : 0)));
		for (int i = 0; i < n; i++) {
			uint8_t e[43];
			memset(e, 0, sizeof(e));
			le32enc(e + 1, (uint32_t)(first + i));
			e[21] = 0x20;
			le16enc(e + 24, 0x21);
			le32enc(e + 26, (uint32_t)(first + i));
			le16enc(e + 22, (uint16_t)(((first + i) % 24) << 11));	// the hour
			if (srv.search_dots && first + i < 2)
				strlcpy((char *)e + 30, first + i == 0 ? "." : "..", 13);
			else if (srv.search_name != nullptr)
				memcpy(e + 30, srv.search_name, MIN(strlen(srv.search_name), (size_t)12));
			else
				snprintf((char *)e + 30, 13, "F%07d.TXT", first + i);
			mb_put_mem(mb, (const char *)e, sizeof(e), MB_COPY_SYSTEM);
		}
		if (srv.search_bad)
			mb_put_uint8(mb, 0);
		reply_end(&r);
		break;
	}
	default:
		// Anything else is refused, so that nobody waits for an answer.
		reply_start(&r, q, 1, 1);
		reply_bytes(&r);
		reply_end(&r);
		break;
	}
	(void)len;
}

int
fake_create(struct smb_vc *vcp, struct lwp *)
{
	vcp->vc_tdata = &tdata_token;
	return 0;
}

int
fake_done(struct smb_vc *vcp, struct lwp *)
{
	vcp->vc_tdata = nullptr;
	return 0;
}

int binds;

int
fake_bind(struct smb_vc *, struct sockaddr *, struct lwp *)
{
	binds++;
	return srv.bind_error;
}

int
fake_connect(struct smb_vc *, struct sockaddr *, struct lwp *)
{
	return srv.connect_error;
}

int
fake_disconnect(struct smb_vc *, struct lwp *)
{
	return 0;
}

// Bounded fuzz: replies to the command named are mutated (never their
// signature or multiplex id, whose loss only drops them).
int fuzz_cmd = -1;
uint32_t fuzz_seed;

uint32_t
fuzz_next(void)
{
	fuzz_seed = fuzz_seed * 1103515245u + 12345u;
	return fuzz_seed >> 8;
}

struct mbuf *
fuzz_mutate(struct mbuf *m)
{
	static uint8_t b[70000];
	int len = m_length(m);
	m_copydata(m, 0, len, b);
	m_freem(m);
	const int edits = 1 + (int)(fuzz_next() % 6);
	for (int i = 0; i < edits; i++) {
		const int at = 32 + (int)(fuzz_next() % (uint32_t)MAX(len - 32, 1));
		switch (fuzz_next() % 4) {
		case 0:
			len = MAX(32, at);	// cut short
			break;
		case 1:
			if (at < len)
				b[at] ^= (uint8_t)(1u << (fuzz_next() % 8));
			break;
		case 2:
			if (at < len)
				b[at] = (uint8_t)fuzz_next();
			break;
		default:
			if (len < (int)sizeof(b) - 64)
				for (int k = 0; k < 1 + (int)(fuzz_next() % 40); k++)
					b[len++] = (uint8_t)fuzz_next();
			break;
		}
	}
	if (b[9] == 0 || fuzz_next() % 4 == 0)
		b[9] = (uint8_t)fuzz_next();
	struct mbchain mb;
	mb_init(&mb);
	mb_put_mem(&mb, (const char *)b, (size_t)len, MB_COPY_SYSTEM);
	mb_fixhdr(&mb);
	return mb_detach(&mb);
}

// A reply with delta words more (zero) or fewer (the last ones), its byte
// count and bytes as they were.
struct mbuf *
reshape(struct mbuf *m, int delta)
{
	static uint8_t b[70000], o[70000];
	const int len = m_length(m);
	m_copydata(m, 0, len, b);
	m_freem(m);
	const int wc = b[32], wend = 33 + 2 * wc;
	const int nwc = MAX(wc + delta, 0), nwend = 33 + 2 * nwc;
	memcpy(o, b, (size_t)MIN(wend, nwend));
	if (nwend > wend)
		memset(o + wend, 0, (size_t)(nwend - wend));
	o[32] = (uint8_t)nwc;
	memcpy(o + nwend, b + wend, (size_t)(len - wend));
	struct mbchain mb;
	mb_init(&mb);
	mb_put_mem(&mb, (const char *)o, (size_t)(len - wend + nwend), MB_COPY_SYSTEM);
	mb_fixhdr(&mb);
	return mb_detach(&mb);
}

// A share with files for the vnode layer's tests: paths as the requests
// name them (backslashes, no leading one), each file's bytes, handles
// 0x100 + slot. Off unless a test turns it on.
struct fs_node {
	bool used, dir;
	char path[48];
	uint32_t size;
	uint8_t data[16384];
	int opens;
};
constexpr uint8_t SMB_COM_OPEN = 0x02, SMB_COM_CREATE = 0x0f;

struct fs_model {
	bool on;
	fs_node nodes[12];
	int requests[256];	// of each command
	int finds;		// FIND_FIRST2 asked
	uint16_t last_open_mode;
	int fail_cmd;		// a command refused with "disk full" (its code + 1; 0: none)
	bool deny_rw;		// opens for writing refused
} fsm;

fs_node *
fs_find(const char *path)
{
	for (auto &n : fsm.nodes)
		if (n.used && strcmp(n.path, path) == 0)
			return &n;
	return nullptr;
}

fs_node *
fs_add(const char *path, bool dir)
{
	for (auto &n : fsm.nodes)
		if (!n.used) {
			memset(&n, 0, sizeof(n));
			n.used = true;
			n.dir = dir;
			strlcpy(n.path, path, sizeof(n.path));
			return &n;
		}
	return nullptr;
}

fs_node *
fs_by_fid(uint16_t fid)
{
	const int i = fid - 0x100;
	if (i < 0 || i >= (int)__arraycount(fsm.nodes) || !fsm.nodes[i].used)
		return nullptr;
	return &fsm.nodes[i];
}

// The path of a request's ASCII block at p: without its type byte and its
// leading backslash.
const char *
fs_path(const uint8_t *p, char *out, size_t outlen)
{
	const char *s = (const char *)p + (p[0] == 0x04 ? 1 : 0);
	if (s[0] == '\\')
		s++;
	strlcpy(out, s, outlen);
	return (const char *)p + (p[0] == 0x04 ? 1 : 0) + strlen((const char *)p + (p[0] == 0x04 ? 1 : 0)) + 1;
}

// The node's parent directory path ("" for the share's root).
void
fs_parent(const char *path, char *out, size_t outlen)
{
	strlcpy(out, path, outlen);
	char *b = strrchr(out, '\\');
	if (b != nullptr)
		*b = '\0';
	else
		out[0] = '\0';
}

bool
fs_parent_is_dir(const char *path)
{
	char dir[48];
	fs_parent(path, dir, sizeof(dir));
	if (dir[0] == '\0')
		return true;
	fs_node *d = fs_find(dir);
	return d != nullptr && d->dir;
}

void
fs_error(struct reply *r, const uint8_t *q, uint16_t code)
{
	reply_start(r, q, 1, code);
	reply_bytes(r);
	reply_end(r);
}

void
fs_ok(struct reply *r, const uint8_t *q)
{
	reply_start(r, q);
	reply_bytes(r);
	reply_end(r);
}

bool
fs_serve(const uint8_t *q, int)
{
	if (!fsm.on)
		return false;
	struct reply r;
	struct mbchain *mb = &r.mb;
	const uint8_t *w = q + 33;
	const uint8_t *b = w + 2 * q[32] + 2;
	char path[48], path2[48];
	fsm.requests[q[4]]++;
	if (fsm.fail_cmd == q[4] + 1) {
		fs_error(&r, q, 112);
		return true;
	}
	switch (q[4]) {
	case SMB_COM_OPEN: {
		fs_path(b, path, sizeof(path));
		fs_node *n = fs_find(path);
		if (n == nullptr || n->dir) {
			fs_error(&r, q, 2);
			return true;
		}
		if (fsm.deny_rw && (le16dec(w) & 3) != 0) {
			fs_error(&r, q, 5);
			return true;
		}
		fsm.last_open_mode = le16dec(w);
		n->opens++;
		reply_start(&r, q);
		mb_put_uint16le(mb, (uint16_t)(0x100 + (n - fsm.nodes)));
		mb_put_uint16le(mb, 0x20);
		mb_put_uint32le(mb, 0);
		mb_put_uint32le(mb, n->size);
		mb_put_uint16le(mb, le16dec(w) & 3);
		reply_bytes(&r);
		reply_end(&r);
		return true;
	}
	case SMB_COM_CREATE: {
		fs_path(b, path, sizeof(path));
		fs_node *n = fs_find(path);
		if (n != nullptr && n->dir) {
			fs_error(&r, q, 5);
			return true;
		}
		if (!fs_parent_is_dir(path)) {
			fs_error(&r, q, 3);
			return true;
		}
		if (n == nullptr)
			n = fs_add(path, false);
		n->size = 0;
		n->opens++;
		reply_start(&r, q);
		mb_put_uint16le(mb, (uint16_t)(0x100 + (n - fsm.nodes)));
		reply_bytes(&r);
		reply_end(&r);
		return true;
	}
	case SMB_COM_CLOSE: {
		fs_node *n = fs_by_fid(le16dec(w));
		if (n == nullptr || n->opens == 0) {
			fs_error(&r, q, 6);
			return true;
		}
		n->opens--;
		fs_ok(&r, q);
		return true;
	}
	case SMB_COM_DELETE:
	case SMB_COM_DELETE_DIRECTORY: {
		fs_path(b, path, sizeof(path));
		fs_node *n = fs_find(path);
		const bool dir = q[4] == SMB_COM_DELETE_DIRECTORY;
		if (n == nullptr || n->dir != dir) {
			fs_error(&r, q, 2);
			return true;
		}
		if (dir) {
			const size_t l = strlen(path);
			for (auto &c : fsm.nodes)
				if (c.used && strncmp(c.path, path, l) == 0 && c.path[l] == '\\') {
					fs_error(&r, q, 145);
					return true;
				}
		}
		n->used = false;
		fs_ok(&r, q);
		return true;
	}
	case SMB_COM_CREATE_DIRECTORY: {
		fs_path(b, path, sizeof(path));
		if (fs_find(path) != nullptr) {
			fs_error(&r, q, 80);
			return true;
		}
		if (!fs_parent_is_dir(path)) {
			fs_error(&r, q, 3);
			return true;
		}
		fs_add(path, true);
		fs_ok(&r, q);
		return true;
	}
	case SMB_COM_RENAME: {
		const uint8_t *next = (const uint8_t *)fs_path(b, path, sizeof(path));
		fs_path(next, path2, sizeof(path2));
		fs_node *n = fs_find(path);
		if (n == nullptr) {
			fs_error(&r, q, 2);
			return true;
		}
		if (fs_find(path2) != nullptr) {
			fs_error(&r, q, 80);
			return true;
		}
		const size_t l = strlen(path);
		char moved[48];
		for (auto &c : fsm.nodes)
			if (c.used && strncmp(c.path, path, l) == 0 && c.path[l] == '\\') {
				snprintf(moved, sizeof(moved), "%s%s", path2, c.path + l);
				strlcpy(c.path, moved, sizeof(c.path));
			}
		strlcpy(n->path, path2, sizeof(n->path));
		fs_ok(&r, q);
		return true;
	}
	case SMB_COM_READ_ANDX: {
		fs_node *n = fs_by_fid(le16dec(w + 4));
		if (n == nullptr) {
			fs_error(&r, q, 6);
			return true;
		}
		const uint32_t off = le32dec(w + 6);
		const int want = le16dec(w + 10);
		int cnt = off >= n->size ? 0 : MIN((int)(n->size - off), want);
		reply_start(&r, q);
		mb_put_uint32le(mb, 0xff);
		mb_put_mem(mb, nullptr, 6, MB_COPY_ZERO);
		mb_put_uint16le(mb, (uint16_t)cnt);
		mb_put_uint16le(mb, 60);
		mb_put_uint16le(mb, 0);
		mb_put_mem(mb, nullptr, 8, MB_COPY_ZERO);
		reply_bytes(&r);
		mb_put_uint8(mb, 0);
		mb_put_mem(mb, (const char *)n->data + off, (size_t)cnt, MB_COPY_SYSTEM);
		reply_end(&r);
		return true;
	}
	case SMB_COM_WRITE_ANDX:
	case SMB_COM_WRITE: {
		const bool andx = q[4] == SMB_COM_WRITE_ANDX;
		fs_node *n = fs_by_fid(le16dec(w + (andx ? 4 : 0)));
		if (n == nullptr) {
			fs_error(&r, q, 6);
			return true;
		}
		const uint32_t off = le32dec(w + (andx ? 6 : 4));
		int cnt;
		const uint8_t *data;
		if (andx) {
			cnt = le16dec(w + 20);
			data = q + le16dec(w + 22);
		} else {
			cnt = le16dec(w + 2);
			data = b + 3;	// the data block: type, length, bytes
		}
		if (off + (uint32_t)cnt > sizeof(n->data)) {
			fs_error(&r, q, 112);
			return true;
		}
		memcpy(n->data + off, data, (size_t)cnt);
		if (!andx && cnt == 0)
			n->size = off;	// the core write of nothing sets the size
		else if (off + (uint32_t)cnt > n->size)
			n->size = off + (uint32_t)cnt;
		reply_start(&r, q);
		if (andx) {
			mb_put_uint32le(mb, 0xff);
			mb_put_uint16le(mb, (uint16_t)cnt);
			mb_put_mem(mb, nullptr, 6, MB_COPY_ZERO);
		} else {
			mb_put_uint16le(mb, (uint16_t)cnt);
		}
		reply_bytes(&r);
		reply_end(&r);
		return true;
	}
	}
	return false;
}

// FIND_FIRST2 against the model at level 0x101: one name, or every entry
// of a directory ("." and ".." first) for a pattern ending in "*"; no
// entries is the answer for a name not there. SET_FILE_INFORMATION's
// end of file sets the size.
bool
fs_t2_answer(struct reply *r, const uint8_t *q)
{
	if (!fsm.on)
		return false;
	if (t2s.setup == 8) {
		fs_node *n = fs_by_fid(le16dec(t2s.param));
		if (n != nullptr && le16dec(t2s.param + 2) == 0x104)
			n->size = le32dec(t2s.data);
		reply_start(r, q);
		mb_put_mem(&r->mb, nullptr, 20, MB_COPY_ZERO);
		reply_bytes(r);
		reply_end(r);
		return true;
	}
	if (t2s.setup != 1)
		return false;
	fsm.finds++;
	char pat[48];
	fs_path(t2s.param + 12, pat, sizeof(pat));
	const uint16_t level = le16dec(t2s.param + 6);
	const size_t pl = strlen(pat);
	const bool all = pl > 0 && pat[pl - 1] == '*';
	char dir[48];
	if (all) {
		strlcpy(dir, pat, sizeof(dir));
		dir[pl - 1] = '\0';
		if (pl >= 2)
			dir[pl - 2] = '\0';	// its backslash
	}
	const fs_node *list[16];
	const char *names[16];
	int n = 0;
	if (all) {
		names[n] = ".";
		list[n++] = nullptr;
		names[n] = "..";
		list[n++] = nullptr;
		for (const auto &c : fsm.nodes) {
			char parent[48];
			fs_parent(c.path, parent, sizeof(parent));
			if (c.used && strcmp(parent, dir) == 0) {
				const char *base = strrchr(c.path, '\\');
				names[n] = base != nullptr ? base + 1 : c.path;
				list[n++] = &c;
			}
		}
	} else if (const fs_node *c = fs_find(pat)) {
		const char *base = strrchr(c->path, '\\');
		names[n] = base != nullptr ? base + 1 : c->path;
		list[n++] = c;
	}
	uint8_t data[16 * 128];
	int dlen = 0, lastname = 0;
	for (int i = 0; i < n; i++) {
		const int nl = (int)strlen(names[i]);
		uint8_t *e = data + dlen;
		const bool isdir = list[i] == nullptr || list[i]->dir;
		if (level == 1) {
			memset(e, 0, 23);
			le32enc(e + 12, list[i] != nullptr ? list[i]->size : 0);
			e[20] = isdir ? 0x10 : 0x20;
			e[22] = (uint8_t)nl;
			memcpy(e + 23, names[i], (size_t)nl);
			e[23 + nl] = 0;
			lastname = dlen + 23;
			dlen += 24 + nl;
		} else {
			const int elen = (64 + nl + 3) & ~3;
			memset(e, 0, (size_t)elen);
			le32enc(e, i + 1 < n ? (uint32_t)elen : 0);
			// Write time 2027-01-04 00:00 UTC in 100 ns units from 1601.
			const uint64_t t = (1798934400ull + 11644473600ull) * 10000000ull;
			for (int k = 0; k < 4; k++) {
				le32enc(e + 8 + 8 * k, (uint32_t)t);
				le32enc(e + 12 + 8 * k, (uint32_t)(t >> 32));
			}
			le32enc(e + 40, list[i] != nullptr ? list[i]->size : 0);
			le32enc(e + 56, isdir ? 0x10 : 0x20);
			le32enc(e + 60, (uint32_t)nl);
			memcpy(e + 64, names[i], (size_t)nl);
			lastname = dlen + 64;
			dlen += elen;
		}
	}
	uint8_t param[10];
	le16enc(param, 0x78);
	le16enc(param + 2, (uint16_t)n);
	le16enc(param + 4, 1);
	le16enc(param + 6, 0);
	le16enc(param + 8, (uint16_t)lastname);
	t2_answer(r, q, param, 10, data, dlen);
	return true;
}

int
fake_send(struct smb_vc *, struct mbuf *m, struct lwp *)
{
	sent_msg *s = &sent[nsent % 16];
	nsent++;
	s->len = MIN(m_length(m), (int)sizeof(s->buf));
	m_copydata(m, 0, s->len, s->buf);
	m_freem(m);
	if (srv.send_fail > 0 && (srv.send_fail_cmd < 0 || s->buf[4] == srv.send_fail_cmd)) {
		srv.send_fail--;
		return srv.send_error;
	}
	const int first = nreplies;
	serve(s->buf, s->len);
	if (s->buf[4] == srv.shape_cmd)
		for (int i = first; i < nreplies; i++)
			replies[i] = reshape(replies[i], srv.shape_words);
	if (s->buf[4] == srv.cut_cmd)
		for (int i = first; i < nreplies; i++)
			m_adj(replies[i], -srv.cut_bytes);
	if (s->buf[4] == fuzz_cmd)
		for (int i = first; i < nreplies; i++)
			replies[i] = fuzz_mutate(replies[i]);
	return 0;
}

int
fake_recv(struct smb_vc *, struct mbuf **mpp)
{
	if (nreplies == 0)
		return EWOULDBLOCK;
	if (srv.recv_fail > 0) {
		srv.recv_fail--;
		return srv.recv_error;
	}
	*mpp = replies[0];
	nreplies--;
	for (int i = 0; i < nreplies; i++)
		replies[i] = replies[i + 1];
	return 0;
}

void
fake_timo(struct smb_vc *)
{
}

int
fake_setparam(struct smb_vc *, int, void *)
{
	return 0;
}

struct smb_tran_desc fake_desc = {
	SMBT_NBTCP, fake_create, fake_done, fake_bind, fake_connect, fake_disconnect,
	fake_send, fake_recv, fake_timo, fake_timo, smb_nbst_getparam, fake_setparam,
	smb_nbst_fatal, nullptr, nullptr,
};

struct sockaddr_nb server_addr;
struct smb_cred cred0;

void
boot(void)
{
	netsmb_env_boot();
	static bool started;
	if (started)
		return;
	started = true;
	if (curcpu()->ci_data.cpu_callout == nullptr)
		callout_startup();
	// The device's attach starts the connection list and request pools
	// as the kernel does: one unit, four minors.
	nsmbattach(1);
	mutex_init(&test_mtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&test_cv, "smbtest");
	memset(&server_addr, 0, sizeof(server_addr));
	server_addr.snb_len = sizeof(server_addr);
	server_addr.snb_family = AF_NETBIOS;
	cred0.scr_l = curlwp;
	cred0.scr_cred = curlwp->l_cred;
}

struct smb_vcspec
vcspec(const char *user, const char *pass, const char *domain)
{
	struct smb_vcspec spec;
	memset(&spec, 0, sizeof(spec));
	spec.srvname = const_cast<char *>("SERVER");
	spec.sap = (struct sockaddr *)&server_addr;
	spec.username = const_cast<char *>(user);
	spec.pass = const_cast<char *>(pass);
	spec.domain = const_cast<char *>(domain);
	spec.mode = SMBM_EXEC;
	spec.rights = 0700;
	spec.owner = (uid_t)-1;
	spec.group = (gid_t)-1;
	return spec;
}

// A circuit on the scripted transport, connected (or the connect error).
int
connect_vc(struct smb_vcspec *spec, struct smb_vc **vcpp)
{
	struct smb_vc *vcp;
	int error = smb_vc_create(spec, &cred0, &vcp);
	if (error)
		return error;
	vcp->vc_tdesc = &fake_desc;
	*vcpp = vcp;
	return smb_vc_connect(vcp, &cred0);
}

const sent_msg *
last_of(uint8_t cmd)
{
	for (int i = nsent - 1; i >= 0 && i >= nsent - 16; i--)
		if (sent[i % 16].buf[4] == cmd)
			return &sent[i % 16];
	return nullptr;
}

char logbuf[512];
size_t loglen;

void
cap_putc(int c)
{
	if (loglen < sizeof(logbuf) - 1)
		logbuf[loglen++] = (char)c;
	logbuf[loglen] = '\0';
}

} // namespace

KTEST(smb_requester, negotiation_session_setup_and_tree_connection)
{
	boot();
	struct smb_vcspec spec = vcspec("zorvex", "Password", "");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_EXPECT_STREQ(vcp->vc_domain, "NODOMAIN");
	KT_EXPECT_EQ(vcp->vc_smbuid, 100);
	KT_EXPECT_EQ(vcp->vc_txmax, 16644);
	KT_EXPECT_EQ(vcp->vc_rxmax, 61440);
	KT_EXPECT_EQ(vcp->vc_wxmax, 61440);
	KT_EXPECT((vcp->obj.co_flags & SMBV_ENCRYPT) != 0);
	KT_EXPECT_EQ(vcp->vc_iod->iod_state, SMBIOD_ST_VCACTIVE);

	// NEGOTIATE: no words, the eight dialects in order.
	const sent_msg *n = last_of(SMB_COM_NEGOTIATE);
	KT_ASSERT(n != nullptr);
	KT_EXPECT_EQ(memcmp(n->buf, "\xffSMB\x72", 5), 0);
	KT_EXPECT_EQ(n->buf[32], 0);
	const char *p = (const char *)n->buf + 35;
	for (const struct smb_dialect *dp = smb_dialects; dp->d_id != -1; dp++) {
		KT_EXPECT_EQ(*p, 2);
		KT_EXPECT_STREQ(p + 1, dp->d_name);
		p += 2 + strlen(dp->d_name);
	}
	KT_EXPECT_EQ(p - (const char *)n->buf, n->len);
	KT_EXPECT_EQ(le16dec(n->buf + 26), 1);	// process id

	// SESSION SETUP: 24 + 24 response bytes, capabilities 0, our names.
	const sent_msg *s = last_of(SMB_COM_SESSION_SETUP_ANDX);
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->buf[32], 13);
	const uint8_t *w = s->buf + 33;
	KT_EXPECT_EQ(w[0], 0xff);
	KT_EXPECT_EQ(le16dec(w + 4), 16644);
	KT_EXPECT_EQ(le16dec(w + 6), 50);
	KT_EXPECT_EQ(le32dec(w + 10), 0x12345678u);
	KT_EXPECT_EQ(le16dec(w + 14), 24);
	KT_EXPECT_EQ(le16dec(w + 16), 24);
	KT_EXPECT_EQ(le32dec(w + 22), 0u);
	const uint8_t *b = w + 26 + 2;
	uint8_t lm[24], nt[24];
	smb_encrypt("Password", challenge, lm);
	smb_ntencrypt("Password", challenge, nt);
	KT_EXPECT_EQ(memcmp(b, lm, 24), 0);
	KT_EXPECT_EQ(memcmp(b + 24, nt, 24), 0);
	const char *str = (const char *)b + 48;
	KT_EXPECT_STREQ(str, "zorvex");
	str += strlen(str) + 1;
	KT_EXPECT_STREQ(str, "NODOMAIN");
	str += strlen(str) + 1;
	KT_EXPECT_STREQ(str, "Zorvex");
	str += strlen(str) + 1;
	KT_EXPECT_STREQ(str, "NETSMB");

	// TREE CONNECT: password length 1, the path, "A:".
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.mode = SMBM_EXEC;
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	sh.stype = SMB_ST_DISK;
	struct smb_share *ssp = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	KT_EXPECT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
	KT_EXPECT_EQ(ssp->ss_tid, 7);
	KT_EXPECT(smb_share_valid(ssp));
	const sent_msg *t = last_of(SMB_COM_TREE_CONNECT_ANDX);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(le16dec(t->buf + 33 + 6), 1);
	KT_EXPECT_EQ(le16dec(t->buf + 24), 0xffff);	// no tree yet
	KT_EXPECT_EQ(le16dec(t->buf + 28), 100);
	KT_EXPECT_EQ(memcmp(t->buf + 33 + 10, "\0\\\\SERVER\\share\0A:\0", 19), 0);
	// A second share of the same name is refused.
	struct smb_share *dup = nullptr;
	KT_EXPECT_EQ(smb_share_create(vcp, &sh, &cred0, &dup), EEXIST);

	// The last use of the share disconnects the tree; that of the circuit
	// logs off.
	const int before = nsent;
	smb_share_put(ssp, &cred0);
	KT_ASSERT(last_of(SMB_COM_TREE_DISCONNECT) != nullptr);
	KT_EXPECT_EQ(nsent, before + 1);
	KT_EXPECT(vcp->obj.co_children == nullptr);
	smb_vc_put(vcp, &cred0);
	KT_EXPECT(last_of(SMB_COM_LOGOFF_ANDX) != nullptr);
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

KTEST(smb_requester, reads_and_writes_split_at_the_negotiated_limits)
{
	boot();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "WORKGROUP");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_EXPECT_STREQ(vcp->vc_domain, "WORKGROUP");
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	struct smb_share *ssp = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	KT_ASSERT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);

	static uint8_t buf[100000];
	struct iovec iov = {buf, sizeof(buf)};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_resid = (int)sizeof(buf);
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	srv.file_size = 100000;
	int first = nsent;
	KT_EXPECT_EQ(smb_read(ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(nsent - first, 2);
	const uint8_t *w = sent[first % 16].buf + 33;
	KT_EXPECT_EQ(le16dec(w + 4), 0x4001);
	KT_EXPECT_EQ(le16dec(w + 10), 61440);
	w = sent[(first + 1) % 16].buf + 33;
	KT_EXPECT_EQ(le32dec(w + 6), 61440u);
	KT_EXPECT_EQ(le16dec(w + 10), 38560);
	bool same = true;
	for (int i = 0; i < 100000; i++)
		same = same && buf[i] == (uint8_t)(i * 7);
	KT_EXPECT(same);

	// A reply longer than asked for is refused.
	srv.over_read = 0;
	srv.over_read = 1;
	iov.iov_base = buf;
	iov.iov_len = 10;
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = 10;
	KT_EXPECT_EQ(smb_read(ssp, 0x4001, &uio, &cred0), EBADRPC);
	srv.over_read = 0;

	// Writes go out in pieces of at most 61,440 bytes.
	iov.iov_base = buf;
	iov.iov_len = sizeof(buf);
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = 0;
	uio.uio_resid = (int)sizeof(buf);
	uio.uio_rw = UIO_WRITE;
	first = nsent;
	KT_EXPECT_EQ(smb_write(ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(nsent - first, 2);
	w = sent[first % 16].buf + 33;
	KT_EXPECT_EQ(le16dec(w + 20), 61440);
	KT_EXPECT_EQ(le16dec(w + 22), 64);
	KT_EXPECT_EQ(sent[first % 16].buf[63], 0xee);
	KT_EXPECT_EQ(memcmp(sent[first % 16].buf + 64, buf, 100), 0);
	smb_share_put(ssp, &cred0);
	smb_vc_put(vcp, &cred0);
}

KTEST(smb_requester, short_reads_end_the_loop_and_counts_past_the_message_are_refused)
{
	boot();
	srv = script();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	struct smb_share *ssp = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	KT_ASSERT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
	static uint8_t buf[100000];
	// Reads of `want` bytes at `off` from a file of 70,001 bytes: what is
	// left to read after, the requests sent, and the result.
	struct {
		int	off, want, cut;
		int	resid, requests, error;
	} const cases[] = {
		{0, 100000, 0, 100000 - 70001, 2, 0},	// the second answer short
		{70000, 5, 0, 4, 1, 0},			// one byte before the end
		{70001, 5, 0, 5, 1, 0},			// at the end
		{0, 10, 1, 10, 1, EBADRPC},		// a count past the answer
	};
	srv.file_size = 70001;
	for (const auto &c : cases) {
		memset(buf, 0, sizeof(buf));
		struct iovec iov = {buf, (size_t)c.want};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = c.off;
		uio.uio_resid = c.want;
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		srv.read_cut = c.cut;
		const int first = nsent;
		KT_EXPECT_EQ(smb_read(ssp, 0x4002, &uio, &cred0), c.error);
		KT_EXPECT_EQ(nsent - first, c.requests);
		if (c.error != 0)
			continue;
		KT_EXPECT_EQ(uio.uio_resid, c.resid);
		KT_EXPECT_EQ(uio.uio_offset, (off_t)(c.off + c.want - c.resid));
		bool same = true;
		for (int i = 0; i < c.want - c.resid; i++)
			same = same && buf[i] == (uint8_t)((c.off + i) * 7);
		KT_EXPECT(same);
		KT_EXPECT_EQ(buf[c.want - c.resid], 0);
	}
	srv.read_cut = 0;

	// A transaction answer whose data would end one byte past its message.
	const int overs[] = {0, 1};
	for (int over : overs) {
		struct smb_t2rq *t2p;
		KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(ssp), 3, &cred0, &t2p), 0);
		t2p->t2_maxpcount = 10;
		t2p->t2_maxdcount = 4000;
		srv.t2_overcount = over;
		KT_EXPECT_EQ(smb_t2_request(t2p), over == 0 ? 0 : EBADRPC);
		smb_t2_done(t2p);
	}
	srv.t2_overcount = 0;
	smb_share_put(ssp, &cred0);
	smb_vc_put(vcp, &cred0);
}

KTEST(smb_requester, negotiation_challenges_of_eight_bytes_and_one_either_side)
{
	boot();
	// The NT and LAN Manager answers: the challenge length given and the
	// bytes of it cut from the answer's end.
	static const struct {
		int	dindex;
		uint8_t	chlen;
		int	cut;
		int	error;
		bool	encrypt;
		bool	guid = false;	// extended security: the server's id first
		int	msgcut = 0;	// bytes the message lacks, its counts kept
	} cases[] = {
		{7, 8, 0, EBADRPC, false, false, 1},
		{3, 8, 0, EBADRPC, false, false, 1},
		{7, 8, 0, 0, true},
		{7, 9, 0, EBADRPC, false},
		{7, 8, 1, EBADRPC, false},	// the challenge runs past the answer
		{7, 8, 0, 0, true, true},
		{7, 8, 1, EBADRPC, false, true},
		{7, 0, 0, 0, false},		// no challenge: plain passwords
		{7, 1, 0, EBADRPC, false},
		{7, 7, 0, EBADRPC, false},
		{3, 8, 0, 0, true},
		{3, 9, 0, EBADRPC, false},
		{3, 8, 1, EBADRPC, false},	// a byte count under the challenge's length
		{3, 0, 0, 0, false},
	};
	for (const auto &c : cases) {
		srv = script();
		srv.dindex = c.dindex;
		srv.chlen = c.chlen;
		srv.challenge_cut = c.cut;
		srv.guid = c.guid;
		if (c.msgcut != 0) {
			srv.cut_cmd = SMB_COM_NEGOTIATE;
			srv.cut_bytes = c.msgcut;
		}
		if (c.guid)
			srv.caps |= SMB_CAP_EXT_SECURITY;
		if (c.dindex == 3)
			srv.maxbuf = 4356;
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		struct smb_vc *vcp = nullptr;
		KT_EXPECT_EQ(connect_vc(&spec, &vcp), c.error);
		KT_ASSERT(vcp != nullptr);
		KT_EXPECT_EQ((vcp->obj.co_flags & SMBV_ENCRYPT) != 0, c.encrypt);
		if (c.encrypt) {
			KT_EXPECT_EQ(vcp->vc_chlen, 8);
			KT_EXPECT_EQ(memcmp(vcp->vc_ch, challenge, 8), 0);
		}
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
}

// A transport that cannot bind the local address asked for, or connect,
// fails the circuit with its error before anything is sent; without a
// local address nothing is bound.
KTEST(smb_requester, a_transport_that_cannot_bind_or_connect_fails_the_circuit)
{
	boot();
	static const struct {
		int bind_error, connect_error;
		bool local;
		int error, binds;
	} cases[] = {
		{EADDRINUSE, 0, true, EADDRINUSE, 1},
		{EADDRINUSE, 0, false, 0, 0},
		{0, ECONNREFUSED, true, ECONNREFUSED, 1},
		{0, ECONNREFUSED, false, ECONNREFUSED, 0},
	};
	for (const auto &c : cases) {
		srv.bind_error = c.bind_error;
		srv.connect_error = c.connect_error;
		struct sockaddr_nb local = server_addr;
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		if (c.local)
			spec.lap = (struct sockaddr *)&local;
		struct smb_vc *vcp = nullptr;
		binds = 0;
		const int before = nsent;
		KT_EXPECT_EQ(connect_vc(&spec, &vcp), c.error);
		KT_EXPECT_EQ(binds, c.binds);
		KT_ASSERT(vcp != nullptr);
		if (c.error != 0) {
			KT_EXPECT_EQ(nsent, before);
			KT_EXPECT_EQ(vcp->vc_iod->iod_state, SMBIOD_ST_DEAD);
		} else {
			KT_EXPECT_EQ(vcp->vc_iod->iod_state, SMBIOD_ST_VCACTIVE);
		}
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
}

KTEST(smb_requester, refused_logins_and_odd_negotiation_replies)
{
	boot();
	static const struct {
		int dindex;
		uint8_t chlen;
		uint32_t maxbuf;
		uint8_t ssn_class;
		uint16_t ssn_code;
		int error;
		const char *logged;
		int txmax;
	} cases[] = {
		{0xffff, 8, 16644, 0, 0, EBADRPC, "Don't know how to talk with server xxx (65535)\n", 0},
		{7, 7, 16644, 0, 0, EBADRPC, "Unexpected length of security blob (7)\n", 0},
		{7, 8, 16644, 1, 5, EAUTH, "", 0},
		{7, 8, 16644, 2, 2, EAUTH, "", 0},
		{7, 8, 70000, 0, 0, 0, "", 1024},
		{7, 8, 65000, 0, 0, 0, "", 64560},
		{7, 8, 60, 0, 0, 0, "", 60},
	};
	for (const auto &c : cases) {
		srv.dindex = c.dindex;
		srv.chlen = c.chlen;
		srv.maxbuf = c.maxbuf;
		srv.ssn_class = c.ssn_class;
		srv.ssn_code = c.ssn_code;
		srv.caps = c.txmax == 60 ? 0x18 : 0x0000c018;
		struct smb_vcspec spec = vcspec("zorvex", "bad", nullptr);
		struct smb_vc *vcp = nullptr;
		loglen = 0;
		logbuf[0] = '\0';
		auto saved = v_putc;
		v_putc = cap_putc;
		const int error = connect_vc(&spec, &vcp);
		v_putc = saved;
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_STREQ(logbuf, c.logged);
		KT_ASSERT(vcp != nullptr);
		if (c.error == 0)
			KT_EXPECT_EQ(vcp->vc_txmax, c.txmax);
		if (c.error == 0 && c.txmax == 60) {
			// Too small for any data, without large reads: refused, no loop.
			struct smb_sharespec sh;
			memset(&sh, 0, sizeof(sh));
			sh.name = const_cast<char *>("share");
			sh.rights = 0700;
			sh.owner = (uid_t)-1;
			sh.group = (gid_t)-1;
			struct smb_share *ssp = nullptr;
			KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
			KT_EXPECT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
			static uint8_t b[10];
			struct iovec iov = {b, sizeof(b)};
			struct uio uio;
			memset(&uio, 0, sizeof(uio));
			uio.uio_iov = &iov;
			uio.uio_iovcnt = 1;
			uio.uio_resid = (int)sizeof(b);
			uio.uio_rw = UIO_READ;
			uio_setup_sysspace(&uio);
			KT_EXPECT_EQ(smb_read(ssp, 1, &uio, &cred0), EIO);
			smb_share_put(ssp, &cred0);
		}
		if (c.error != 0)
			KT_EXPECT_EQ(vcp->vc_iod->iod_state, SMBIOD_ST_DEAD);
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
}

KTEST(smb_requester, lookups_find_circuits_and_shares_by_their_descriptions)
{
	boot();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr, *found = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	struct smb_vcspec priv = vcspec("other", "pw", "");
	priv.flags = SMBV_PRIVATE;
	struct smb_vc *pvcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&priv, &pvcp), 0);
	smb_vc_unlock(vcp);
	smb_vc_unlock(pvcp);

	// Found by address and user; without create-if-missing nothing is made.
	struct smb_vcspec look = vcspec("zorvex", "pw", "");
	KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
	KT_EXPECT(found == vcp);
	if (found != nullptr)
		smb_vc_put(found, &cred0);
	// Asked to make one if missing, the one there is found, none made.
	look = vcspec("zorvex", "pw", "");
	look.flags = SMBV_CREATE;
	KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
	KT_EXPECT(found == vcp);
	if (found != nullptr)
		smb_vc_put(found, &cred0);
	look = vcspec("nobody", "pw", "");
	KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
	KT_EXPECT(found == nullptr);
	// Another server: an address of the same length with one byte
	// changed, or one byte shorter, finds nothing.
	for (int way = 0; way < 2; way++) {
		struct sockaddr_nb other = server_addr;
		if (way == 0)
			other.snb_name[5] ^= 1;
		else
			other.snb_len--;
		look = vcspec("zorvex", "pw", "");
		look.sap = (struct sockaddr *)&other;
		KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
		KT_EXPECT(found == nullptr);
		if (found != nullptr)
			smb_vc_put(found, &cred0);
	}
	// The private circuit is never found, even by its owner.
	look = vcspec("other", "pw", "");
	KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
	KT_EXPECT(found == nullptr);
	// With the exact bit and no owner nothing matches.
	look = vcspec("zorvex", "pw", "");
	look.mode = SMBM_EXACT | 0700;
	KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
	KT_EXPECT(found == nullptr);

	// Shares by name only.
	smb_vc_lock(vcp);
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	struct smb_share *ssp = nullptr, *sfound = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	smb_share_unlock(ssp);
	sh.name = const_cast<char *>("other");
	KT_EXPECT_EQ(smb_vc_lookupshare(vcp, &sh, &cred0, &sfound), ENOENT);
	sh.name = const_cast<char *>("share");
	KT_EXPECT_EQ(smb_vc_lookupshare(vcp, &sh, &cred0, &sfound), 0);
	KT_EXPECT(sfound == ssp);
	smb_share_put(sfound, &cred0);
	smb_share_lock(ssp);
	smb_share_put(ssp, &cred0);

	// Multiplex ids wrap.
	vcp->vc_mid = 0xffff;
	KT_EXPECT_EQ(smb_vc_nextmid(vcp), 0xffff);
	KT_EXPECT_EQ(smb_vc_nextmid(vcp), 0);
	smb_vc_put(vcp, &cred0);
	smb_vc_lock(pvcp);
	smb_vc_put(pvcp, &cred0);
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

// Who may use a circuit or share: the superuser and the owner always; a
// member of the object's group by its group bits, anyone else by its other
// bits (a group member does not fall back to them). A new object may name
// another owner, or a group its creator is not in, only for the superuser.
KTEST(smb_requester, owners_groups_and_modes_decide_who_may_use_an_object)
{
	boot();
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_setgid(user, 100);
	kauth_cred_setegid(user, 100);
	const gid_t groups[] = {100};
	KT_ASSERT_EQ(kauth_cred_setgroups(user, groups, 1, 1000, UIO_SYSSPACE), 0);
	struct smb_cred us = {curlwp, user};
	static const struct {
		uid_t uid;
		gid_t grp;
		mode_t objmode, want;
		int user, root;
	} cases[] = {
		{1000, 200, 0000, 0700, 0, 0},		// the owner, whatever the bits
		{2000, 100, 0750, 0100, 0, 0},		// group bits
		{2000, 100, 0705, 0100, EACCES, 0},	// no fall back to the other bits
		{2000, 200, 0750, 0100, EACCES, 0},	// other bits
		{2000, 200, 0751, 0100, 0, 0},
		{2000, 200, 0757, 0600, 0, 0},
		{2000, 200, 0753, 0600, EACCES, 0},
	};
	for (const auto &c : cases) {
		struct smb_vc vc;
		memset(&vc, 0, sizeof(vc));
		vc.vc_uid = c.uid;
		vc.vc_grp = c.grp;
		vc.vc_mode = c.objmode;
		struct smb_share ss;
		memset(&ss, 0, sizeof(ss));
		ss.ss_uid = c.uid;
		ss.ss_grp = c.grp;
		ss.ss_mode = c.objmode;
		KT_EXPECT_EQ(smb_vc_access(&vc, &us, c.want), c.user);
		KT_EXPECT_EQ(smb_share_access(&ss, &us, c.want), c.user);
		KT_EXPECT_EQ(smb_vc_access(&vc, &cred0, c.want), c.root);
		KT_EXPECT_EQ(smb_share_access(&ss, &cred0, c.want), c.root);
	}
	static const struct {
		uid_t owner;
		gid_t group;
		int error;
	} owners[] = {
		{(uid_t)2000, (gid_t)-1, EPERM},
		{(uid_t)-1, (gid_t)200, EPERM},
	};
	for (const auto &o : owners) {
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		spec.owner = o.owner;
		spec.group = o.group;
		struct smb_vc *vcp = nullptr;
		KT_EXPECT_EQ(smb_vc_create(&spec, &us, &vcp), o.error);
		KT_EXPECT(vcp == nullptr);
		struct smb_sharespec sh;
		memset(&sh, 0, sizeof(sh));
		sh.name = const_cast<char *>("share");
		sh.owner = o.owner;
		sh.group = o.group;
		struct smb_vc vc;
		memset(&vc, 0, sizeof(vc));
		struct smb_share *ssp = nullptr;
		KT_EXPECT_EQ(smb_share_create(&vc, &sh, &us, &ssp), o.error);
		KT_EXPECT(ssp == nullptr);
	}
	KT_EXPECT(smb_vclist.co_children == nullptr);
	kauth_cred_free(user);
}

KTEST(smb_requester, a_transaction_spills_into_secondaries_and_reassembles_its_replies)
{
	boot();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	struct smb_share *ssp = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	KT_ASSERT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
	const unsigned int start = netsmb_mbufs_out();

	struct {
		int params, data, secondaries;
	} const cases[] = {
		{0, 0, 0},		// offsets and counts 0, one message
		{100, 200, 0},
		{20000, 5000, 1},	// parameters alone fill the first message
		{3000, 30000, 1},
	};
	for (const auto &c : cases) {
		struct smb_t2rq *t2p;
		KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(ssp), 3, &cred0, &t2p), 0);
		t2p->t2_maxpcount = 10;
		t2p->t2_maxdcount = 4000;
		if (c.params) {
			mb_init(&t2p->t2_tparam);
			for (int i = 0; i < c.params; i++)
				mb_put_uint8(&t2p->t2_tparam, (uint8_t)(i * 5));
		}
		if (c.data) {
			mb_init(&t2p->t2_tdata);
			for (int i = 0; i < c.data; i++)
				mb_put_uint8(&t2p->t2_tdata, (uint8_t)(i * 11));
		}
		KT_EXPECT_EQ(smb_t2_request(t2p), 0);
		KT_EXPECT(!t2s.bad_order);
		KT_EXPECT_EQ(t2s.secondaries, c.secondaries);
		KT_EXPECT_EQ(t2s.gotp, c.params);
		KT_EXPECT_EQ(t2s.gotd, c.data);
		if (c.params == 0)
			KT_EXPECT_EQ(t2s.primary_pcount, 0);
		if (c.params > 16000)
			KT_EXPECT_EQ(t2s.primary_dcount, 0);
		int badp = -1, badd = -1;
		for (int i = 0; i < c.params && badp < 0; i++)
			if (t2s.param[i] != (uint8_t)(i * 5))
				badp = i;
		for (int i = 0; i < c.data && badd < 0; i++)
			if (t2s.data[i] != (uint8_t)(i * 11))
				badd = i;
		KT_EXPECT_EQ(badp, -1);
		KT_EXPECT_EQ(badd, -1);
		bool same = true;
		// The two reply messages, put together.
		uint8_t p[10], d[3000];
		KT_EXPECT_EQ(md_get_mem(&t2p->t2_rparam, (char *)p, 10, MB_COPY_SYSTEM), 0);
		KT_EXPECT_EQ(md_get_mem(&t2p->t2_rdata, (char *)d, 3000, MB_COPY_SYSTEM), 0);
		KT_EXPECT_EQ(md_get_mem(&t2p->t2_rdata, nullptr, 1, MB_COPY_SYSTEM), EBADRPC);
		for (int i = 0; i < 10; i++)
			same = same && p[i] == 0xa0 + i;
		for (int i = 0; i < 3000; i++)
			same = same && d[i] == (uint8_t)(i * 3);
		KT_EXPECT(same);
		smb_t2_done(t2p);
	}
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
	smb_share_put(ssp, &cred0);
	smb_vc_put(vcp, &cred0);
}

KTEST(smb_requester, bounded_fuzz_of_the_reply_parsers)
{
	ktest_console_to_host();
	boot();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	static const uint8_t cmds[] = {SMB_COM_NEGOTIATE, SMB_COM_SESSION_SETUP_ANDX,
	    SMB_COM_TREE_CONNECT_ANDX, SMB_COM_READ_ANDX, SMB_COM_WRITE_ANDX};
	const unsigned int start = netsmb_mbufs_out();
	static uint8_t buf[70000];
	for (int round = 0; round < 400; round++) {
		fuzz_seed = (uint32_t)round * 7919u + 1;
		fuzz_cmd = cmds[round % 5];
		loglen = 0;
		srv.file_size = 70000;
		struct smb_vc *vcp = nullptr;
		const int error = connect_vc(&spec, &vcp);
		if (vcp == nullptr)
			continue;
		if (error == 0) {
			struct smb_sharespec sh;
			memset(&sh, 0, sizeof(sh));
			sh.name = const_cast<char *>("share");
			sh.rights = 0700;
			sh.owner = (uid_t)-1;
			sh.group = (gid_t)-1;
			struct smb_share *ssp = nullptr;
			if (smb_share_create(vcp, &sh, &cred0, &ssp) == 0) {
				if (smb_smb_treeconnect(ssp, &cred0) == 0) {
					for (int rw = 0; rw < 2; rw++) {
						struct iovec iov = {buf, sizeof(buf)};
						struct uio uio;
						memset(&uio, 0, sizeof(uio));
						uio.uio_iov = &iov;
						uio.uio_iovcnt = 1;
						uio.uio_resid = (int)sizeof(buf);
						uio.uio_rw = rw == 0 ? UIO_READ : UIO_WRITE;
						uio_setup_sysspace(&uio);
						if (rw == 0)
							smb_read(ssp, 1, &uio, &cred0);
						else
							smb_write(ssp, 1, &uio, &cred0);
						KT_EXPECT_LE(uio.uio_resid, (int)sizeof(buf));
						KT_EXPECT_GE(uio.uio_resid, 0);
					}
				}
				smb_share_put(ssp, &cred0);
			}
		}
		smb_vc_put(vcp, &cred0);
		// Replies the requester never took are the server's to drop.
		while (nreplies > 0)
			m_freem(replies[--nreplies]);
	}
	fuzz_cmd = -1;
	srv = script();
	KT_EXPECT(smb_vclist.co_children == nullptr);
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
}

namespace {

struct smb_share *echo_share;
int echo_done, echo_errors;

void
echo_thread(void *)
{
	struct smb_cred scred = {curlwp, cred0.scr_cred};
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(echo_share), SMB_COM_ECHO, &scred, &rqp);
	if (error == 0) {
		struct mbchain *mbp;
		smb_rq_getrequest(rqp, &mbp);
		smb_rq_wstart(rqp);
		mb_put_uint16le(mbp, 1);
		smb_rq_wend(rqp);
		smb_rq_bstart(rqp);
		smb_rq_bend(rqp);
		error = smb_rq_simple(rqp);
		smb_rq_done(rqp);
	}
	if (error)
		echo_errors++;
	echo_done++;
	test_wake();
	kthread_exit(0);
}

// Threads of the three, by what they wait for.
int
waiting_in(struct lwp **ls, int n, const char *wmesg)
{
	int k = 0;
	for (int i = 0; i < n; i++)
		if (ls[i]->l_stat == LSSLEEP && ls[i]->l_wmesg != nullptr &&
		    strcmp(ls[i]->l_wmesg, wmesg) == 0)
			k++;
	return k;
}

} // namespace

// A reply whose multiplex id no queued request has, and a second reply to
// a request that expects one, are dropped: the request gets its answer and
// nothing is kept.
KTEST(smb_requester, replies_for_no_request_and_second_replies_are_dropped)
{
	boot();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	smb_vc_unlock(vcp);
	const unsigned int start = netsmb_mbufs_out();
	static const bool strays[] = {true, true, false};
	for (bool stray : strays) {
		srv.echo_strays = stray;
		struct smb_rq *rqp;
		KT_ASSERT_EQ(smb_rq_alloc(VCTOCP(vcp), SMB_COM_ECHO, &cred0, &rqp), 0);
		struct mbchain *mbp;
		smb_rq_getrequest(rqp, &mbp);
		smb_rq_wstart(rqp);
		mb_put_uint16le(mbp, 1);
		smb_rq_wend(rqp);
		smb_rq_bstart(rqp);
		smb_rq_bend(rqp);
		KT_EXPECT_EQ(smb_rq_simple(rqp), 0);
		KT_EXPECT_EQ(rqp->sr_rpmid, rqp->sr_mid);
		smb_rq_done(rqp);
	}
	// The last ECHO's answer came after every reply before it: all taken.
	KT_EXPECT_EQ(nreplies, 0);
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
	srv = script();
	smb_vc_lock(vcp);
	smb_vc_put(vcp, &cred0);
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

KTEST(smb_requester, with_two_outstanding_requests_allowed_a_third_thread_waits_in_smbmux)
{
	boot();
	srv.maxmux = 2;
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_EXPECT_EQ(vcp->vc_sopt.sv_maxmux, 2);
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &echo_share), 0);
	KT_ASSERT_EQ(smb_smb_treeconnect(echo_share, &cred0), 0);
	srv.hold_echo = true;
	struct lwp *ls[3];
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(kthread_create(PRI_KTHREAD, KTHREAD_MUSTJOIN, nullptr, echo_thread, nullptr,
		    &ls[i], "echo%d", i), 0);
	mutex_enter(&test_mtx);
	while (nheld < 2)
		cv_wait(&test_cv, &test_mtx);
	mutex_exit(&test_mtx);
	KT_EXPECT_EQ(waiting_in(ls, 3, "smbwrq"), 2);
	KT_EXPECT_EQ(waiting_in(ls, 3, "smbmux"), 1);
	KT_EXPECT_EQ(nheld, 2);
	// The server answers: the third goes out and is answered at once.
	srv.hold_echo = false;
	while (nheld > 0)
		replies[nreplies++] = held[--nheld];
	wakeup(&vcp->vc_iod->iod_flags);
	mutex_enter(&test_mtx);
	while (echo_done < 3)
		cv_wait(&test_cv, &test_mtx);
	mutex_exit(&test_mtx);
	KT_EXPECT_EQ(echo_done, 3);
	KT_EXPECT_EQ(echo_errors, 0);
	for (int i = 0; i < 3; i++)
		kthread_join(ls[i]);
	srv = script();
	smb_share_put(echo_share, &cred0);
	smb_vc_put(vcp, &cred0);
}

KTEST(smb_requester, lan_manager_and_core_dialects)
{
	boot();
	// LANMAN1.0: the thirteen-word layout, long names, the challenge; the
	// session setup of the older layout with the LAN Manager response only.
	srv.dindex = 3;
	srv.maxbuf = 4356;
	struct smb_vcspec spec = vcspec("zorvex", "SECRET", "");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_EXPECT_EQ(vcp->vc_sopt.sv_proto, SMB_DIALECT_LANMAN1_0);
	KT_EXPECT((vcp->vc_hflags2 & SMB_FLAGS2_KNOWS_LONG_NAMES) != 0);
	KT_EXPECT((vcp->obj.co_flags & SMBV_ENCRYPT) != 0);
	KT_EXPECT_EQ(vcp->vc_txmax, 4356);
	KT_EXPECT_EQ(vcp->vc_rxmax, 4356);
	const sent_msg *s = last_of(SMB_COM_SESSION_SETUP_ANDX);
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(s->buf[32], 10);
	const uint8_t *w = s->buf + 33;
	KT_EXPECT_EQ(le16dec(w + 14), 24);
	uint8_t lm[24];
	smb_encrypt("SECRET", challenge, lm);
	KT_EXPECT_EQ(memcmp(w + 20 + 2, lm, 24), 0);
	KT_EXPECT_STREQ((const char *)w + 20 + 2 + 24, "zorvex");
	smb_vc_put(vcp, &cred0);

	// The core dialect: one outstanding request, no long names, the
	// default buffer.
	srv.dindex = 0;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_EXPECT_EQ(vcp->vc_sopt.sv_proto, SMB_DIALECT_CORE);
	KT_EXPECT_EQ(vcp->vc_sopt.sv_maxmux, 1);
	KT_EXPECT_EQ(vcp->vc_hflags2 & SMB_FLAGS2_KNOWS_LONG_NAMES, 0);
	KT_EXPECT_EQ(vcp->vc_txmax, 1024);
	// Share-level security: one zero byte for a password.
	s = last_of(SMB_COM_SESSION_SETUP_ANDX);
	KT_ASSERT(s != nullptr);
	KT_EXPECT_EQ(le16dec(s->buf + 33 + 14), 1);
	smb_vc_put(vcp, &cred0);
	srv = script();
}

namespace {

// A share of the scripted server with a file-system root over it, for the
// file system's own commands.
struct fsenv {
	struct smb_vc *vcp = nullptr;
	struct smb_share *ssp = nullptr;
	struct smbmount sm;
	struct smbnode root;
	struct vnode vroot;
	struct smbnode file;
};

bool
fsenv_up(struct fsenv *e)
{
	boot();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	if (connect_vc(&spec, &e->vcp) != 0)
		return false;
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	if (smb_share_create(e->vcp, &sh, &cred0, &e->ssp) != 0 ||
	    smb_smb_treeconnect(e->ssp, &cred0) != 0)
		return false;
	memset(&e->sm, 0, sizeof(e->sm));
	e->sm.sm_share = e->ssp;
	memset(&e->root, 0, sizeof(e->root));
	e->root.n_mount = &e->sm;
	e->root.n_ino = 2;
	e->root.n_name = const_cast<char *>("");
	memset(&e->vroot, 0, sizeof(e->vroot));
	e->vroot.v_data = &e->root;
	memset(&e->file, 0, sizeof(e->file));
	e->file.n_mount = &e->sm;
	e->file.n_name = const_cast<char *>("f");
	e->file.n_nmlen = 1;
	e->file.n_parent = &e->vroot;
	e->file.n_fid = 0x4001;
	return true;
}

void
fsenv_down(struct fsenv *e)
{
	if (e->ssp != nullptr)
		smb_share_put(e->ssp, &cred0);
	if (e->vcp != nullptr)
		smb_vc_put(e->vcp, &cred0);
	srv = script();
}

int notified;

void
count_notify(void *)
{
	notified++;
}

} // namespace

KTEST(smbfs_server, locks_and_releases_carry_process_id_1_and_the_byte_count)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	static const struct {
		int op;
		off_t start, end;
		uint8_t type;
		uint16_t unlocks, locks;
		uint32_t len;
	} cases[] = {
		{SMB_LOCK_EXCL, 10, 29, 0, 0, 1, 20},
		{SMB_LOCK_SHARED, 0, 0, 1, 0, 1, 1},
		{SMB_LOCK_RELEASE, 10, 29, 0, 1, 0, 20},
		{SMB_LOCK_EXCL, 10, -1, 0, 0, 1, 0xfffffff5u},	// to the end of the file
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(smbfs_smb_lock(&e.file, c.op, 1, c.start, c.end, &cred0), 0);
		const sent_msg *m = last_of(SMB_COM_LOCKING_ANDX);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->buf[32], 8);
		const uint8_t *w = m->buf + 33;
		KT_EXPECT_EQ(w[0], 0xff);
		KT_EXPECT_EQ(w[1], 0);
		KT_EXPECT_EQ(le16dec(w + 2), 0);
		KT_EXPECT_EQ(le16dec(w + 4), 0x4001);
		KT_EXPECT_EQ(w[6], c.type);
		KT_EXPECT_EQ(w[7], 0);			// no oplock level
		KT_EXPECT_EQ(m->len, 33 + 16 + 2 + 10);
		KT_EXPECT_EQ(le32dec(w + 8), 0u);
		KT_EXPECT_EQ(le16dec(w + 12), c.unlocks);
		KT_EXPECT_EQ(le16dec(w + 14), c.locks);
		KT_EXPECT_EQ(le16dec(w + 16), 10);
		KT_EXPECT_EQ(le16dec(w + 18), 1);		// process id
		KT_EXPECT_EQ(le32dec(w + 20), (uint32_t)c.start);
		KT_EXPECT_EQ(le32dec(w + 24), c.len);
	}
	KT_EXPECT_EQ(smbfs_smb_lock(&e.file, 7, 1, 0, 0, &cred0), EINVAL);
	// The core dialects have no byte-range locks.
	const int proto = e.vcp->vc_sopt.sv_proto;
	e.vcp->vc_sopt.sv_proto = SMB_DIALECT_COREPLUS;
	const int before = nsent;
	KT_EXPECT_EQ(smbfs_smb_lock(&e.file, SMB_LOCK_EXCL, 1, 0, 9, &cred0), EINVAL);
	KT_EXPECT_EQ(nsent, before);
	e.vcp->vc_sopt.sv_proto = proto;
	fsenv_down(&e);
}

KTEST(smbfs_server, change_notification_requests_answers_and_cancel)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	const unsigned int start = netsmb_mbufs_out();
	static const struct {
		uint8_t eclass;
		uint16_t ecode;
		uint8_t setup;
		int n;
		uint32_t actions[4];
		int error, hint;
	} cases[] = {
		{0, 0, 0, 1, {1}, 0, NOTE_WRITE | NOTE_ATTRIB},
		{0, 0, 0, 1, {3}, 0, NOTE_ATTRIB},
		{0, 0, 1, 3, {9, 3, 9}, 0, NOTE_ATTRIB},	// odd setup count, unknown actions
		{0, 0, 2, 4, {3, 5, 4, 2}, 0, NOTE_WRITE | NOTE_ATTRIB},
		{0, 0, 0, 0, {}, 0, NOTE_WRITE | NOTE_ATTRIB},	// nothing listed
		{1, 1022, 0, 0, {}, 0, NOTE_WRITE | NOTE_ATTRIB},	// too many changes
		{1, 5, 0, 0, {}, EACCES, 0},
	};
	for (const auto &c : cases) {
		srv.notify_class = c.eclass;
		srv.notify_code = c.ecode;
		srv.notify_setup = c.setup;
		srv.notify_n = c.n;
		memcpy(srv.notify_actions, c.actions, sizeof(c.actions));
		e.root.n_fid = 0x55;
		notified = 0;
		struct smb_rq *rqp = nullptr;
		KT_ASSERT_EQ(smbfs_smb_nt_dirnotify_setup(&e.root, &rqp, &cred0, count_notify,
				 nullptr), 0);
		KT_EXPECT_EQ(rqp->sr_timo, 0);
		int hint = -1;
		KT_EXPECT_EQ(smbfs_smb_nt_dirnotify_fetch(rqp, &hint), c.error);
		KT_EXPECT_EQ(hint, c.hint);
		KT_EXPECT_EQ(notified, 1);
		const sent_msg *m = last_of(SMB_COM_NT_TRANSACT);
		KT_ASSERT(m != nullptr);
		KT_EXPECT_EQ(m->buf[32], 23);
		const uint8_t *w = m->buf + 33;
		KT_EXPECT_EQ(w[0], 0xff);
		KT_EXPECT_EQ(w[1], 0);
		KT_EXPECT_EQ(le16dec(w + 2), 0);
		KT_EXPECT_EQ(le32dec(w + 3), 0u);		// total parameters
		KT_EXPECT_EQ(le32dec(w + 7), 0u);		// total data
		KT_EXPECT_EQ(le32dec(w + 11), 10240u);
		for (int k = 15; k < 35; k++)
			KT_EXPECT_EQ(w[k], 0);			// maximum data, counts, offsets
		KT_EXPECT_EQ(w[45], 0);
		KT_EXPECT_EQ(w[35], 4);				// setup words
		KT_EXPECT_EQ(le16dec(w + 36), 4);		// notify change
		KT_EXPECT_EQ(le32dec(w + 38), 0x5fu);
		KT_EXPECT_EQ(le16dec(w + 42), 0x55);
		KT_EXPECT_EQ(w[44], 0);				// this directory only
		KT_EXPECT_EQ(le16dec(m->buf + 33 + 46), 0);	// no bytes
	}
	// NT CANCEL names the request by its multiplex id and waits for nothing.
	KT_EXPECT_EQ(smbfs_smb_ntcancel(e.ssp, 0x1234, &cred0), 0);
	const sent_msg *m = last_of(SMB_COM_NT_CANCEL);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(le16dec(m->buf + 30), 0x1234);
	KT_EXPECT_EQ(m->buf[32], 0);
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
	fsenv_down(&e);
}

KTEST(smbfs_server, core_search_lists_in_43_byte_entries_resumed_by_key)
{
	srv.dindex = 3;		// LANMAN1.0
	srv.maxbuf = 4356;
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	KT_EXPECT_EQ(e.vcp->vc_sopt.sv_proto, SMB_DIALECT_LANMAN1_0);
	const unsigned int start = netsmb_mbufs_out();
	srv.search_total = 250;
	srv.search_batch = 1000;
	struct smbfs_fctx *ctx = nullptr;
	KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
	int n = 0, firstsent = nsent, error = 0, bad = -1;
	while ((error = smbfs_findnext(ctx, 100, &cred0)) == 0) {
		char want[13];
		snprintf(want, sizeof(want), "F%07d.TXT", n);
		// Date 0x21 is 1 January 1980, the time word the entry's hour
		// (the server's zone is 0).
		const time_t mtime = 315532800 + (n % 24) * 3600;
		if (bad < 0 && (strcmp(ctx->f_name, want) != 0 || ctx->f_attr.fa_size != (uint64_t)n ||
		    ctx->f_attr.fa_mtime.tv_sec != mtime || ctx->f_attr.fa_mtime.tv_nsec != 0 ||
		    ctx->f_attr.fa_attr != 0x20))
			bad = n;
		n++;
	}
	KT_EXPECT_EQ(error, ENOENT);
	KT_EXPECT_EQ(n, 250);
	KT_EXPECT_EQ(bad, -1);
	// At most (4356 - 35) / 43 = 100 entries asked per request: three.
	KT_EXPECT_EQ(nsent - firstsent, 4);
	const sent_msg *m = &sent[firstsent % 16];
	KT_EXPECT_EQ(m->buf[4], SMB_COM_SEARCH);
	KT_EXPECT_EQ(le16dec(m->buf + 33), 100);
	KT_EXPECT_EQ(le16dec(m->buf + 35), 0x16);
	KT_EXPECT_EQ(memcmp(m->buf + 39, "\x04\\*.*\0\x05\0\0", 9), 0);
	m = &sent[(firstsent + 1) % 16];
	KT_EXPECT_EQ(memcmp(m->buf + 39, "\x04\0\x05\x15\0", 5), 0);
	KT_EXPECT_EQ(le32dec(m->buf + 45), 99u);	// the last entry's key
	smbfs_findclose(ctx, &cred0);
	// A data length not a whole number of entries is refused.
	srv.search_bad = true;
	KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
	KT_EXPECT_EQ(smbfs_findnext(ctx, 1, &cred0), EBADRPC);
	smbfs_findclose(ctx, &cred0);
	srv.search_bad = false;
	// The server's "." and ".." are not listed.
	srv.search_dots = true;
	srv.search_total = 4;
	KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
	char got[64] = "";
	while (smbfs_findnext(ctx, 100, &cred0) == 0) {
		strlcat(got, ctx->f_name, sizeof(got));
		strlcat(got, ",", sizeof(got));
	}
	KT_EXPECT_STREQ(got, "F0000002.TXT,F0000003.TXT,");
	smbfs_findclose(ctx, &cred0);
	srv.search_dots = false;
	// A lookup compares the bytes of the name asked for.
	static const struct {
		const char *answer, *asked;
		int error;
	} looks[] = {{"FOOBAR", "FOO", ENOENT}, {"FOO", "FOO", 0}, {"FOO", "foo", ENOENT}};
	for (const auto &l : looks) {
		srv.search_name = l.answer;
		struct smbfattr fa;
		KT_EXPECT_EQ(smbfs_smb_lookup(&e.root, l.asked, (int)strlen(l.asked), &fa, &cred0),
		    l.error);
	}
	srv.search_name = nullptr;
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
	fsenv_down(&e);
}

// A core search entry's name is 13 bytes padded with spaces or zeros:
// the padding is not part of the name, "." and ".." are not listed, and
// names that only look like them are.
KTEST(smbfs_server, core_search_names_lose_their_padding_and_dot_names)
{
	srv.dindex = 3;		// LANMAN1.0
	srv.maxbuf = 4356;
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	static const struct {
		const char *answer, *listed;
		int error;
	} names[] = {
		{"F.TXT   ", "F.TXT", ENOENT}, {"A       ", "A", ENOENT}, {"A.", "A.", ENOENT},
		{".A", ".A", ENOENT}, {"A. ", "A.", ENOENT}, {"..A", "..A", ENOENT},
		{".", "", ENOENT}, {"..", "", ENOENT}, {". ", "", ENOENT}, {"..  ", "", ENOENT},
		{"ABCDEFGH.TXT", "ABCDEFGH.TXT", ENOENT}, {"AB CD", "AB CD", ENOENT},
		{"   ", "", EBADRPC},
	};
	for (const auto &n : names) {
		srv.search_name = n.answer;
		struct smbfs_fctx *ctx = nullptr;
		KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
		char got[32] = "";
		int error;
		while ((error = smbfs_findnext(ctx, 100, &cred0)) == 0) {
			if (ctx->f_nmlen != (int)strlen(ctx->f_name))
				ktest_fail(__FILE__, __LINE__, "name length");
			strlcat(got, ctx->f_name, sizeof(got));
		}
		smbfs_findclose(ctx, &cred0);
		if (strcmp(got, n.listed) != 0 || error != n.error) {
			printf("\"%s\": listed \"%s\", error %d\n", n.answer, got, error);
			ktest_fail(__FILE__, __LINE__, "core search name");
		}
	}
	srv.search_name = nullptr;
	fsenv_down(&e);
}

KTEST(smbfs_server, bounded_fuzz_of_search_and_notification_replies)
{
	ktest_console_to_host();
	static const uint8_t cmds[] = {SMB_COM_SEARCH, SMB_COM_NT_TRANSACT};
	for (int round = 0; round < 300; round++) {
		srv.dindex = round % 2 == 0 ? 3 : 7;
		srv.maxbuf = 4356;
		struct fsenv e;
		if (!fsenv_up(&e)) {
			fsenv_down(&e);
			continue;
		}
		const unsigned int start = netsmb_mbufs_out();
		fuzz_seed = (uint32_t)round * 104729u + 3;
		fuzz_cmd = cmds[round % 2];
		loglen = 0;
		if (round % 2 == 0) {
			srv.search_total = 120;
			struct smbfs_fctx *ctx = nullptr;
			if (smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx) == 0) {
				for (int i = 0; i < 200 && smbfs_findnext(ctx, 50, &cred0) == 0; i++)
					KT_EXPECT_LE(ctx->f_nmlen, 12);
				smbfs_findclose(ctx, &cred0);
			}
		} else {
			srv.notify_setup = (uint8_t)(round % 3);
			srv.notify_n = 1 + round % 4;
			for (int i = 0; i < 4; i++)
				srv.notify_actions[i] = (uint32_t)(1 + (round + i) % 5);
			struct smb_rq *rqp = nullptr;
			if (smbfs_smb_nt_dirnotify_setup(&e.root, &rqp, &cred0, count_notify,
				nullptr) == 0) {
				int hint = 0;
				(void)smbfs_smb_nt_dirnotify_fetch(rqp, &hint);
				KT_EXPECT_EQ(hint & ~(NOTE_WRITE | NOTE_ATTRIB), 0);
			}
		}
		fuzz_cmd = -1;
		while (nreplies > 0)
			m_freem(replies[--nreplies]);
		KT_EXPECT_EQ(netsmb_mbufs_out(), start);
		fsenv_down(&e);
	}
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

KTEST(smb_requester, a_sixteen_word_nt_negotiation_and_misordered_parameters_are_refused)
{
	boot();
	srv.nt_short = true;
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr;
	KT_EXPECT_EQ(connect_vc(&spec, &vcp), EBADRPC);
	if (vcp != nullptr)
		smb_vc_put(vcp, &cred0);
	srv.nt_short = false;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>("share");
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	struct smb_share *ssp = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	KT_ASSERT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
	srv.t2_misorder = true;
	struct smb_t2rq *t2p;
	KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(ssp), 3, &cred0, &t2p), 0);
	t2p->t2_maxpcount = 10;
	t2p->t2_maxdcount = 4000;
	loglen = 0;
	logbuf[0] = '\0';
	auto saved = v_putc;
	v_putc = cap_putc;
	const int error = smb_t2_request(t2p);
	v_putc = saved;
	KT_EXPECT_EQ(error, EINVAL);
	KT_EXPECT_STREQ(logbuf, "Can't handle misordered parameters 5:0\n");
	smb_t2_done(t2p);
	while (nreplies > 0)
		m_freem(replies[--nreplies]);
	srv = script();
	smb_share_put(ssp, &cred0);
	smb_vc_put(vcp, &cred0);
}

KTEST(smbfs_server, find_entries_at_levels_1_and_0x101_listed_and_fuzzed)
{
	ktest_console_to_host();
	// LM1.2X002 searches at the standard level, NT LM 0.12 at 0x101.
	static const struct {
		int dindex;
		uint16_t level;
	} dialects[] = {{4, 1}, {7, 0x101}};
	for (const auto &d : dialects) {
		srv.dindex = d.dindex;
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		find_total = 150;
		const unsigned int start = netsmb_mbufs_out();
		struct smbfs_fctx *ctx = nullptr;
		KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
		KT_EXPECT_EQ(ctx->f_infolevel, d.level);
		int n = 0, bad = -1, error;
		while ((error = smbfs_findnext(ctx, 10, &cred0)) == 0) {
			if (n == 0) {
				// FIND_FIRST2's parameters: the attributes, four
				// times the entries asked for, the flags, the level,
				// no storage type, the pattern and its zero.
				uint8_t first[] = {0x16, 0, 40, 0, 10, 0, 0, 0, 0, 0, 0, 0, '\\', '*', 0};
				le16enc(first + 6, d.level);
				KT_EXPECT_EQ(t2s.setup, 1);
				KT_EXPECT_EQ(t2s.totp, (int)sizeof(first));
				KT_EXPECT_EQ(memcmp(t2s.param, first, sizeof(first)), 0);
			}
			char want[16];
			snprintf(want, sizeof(want), "entry-%04d", n);
			// Level 1 has no change time; 0x101 gives its times as
			// they were sent.
			const time_t atime = d.level == 1 ? 315532800 + (n % 24) * 3600 :
			    1000000000 + n - 200000;
			const time_t mtime = d.level == 1 ? 315532800 + 86400 + 62 : 1000000000 + n;
			const time_t ctime = d.level == 1 ? 0 : 1000000000 + n - 100000;
			if (bad < 0 && (strcmp(ctx->f_name, want) != 0 ||
			    ctx->f_attr.fa_size != (uint64_t)n || ctx->f_attr.fa_attr != 0x20 ||
			    ctx->f_attr.fa_atime.tv_sec != atime || ctx->f_attr.fa_mtime.tv_sec != mtime ||
			    ctx->f_attr.fa_ctime.tv_sec != ctime || ctx->f_attr.fa_atime.tv_nsec != 0 ||
			    ctx->f_attr.fa_mtime.tv_nsec != 0)) {
				printf("%d: %s size %llu attr %#x times %lld %lld %lld\n", n, ctx->f_name,
				    (unsigned long long)ctx->f_attr.fa_size, ctx->f_attr.fa_attr,
				    (long long)ctx->f_attr.fa_atime.tv_sec,
				    (long long)ctx->f_attr.fa_mtime.tv_sec,
				    (long long)ctx->f_attr.fa_ctime.tv_sec);
				bad = n;
			}
			n++;
		}
		KT_EXPECT_EQ(error, ENOENT);
		KT_EXPECT_EQ(n, 150);
		KT_EXPECT_EQ(bad, -1);
		// FIND_NEXT2 carries the last name of the answer before.
		const sent_msg *m = last_of(SMB_COM_TRANSACTION2);
		KT_ASSERT(m != nullptr);
		bool named = false;
		for (int i = 0; i + 11 <= m->len && !named; i++)
			named = memcmp(m->buf + i, "entry-0119", 11) == 0;
		KT_EXPECT(named);
		// Its parameters as the server got them: the search's id, four
		// times the entries asked for, the level, no resume key, the
		// flags (close at the end, resume by name), the name and its
		// zero.
		KT_EXPECT_EQ(t2s.setup, 2);
		KT_EXPECT_EQ(t2s.totp, 12 + 11);
		KT_EXPECT_EQ(le16dec(t2s.param), 0x77);
		KT_EXPECT_EQ(le16dec(t2s.param + 2), 40);
		KT_EXPECT_EQ(le16dec(t2s.param + 4), d.level);
		KT_EXPECT_EQ(le32dec(t2s.param + 6), 0u);
		KT_EXPECT_EQ(le16dec(t2s.param + 10), 10);
		KT_EXPECT_EQ(memcmp(t2s.param + 12, "entry-0119", 11), 0);
		smbfs_findclose(ctx, &cred0);
		// The server's "." and ".." are not listed; a name of two
		// bytes is.
		find_dots = true;
		find_total = 5;
		KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
		char got[64] = "";
		while (smbfs_findnext(ctx, 10, &cred0) == 0) {
			strlcat(got, ctx->f_name, sizeof(got));
			strlcat(got, ",", sizeof(got));
		}
		KT_EXPECT_STREQ(got, "entry-0002,entry-0003,entry-0004,");
		smbfs_findclose(ctx, &cred0);
		find_dots = false;
		KT_EXPECT_EQ(netsmb_mbufs_out(), start);
		fsenv_down(&e);
	}
	int entries = 0;
	for (int round = 0; round < 300; round++) {
		srv.dindex = round % 2 == 0 ? 4 : 7;
		struct fsenv e;
		if (!fsenv_up(&e)) {
			fsenv_down(&e);
			continue;
		}
		find_total = 1 + round % 130;
		const unsigned int start = netsmb_mbufs_out();
		fuzz_seed = (uint32_t)round * 15485863u + 11;
		fuzz_cmd = SMB_COM_TRANSACTION2;
		struct smbfs_fctx *ctx = nullptr;
		if (smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx) == 0) {
			for (int i = 0; i < 300 && smbfs_findnext(ctx, 7, &cred0) == 0; i++) {
				KT_EXPECT_LE(ctx->f_nmlen, 255);
				KT_EXPECT_GE(ctx->f_nmlen, 1);
				entries++;
			}
			smbfs_findclose(ctx, &cred0);
		}
		fuzz_cmd = -1;
		while (nreplies > 0)
			m_freem(replies[--nreplies]);
		KT_EXPECT_EQ(netsmb_mbufs_out(), start);
		fsenv_down(&e);
	}
	// Some mutated answers still parse: the walk is exercised, not skipped.
	KT_EXPECT_GT(entries, 300);
	find_total = 0;
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

// A one-name lookup asks the server to close the search after its answer
// (search flags 11) and sends no FIND_CLOSE2, even when the answer does not
// end the search; a listing left before its end (flags 10) closes it.
KTEST(smbfs_server, a_one_name_lookup_leaves_closing_the_search_to_the_server)
{
	static const struct {
		int dindex;
		bool single;
		uint16_t flags, limit;
		bool closed;
	} cases[] = {
		{4, true, 11, 1, false},
		{7, true, 11, 1, false},
		{4, false, 10, 40, true},
		{7, false, 10, 40, true},
	};
	for (const auto &c : cases) {
		srv.dindex = c.dindex;
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		find_total = 150;
		const int before = nsent;
		if (c.single) {
			struct smbfattr fa;
			KT_EXPECT_EQ(smbfs_smb_lookup(&e.root, "entry-0000", 10, &fa, &cred0), 0);
			KT_EXPECT_EQ(fa.fa_size, 0u);
		} else {
			struct smbfs_fctx *ctx = nullptr;
			KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
			KT_EXPECT_EQ(smbfs_findnext(ctx, 10, &cred0), 0);
			smbfs_findclose(ctx, &cred0);
		}
		KT_EXPECT_EQ(le16dec(t2s.param + 2), c.limit);
		KT_EXPECT_EQ(le16dec(t2s.param + 4), c.flags);
		bool closed = false;
		for (int i = before; i < nsent; i++)
			closed |= sent[i % 16].buf[4] == SMB_COM_FIND_CLOSE2;
		KT_EXPECT_EQ(closed, c.closed);
		fsenv_down(&e);
	}
	find_total = 0;
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

// A directory read goes on with the open search only where the last read
// stopped; anywhere else the search is opened again and walked to the
// wanted entry ("." and ".." are the first two, the server's from 2).
KTEST(smbfs_server, a_directory_read_reopens_its_search_unless_it_goes_on_where_it_stopped)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	e.vroot.v_type = VDIR;
	find_total = 40;
	find_firsts = 0;
	static const struct {
		int index;		// first entry wanted
		const char *name;	// what it is
		int firsts;		// FIND_FIRST2 requests sent so far
	} reads[] = {
		{5, "entry-0003", 1},
		{5, "entry-0003", 2},	// the search stood at 9: opened again
		{9, "entry-0007", 2},	// where it stopped: it goes on
		{0, ".", 3},
		{40, "entry-0038", 4},
	};
	static struct dirent ents[4];
	for (const auto &r : reads) {
		memset(ents, 0, sizeof(ents));
		struct iovec iov = {ents, sizeof(ents)};
		struct uio uio;
		memset(&uio, 0, sizeof(uio));
		uio.uio_iov = &iov;
		uio.uio_iovcnt = 1;
		uio.uio_offset = (off_t)r.index * 528;
		uio.uio_resid = sizeof(ents);
		uio.uio_rw = UIO_READ;
		uio_setup_sysspace(&uio);
		KT_EXPECT_EQ(smbfs_readvnode(&e.vroot, &uio, cred0.scr_cred), 0);
		KT_EXPECT_STREQ(ents[0].d_name, r.name);
		KT_EXPECT_EQ(ents[0].d_reclen, 528);
		KT_EXPECT_EQ(find_firsts, r.firsts);
	}
	// Past the last entry (index 41) only two of the four slots are filled.
	KT_EXPECT_STREQ(ents[1].d_name, "entry-0039");
	KT_EXPECT_EQ(ents[2].d_reclen, 0);
	if (e.root.n_dirseq != nullptr)
		smbfs_findclose(e.root.n_dirseq, &cred0);
	find_total = 0;
	fsenv_down(&e);
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

// Attributes entered at one uptime second answer for 5 seconds more and
// are asked for again after that; what they answer is the mount's owner,
// group and modes with the server's size and time.
KTEST(smbfs_server, attributes_answer_for_5_seconds_then_expire)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	struct mount m;
	memset(&m, 0, sizeof(m));
	e.sm.sm_args.uid = 1001;
	e.sm.sm_args.gid = 1002;
	e.sm.sm_args.file_mode = 0100640;
	e.sm.sm_args.dir_mode = 0040750;
	struct vnode vfile;
	memset(&vfile, 0, sizeof(vfile));
	vfile.v_data = &e.file;
	vfile.v_type = VREG;
	vfile.v_mount = &m;
	e.vroot.v_type = VDIR;
	e.vroot.v_mount = &m;
	// A file's unchanged size needs no paging-size update.
	e.file.n_size = 77;
	e.file.n_ino = 0;
	const time_t saved = time_uptime;
	static const struct {
		time_t at;
		int error;
	} looks[] = {{100, 0}, {105, 0}, {106, ENOENT}, {200, ENOENT}};
	static const struct {
		bool dir;
		uint64_t size;
		mode_t mode;
		uint64_t fileid;
	} nodes[] = {{false, 77, 0100640, 2}, {true, 16384, 0040750, 2}};
	for (const auto &n : nodes) {
		struct vnode *vp = n.dir ? &e.vroot : &vfile;
		struct smbfattr fa;
		memset(&fa, 0, sizeof(fa));
		fa.fa_attr = n.dir ? (uint32_t)SMB_FA_DIR : 0x20u;
		fa.fa_size = 77;
		fa.fa_mtime.tv_sec = 1600000000;
		time_uptime = 100;
		KT_EXPECT_EQ(smbfs_attr_cacheenter(vp, &fa), 0);
		for (const auto &l : looks) {
			time_uptime = l.at;
			struct vattr va;
			KT_EXPECT_EQ(smbfs_attr_cachelookup(vp, &va), l.error);
			if (l.error != 0)
				continue;
			KT_EXPECT_EQ(va.va_size, n.size);
			KT_EXPECT_EQ(va.va_mode, n.mode);
			KT_EXPECT_EQ(va.va_uid, 1001u);
			KT_EXPECT_EQ(va.va_gid, 1002u);
			KT_EXPECT_EQ(va.va_nlink, 1u);
			KT_EXPECT_EQ(va.va_fileid, n.fileid);
			KT_EXPECT_EQ(va.va_blocksize, (long)e.vcp->vc_txmax);
			KT_EXPECT_EQ(va.va_mtime.tv_sec, 1600000000);
			KT_EXPECT_EQ(va.va_atime.tv_sec, 1600000000);
			KT_EXPECT_EQ(va.va_ctime.tv_sec, 1600000000);
		}
	}
	time_uptime = saved;
	fsenv_down(&e);
}

namespace {

int64_t
nt_of(time_t sec)
{
	return (int64_t)sec * 10000000 + 116444736000000000LL;
}

// The last TRANSACTION2 request's header words.
const uint8_t *
t2_words(void)
{
	const sent_msg *m = last_of(SMB_COM_TRANSACTION2);
	return m != nullptr ? m->buf + 33 : nullptr;
}

// The basic information record: creation 0, access, write, change = write,
// attributes, reserved.
void
expect_basic_info(const uint8_t *d, time_t atime, time_t mtime)
{
	KT_EXPECT_EQ(le64dec(d), 0u);
	KT_EXPECT_EQ((int64_t)le64dec(d + 8), atime ? nt_of(atime) : 0);
	KT_EXPECT_EQ((int64_t)le64dec(d + 16), nt_of(mtime));
	KT_EXPECT_EQ((int64_t)le64dec(d + 24), nt_of(mtime));
	KT_EXPECT_EQ(le32dec(d + 32), 0u);
	KT_EXPECT_EQ(le32dec(d + 36), 0u);
}

} // namespace

KTEST(smbfs_server, time_changes_in_each_dialect_form)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	const unsigned int start = netsmb_mbufs_out();
	// 2007-01-15 08:00:00 and 2001-09-09 01:46:40 (UTC; the server's zone 0).
	struct timespec mt, at;
	memset(&mt, 0, sizeof(mt));
	memset(&at, 0, sizeof(at));
	mt.tv_sec = 1168848000;
	at.tv_sec = 1000000000;
	e.vcp->vc_sopt.sv_tz = 0;

	// An open file on an NT server: SET_FILE_INFORMATION, basic information.
	KT_ASSERT_EQ(smbfs_smb_setfattrNT(&e.file, 0, &mt, &at, &cred0), 0);
	const uint8_t *w = t2_words();
	KT_ASSERT(w != nullptr);
	KT_EXPECT_EQ(t2s.setup, 8);
	KT_EXPECT_EQ(le16dec(w + 4), 2);		// parameter bytes wanted back
	KT_EXPECT_EQ(le16dec(w + 6), 0);		// data bytes wanted back
	KT_EXPECT_EQ(t2s.totp, 8);
	KT_EXPECT_EQ(le16dec(t2s.param), 0x4001);
	KT_EXPECT_EQ(le16dec(t2s.param + 2), 0x101);
	KT_EXPECT_EQ(le32dec(t2s.param + 4), 0u);
	KT_EXPECT_EQ(t2s.totd, 40);
	expect_basic_info(t2s.data, at.tv_sec, mt.tv_sec);

	// A path without the pass-through capability: the standard level.
	KT_EXPECT_EQ(e.vcp->vc_sopt.sv_caps & SMB_CAP_INFOLEVEL_PASSTHRU, 0u);
	KT_ASSERT_EQ(smbfs_smb_setpattrNT(&e.file, 0, &mt, nullptr, &cred0), 0);
	w = t2_words();
	KT_EXPECT_EQ(t2s.setup, 6);
	KT_EXPECT_EQ(le16dec(w + 4), 10);
	KT_EXPECT_EQ(le16dec(t2s.param), 1);
	KT_EXPECT_EQ(le32dec(t2s.param + 2), 0u);
	KT_EXPECT_EQ(t2s.totp, 6 + 3);
	KT_EXPECT_EQ(memcmp(t2s.param + 6, "\\f", 3), 0);
	KT_EXPECT_EQ(t2s.totd, 26);
	KT_EXPECT_EQ(le32dec(t2s.data), 0u);		// creation
	KT_EXPECT_EQ(le32dec(t2s.data + 4), 0u);	// no access time
	// 2007-01-15: (27 << 9) | (1 << 5) | 15; 08:00:00: 8 << 11.
	KT_EXPECT_EQ(le16dec(t2s.data + 8), (27 << 9) | (1 << 5) | 15);
	KT_EXPECT_EQ(le16dec(t2s.data + 10), 8 << 11);
	KT_EXPECT_EQ(le32dec(t2s.data + 12), 0u);
	KT_EXPECT_EQ(le32dec(t2s.data + 16), 0u);
	KT_EXPECT_EQ(le16dec(t2s.data + 20), 0);
	KT_EXPECT_EQ(le32dec(t2s.data + 22), 0u);

	// With it: level 1004 and the basic information.
	e.vcp->vc_sopt.sv_caps |= SMB_CAP_INFOLEVEL_PASSTHRU;
	KT_ASSERT_EQ(smbfs_smb_setpattrNT(&e.file, 0, &mt, &at, &cred0), 0);
	w = t2_words();
	KT_EXPECT_EQ(t2s.setup, 6);
	KT_EXPECT_EQ(le16dec(w + 4), 2);
	KT_EXPECT_EQ(le16dec(t2s.param), 1004);
	KT_EXPECT_EQ(le32dec(t2s.param + 2), 0u);
	KT_EXPECT_EQ(t2s.totp, 6 + 3);
	KT_EXPECT_EQ(memcmp(t2s.param + 6, "\\f", 3), 0);
	KT_EXPECT_EQ(t2s.totd, 40);
	expect_basic_info(t2s.data, at.tv_sec, mt.tv_sec);
	e.vcp->vc_sopt.sv_caps &= ~SMB_CAP_INFOLEVEL_PASSTHRU;

	// LAN Manager's open file: SET INFORMATION2 with DOS dates and times.
	KT_ASSERT_EQ(smbfs_smb_setftime(&e.file, &mt, &at, &cred0), 0);
	const sent_msg *m = last_of(0x22);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->buf[32], 7);
	w = m->buf + 33;
	KT_EXPECT_EQ(le16dec(w), 0x4001);
	KT_EXPECT_EQ(le32dec(w + 2), 0u);
	// 2001-09-09 01:46:40.
	KT_EXPECT_EQ(le16dec(w + 6), (21 << 9) | (9 << 5) | 9);
	KT_EXPECT_EQ(le16dec(w + 8), (1 << 11) | (46 << 5) | 20);
	KT_EXPECT_EQ(le16dec(w + 10), (27 << 9) | (1 << 5) | 15);
	KT_EXPECT_EQ(le16dec(w + 12), 8 << 11);
	KT_EXPECT_EQ(le16dec(w + 14), 0);		// no bytes

	// The core form: SET INFORMATION of the path, write time in seconds.
	KT_ASSERT_EQ(smbfs_smb_setpattr(&e.file, 0x20, &mt, &cred0), 0);
	m = last_of(SMB_COM_SET_INFORMATION);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->buf[32], 8);
	w = m->buf + 33;
	KT_EXPECT_EQ(le16dec(w), 0x20);
	KT_EXPECT_EQ(le32dec(w + 2), (uint32_t)mt.tv_sec);
	for (int i = 6; i < 16; i++)
		KT_EXPECT_EQ(w[i], 0);
	KT_EXPECT_EQ(le16dec(w + 16), 6);
	KT_EXPECT_EQ(memcmp(w + 18, "\x04\\f\0\x04\0", 6), 0);
	// Attributes alone: no time, or a time that is none, leaves the
	// server's (a time of 0).
	struct timespec none;
	memset(&none, 0, sizeof(none));
	none.tv_sec = VNOVAL;
	const struct timespec *nots[] = {nullptr, &none};
	for (const struct timespec *t : nots) {
		KT_ASSERT_EQ(smbfs_smb_setpattr(&e.file, 0x21, t, &cred0), 0);
		m = last_of(SMB_COM_SET_INFORMATION);
		KT_ASSERT(m != nullptr);
		w = m->buf + 33;
		KT_EXPECT_EQ(le16dec(w), 0x21);
		KT_EXPECT_EQ(le32dec(w + 2), 0u);
	}
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
	fsenv_down(&e);
}

KTEST(smbfs_server, sizes_and_offsets_past_4_gib)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	const uint64_t size = ((uint64_t)5 << 32) + 7;
	KT_ASSERT_EQ(smbfs_smb_setfsize(&e.file, size, &cred0), 0);
	const uint8_t *w = t2_words();
	KT_ASSERT(w != nullptr);
	KT_EXPECT_EQ(t2s.setup, 8);
	KT_EXPECT_EQ(le16dec(w + 4), 2);
	KT_EXPECT_EQ(le16dec(w + 6), 0);
	KT_EXPECT_EQ(le16dec(t2s.param), 0x4001);
	KT_EXPECT_EQ(le16dec(t2s.param + 2), 0x104);
	KT_EXPECT_EQ(t2s.totp, 8);
	KT_EXPECT_EQ(le32dec(t2s.param + 4), 0u);
	KT_EXPECT_EQ(t2s.totd, 14);
	KT_EXPECT_EQ(le64dec(t2s.data), size);
	KT_EXPECT_EQ(le32dec(t2s.data + 8), 0u);
	KT_EXPECT_EQ(le16dec(t2s.data + 12), 0);

	// Reads and writes carry the offset's high half.
	static uint8_t buf[64];
	struct iovec iov = {buf, 50};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = (off_t)size;
	uio.uio_resid = 50;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	srv.file_size = 1000;	// the server looks at the low half only
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	const sent_msg *m = last_of(SMB_COM_READ_ANDX);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->buf[32], 12);
	KT_EXPECT_EQ(le32dec(m->buf + 33 + 6), 7u);
	KT_EXPECT_EQ(le32dec(m->buf + 33 + 20), 5u);
	KT_EXPECT_EQ(buf[0], (uint8_t)(7 * 7));
	iov = {buf, 50};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = (off_t)size;
	uio.uio_resid = 50;
	uio.uio_rw = UIO_WRITE;
	KT_EXPECT_EQ(smb_write(e.ssp, 0x4001, &uio, &cred0), 0);
	m = last_of(SMB_COM_WRITE_ANDX);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->buf[32], 14);
	KT_EXPECT_EQ(le32dec(m->buf + 33 + 6), 7u);
	KT_EXPECT_EQ(le32dec(m->buf + 33 + 24), 5u);

	// Without the large-files capability nothing past 4 GiB is sent.
	e.vcp->vc_sopt.sv_caps &= ~SMB_CAP_LARGE_FILES;
	const int before = nsent;
	KT_EXPECT_EQ(smbfs_smb_setfsize(&e.file, size, &cred0), EFBIG);
	iov = {buf, 50};
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = (off_t)size;
	uio.uio_resid = 50;
	uio.uio_rw = UIO_READ;
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), EFBIG);
	KT_EXPECT_EQ(nsent, before);
	// Below 4 GiB the size is a WRITE of nothing at it: the handle, no
	// bytes, the offset, none remaining; a data block of no bytes.
	KT_ASSERT_EQ(smbfs_smb_setfsize(&e.file, 0x89abcdefu, &cred0), 0);
	const sent_msg *w0 = last_of(SMB_COM_WRITE);
	KT_ASSERT(w0 != nullptr);
	static const uint8_t words[] = {5, 0x01, 0x40, 0, 0, 0xef, 0xcd, 0xab, 0x89, 0, 0,
	    3, 0, 0x01, 0, 0};
	KT_EXPECT_EQ(w0->len, 32 + (int)sizeof(words));
	KT_EXPECT_EQ(memcmp(w0->buf + 32, words, sizeof(words)), 0);
	fsenv_down(&e);
}

// The share's space: in the old dialects QUERY INFORMATION DISK's 16-bit
// words, from LAN Manager 2.0 on QUERY_FS_INFORMATION's allocation record;
// blocks are units of sectors (or blocks) times their size, and the file
// counts, unknown to the server, read 65535.
KTEST(smbfs_server, share_space_in_both_dialect_forms)
{
	static const struct {
		int dindex;
		uint8_t disk_wc;
		int fs_len;
		int error;
		u_long bsize;
		uint64_t blocks, avail;
	} cases[] = {
		{3, 5, 18, 0, 2048, 1000, 300},		// LANMAN1.0: the disk words
		{3, 4, 18, 0, 2048, 1000, 300},		// no reserved word
		{3, 3, 18, EBADRPC, 0, 0, 0},		// a word short
		{7, 5, 18, 0, 4096, 0x12345, 0x2345},	// NT LM 0.12: the record
		{7, 5, 17, EBADRPC, 0, 0, 0},		// the sector size cut
	};
	for (const auto &c : cases) {
		srv.dindex = c.dindex;
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		srv.disk_wc = c.disk_wc;
		srv.fs_len = c.fs_len;
		struct statvfs sb;
		memset(&sb, 0xa5, sizeof(sb));
		KT_EXPECT_EQ(smbfs_smb_statvfs(e.ssp, &sb, &cred0), c.error);
		if (c.error == 0) {
			KT_EXPECT_EQ(sb.f_bsize, c.bsize);
			KT_EXPECT_EQ(sb.f_frsize, c.bsize);
			KT_EXPECT_EQ(sb.f_iosize, c.bsize);
			KT_EXPECT_EQ(sb.f_blocks, c.blocks);
			KT_EXPECT_EQ(sb.f_bfree, c.avail);
			KT_EXPECT_EQ(sb.f_bavail, c.avail);
			KT_EXPECT_EQ(sb.f_bresvd, 0u);
			KT_EXPECT_EQ(sb.f_files, 65535u);
			KT_EXPECT_EQ(sb.f_ffree, 65535u);
			KT_EXPECT_EQ(sb.f_favail, 65535u);
			KT_EXPECT_EQ(sb.f_fresvd, 0u);
		}
		if (c.dindex == 7) {
			// Level 1 asked, with room for 4 parameter and 18 data bytes.
			const uint8_t *w = t2_words();
			KT_ASSERT(w != nullptr);
			KT_EXPECT_EQ(le16dec(w + 4), 4);
			KT_EXPECT_EQ(le16dec(w + 6), 18);
			KT_EXPECT_EQ(le16dec(w + 28), 3);
			KT_EXPECT_EQ(le16dec(t2s.param), 1);
		} else {
			const sent_msg *m = last_of(0x80);
			KT_ASSERT(m != nullptr);
			KT_EXPECT_EQ(m->buf[32], 0);		// no words
			KT_EXPECT_EQ(le16dec(m->buf + 33), 0);	// no bytes
		}
		fsenv_down(&e);
	}
}

namespace {

int
nsmb_ioctl(dev_t dev, u_long cmd, void *data)
{
	return nsmb_cdevsw.d_ioctl(dev, cmd, data, FREAD | FWRITE, curlwp);
}

// A lookup of the scripted server's circuit and share as a program
// describes them; the server's address at UBUF.
void
lookup_record(struct smbioc_lookup *lk)
{
	memcpy(ukva(UBUF), &server_addr, sizeof(server_addr));
	memset(lk, 0, sizeof(*lk));
	lk->ioc_level = SMBL_SHARE;
	struct smbioc_ossn *o = &lk->ioc_ssn;
	o->ioc_server = (uint32_t)UBUF;
	o->ioc_svlen = sizeof(server_addr);
	strlcpy(o->ioc_srvname, "SERVER", sizeof(o->ioc_srvname));
	strlcpy(o->ioc_localcs, "default", sizeof(o->ioc_localcs));
	strlcpy(o->ioc_user, "zorvex", sizeof(o->ioc_user));
	strlcpy(o->ioc_password, "pw", sizeof(o->ioc_password));
	o->ioc_owner = -1;
	o->ioc_group = -1;
	o->ioc_mode = SMBM_EXEC;
	o->ioc_rights = 0700;
	strlcpy(lk->ioc_sh.ioc_share, "share", sizeof(lk->ioc_sh.ioc_share));
	lk->ioc_sh.ioc_owner = -1;
	lk->ioc_sh.ioc_group = -1;
	lk->ioc_sh.ioc_mode = SMBM_EXEC;
	lk->ioc_sh.ioc_rights = 0700;
}

} // namespace

// The nsmb device's records: each field a lookup refuses, then the
// scripted server's circuit and share found by their descriptions, and
// what a program then passes through them.
KTEST(smb_dev, lookups_refuse_bad_records_and_find_the_share)
{
	ktest_console_to_host();
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	const dev_t dev = makedev(0, 1);
	KT_EXPECT_EQ(nsmb_cdevsw.d_open(makedev(0, 4), FREAD, S_IFCHR, curlwp), ENXIO);
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_LOOKUP, nullptr), ENXIO);
	KT_ASSERT_EQ(nsmb_cdevsw.d_open(dev, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(nsmb_cdevsw.d_open(dev, FREAD | FWRITE, S_IFCHR, curlwp), EBUSY);
	struct smbioc_rq rq;
	memset(&rq, 0, sizeof(rq));
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), ENOTCONN);
	struct smbioc_oshare osh;
	memset(&osh, 0, sizeof(osh));
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSHARE, &osh), ENOTCONN);
	{
		// The share's calls need a share.
		struct smbioc_t2rq t2;
		memset(&t2, 0, sizeof(t2));
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_T2RQ, &t2), ENOTCONN);
		struct smbioc_rw rw;
		memset(&rw, 0, sizeof(rw));
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_READ, &rw), ENOTCONN);
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_WRITE, &rw), ENOTCONN);
	}
	KT_EXPECT_EQ(nsmb_ioctl(dev, 0x20006e01, nullptr), ENODEV);
	{
		// A program's block of at most 8192 bytes is copied in, one
		// more is refused.
		uint8_t *u = (uint8_t *)ukva(UBUF);
		for (int i = 0; i < 8193; i++)
			u[i] = (uint8_t)(i * 7 + 1);
		uint8_t *p = (uint8_t *)smb_memdupin((const void *)UBUF, 8192);
		KT_ASSERT(p != nullptr);
		KT_EXPECT_EQ(memcmp(p, u, 8192), 0);
		smb_memfree(p);
		KT_EXPECT(smb_memdupin((const void *)UBUF, 8193) == nullptr);
		p = (uint8_t *)smb_memdupin((const void *)UBUF, 0);
		KT_EXPECT(p != nullptr);
		smb_memfree(p);
		memset(u, 0, 8193);
	}

	static const struct {
		const char *what;
		int error;
	} bad[] = {
		{"level", EINVAL}, {"srvname", EINVAL}, {"localcs unterminated", EINVAL},
		{"servercs", EINVAL}, {"user unterminated", EINVAL}, {"workgroup", EINVAL},
		{"password", EINVAL}, {"no user", EINVAL}, {"no server", EINVAL},
		{"no localcs", EINVAL}, {"svlen 0", EINVAL}, {"svlen short", EINVAL},
		{"svlen 8193", ENOMEM}, {"local short", EINVAL}, {"local 0", EINVAL},
		{"share", EINVAL},
		{"share password", EINVAL},
	};
	static struct smbioc_lookup lk;
	for (const auto &b : bad) {
		lookup_record(&lk);
		struct smbioc_ossn *o = &lk.ioc_ssn;
		const char *w = b.what;
		if (strcmp(w, "level") == 0)
			lk.ioc_level = 3;
		else if (strcmp(w, "srvname") == 0)
			memset(o->ioc_srvname, 'S', sizeof(o->ioc_srvname));
		else if (strcmp(w, "localcs unterminated") == 0)
			memset(o->ioc_localcs, 'l', sizeof(o->ioc_localcs));
		else if (strcmp(w, "servercs") == 0)
			memset(o->ioc_servercs, 's', sizeof(o->ioc_servercs));
		else if (strcmp(w, "user unterminated") == 0)
			memset(o->ioc_user, 'u', sizeof(o->ioc_user));
		else if (strcmp(w, "workgroup") == 0)
			memset(o->ioc_workgroup, 'w', sizeof(o->ioc_workgroup));
		else if (strcmp(w, "password") == 0)
			memset(o->ioc_password, 'p', sizeof(o->ioc_password));
		else if (strcmp(w, "no user") == 0)
			o->ioc_user[0] = '\0';
		else if (strcmp(w, "no server") == 0)
			o->ioc_server = 0;
		else if (strcmp(w, "no localcs") == 0)
			o->ioc_localcs[0] = '\0';
		else if (strcmp(w, "svlen 0") == 0)
			o->ioc_svlen = 0;
		else if (strcmp(w, "svlen short") == 0)
			o->ioc_svlen = sizeof(server_addr) - 1;	// below its own length byte
		else if (strcmp(w, "svlen 8193") == 0)
			o->ioc_svlen = 8193;
		else if (strcmp(w, "local short") == 0) {
			o->ioc_local = (uint32_t)UBUF;
			o->ioc_lolen = 1;
		} else if (strcmp(w, "local 0") == 0) {
			o->ioc_local = (uint32_t)UBUF + 0x100;
			o->ioc_lolen = 0;
		} else if (strcmp(w, "share") == 0)
			memset(lk.ioc_sh.ioc_share, 'h', sizeof(lk.ioc_sh.ioc_share));
		else if (strcmp(w, "share password") == 0)
			memset(lk.ioc_sh.ioc_password, 'q', sizeof(lk.ioc_sh.ioc_password));
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_LOOKUP, &lk), b.error);
	}
	{
		// A local address of one byte whose length byte says one passes
		// the copy-in (what it is worth is the transport's business).
		const dev_t dev2 = makedev(0, 2);
		KT_ASSERT_EQ(nsmb_cdevsw.d_open(dev2, FREAD | FWRITE, S_IFCHR, curlwp), 0);
		lookup_record(&lk);
		*(uint8_t *)ukva(UBUF + 0x100) = 1;
		lk.ioc_ssn.ioc_local = (uint32_t)UBUF + 0x100;
		lk.ioc_ssn.ioc_lolen = 1;
		KT_EXPECT_EQ(nsmb_ioctl(dev2, SMBIOC_LOOKUP, &lk), 0);
		*(uint8_t *)ukva(UBUF + 0x100) = 0;
		KT_EXPECT_EQ(nsmb_cdevsw.d_close(dev2, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	}
	// Nothing to set permanent before a lookup; the device maps nothing.
	static const struct smbioc_flags unset[] = {{SMBL_VC, (int)SMBV_PERMANENT, 0},
	    {SMBL_SHARE, (int)SMBS_PERMANENT, 0}};
	for (const auto &u : unset) {
		struct smbioc_flags fl = u;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_SETFLAGS, &fl), ENOTCONN);
	}
	KT_EXPECT_EQ(nsmb_cdevsw.d_mmap(dev, 0, 0), (paddr_t)-1);
	// An address of exactly its own length is taken, and one of the
	// largest length; the session then opened by its description and the
	// share by its own give the device what a lookup of both does.
	const int vc_uses = e.vcp->obj.co_usecount, sh_uses = e.ssp->obj.co_usecount;
	for (int way = 0; way < 2; way++) {
		lookup_record(&lk);
		lk.ioc_ssn.ioc_svlen = way == 0 ? sizeof(server_addr) : 8192;
		if (way == 0) {
			KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_LOOKUP, &lk), 0);
		} else {
			lk.ioc_ssn.ioc_opt = SMBVOPT_CREATE;
			KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSESSION, &lk.ioc_ssn), 0);
			KT_EXPECT_EQ(e.vcp->obj.co_usecount, vc_uses + 1);
			KT_EXPECT_EQ(e.ssp->obj.co_usecount, sh_uses);
			KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSESSION, &lk.ioc_ssn), EISCONN);
			memset(lk.ioc_sh.ioc_share, 'h', sizeof(lk.ioc_sh.ioc_share));
			KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSHARE, &lk.ioc_sh), EINVAL);
			strlcpy(lk.ioc_sh.ioc_share, "other", sizeof(lk.ioc_sh.ioc_share));
			KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSHARE, &lk.ioc_sh), ENOENT);
			// Asked to, a share the circuit lacks is made and connected;
			// closing the device lets it go.
			const dev_t other = makedev(0, 2);
			KT_ASSERT_EQ(nsmb_cdevsw.d_open(other, FREAD, S_IFCHR, curlwp), 0);
			KT_EXPECT_EQ(nsmb_ioctl(other, SMBIOC_OPENSESSION, &lk.ioc_ssn), 0);
			lk.ioc_sh.ioc_opt = SMBSOPT_CREATE;
			const int trees = nsent;
			KT_EXPECT_EQ(nsmb_ioctl(other, SMBIOC_OPENSHARE, &lk.ioc_sh), 0);
			KT_EXPECT_EQ(nsent, trees + 1);
			KT_EXPECT(last_of(SMB_COM_TREE_CONNECT_ANDX) != nullptr);
			lk.ioc_sh.ioc_opt = 0;
			KT_EXPECT_EQ(nsmb_cdevsw.d_close(other, FREAD, S_IFCHR, curlwp), 0);
			KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSHARE, &lk.ioc_sh), ENOENT);
			strlcpy(lk.ioc_sh.ioc_share, "share", sizeof(lk.ioc_sh.ioc_share));
			KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSHARE, &lk.ioc_sh), 0);
		}
		KT_EXPECT_EQ(e.vcp->obj.co_usecount, vc_uses + 1);
		KT_EXPECT_EQ(e.ssp->obj.co_usecount, sh_uses + 1);
		if (way == 0) {
			KT_EXPECT_EQ(nsmb_cdevsw.d_close(dev, FREAD | FWRITE, S_IFCHR, curlwp), 0);
			KT_EXPECT_EQ(e.vcp->obj.co_usecount, vc_uses);
			KT_EXPECT_EQ(e.ssp->obj.co_usecount, sh_uses);
			KT_ASSERT_EQ(nsmb_cdevsw.d_open(dev, FREAD | FWRITE, S_IFCHR, curlwp), 0);
		}
	}
	KT_EXPECT_EQ(e.vcp->obj.co_usecount, vc_uses + 1);
	KT_EXPECT_EQ(e.ssp->obj.co_usecount, sh_uses + 1);
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_LOOKUP, &lk), EISCONN);
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSESSION, &lk.ioc_ssn), EISCONN);
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_OPENSHARE, &lk.ioc_sh), EISCONN);

	// Permanence holds one more use of the circuit or share until it is
	// taken back; asking twice changes nothing.
	static const struct {
		int level, mask, flags, vc, sh, error;
	} perm[] = {
		{SMBL_VC, SMBV_PERMANENT, SMBV_PERMANENT, 1, 0, 0},
		{SMBL_VC, SMBV_PERMANENT, SMBV_PERMANENT, 1, 0, 0},
		{SMBL_SHARE, SMBS_PERMANENT, SMBS_PERMANENT, 1, 1, 0},
		{SMBL_SHARE, SMBS_PERMANENT, 0, 1, 0, 0},
		{SMBL_VC, SMBV_PERMANENT, 0, 0, 0, 0},
		{SMBL_VC, 0, 0, 0, 0, EINVAL},
		{SMBL_SHARE, 0, SMBS_PERMANENT, 0, 0, EINVAL},
		{3, (int)SMBV_PERMANENT | (int)SMBS_PERMANENT, SMBV_PERMANENT, 0, 0, EINVAL},
	};
	for (const auto &c : perm) {
		struct smbioc_flags fl = {c.level, c.mask, c.flags};
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_SETFLAGS, &fl), c.error);
		KT_EXPECT_EQ(e.vcp->obj.co_usecount, vc_uses + 1 + c.vc);
		KT_EXPECT_EQ(e.ssp->obj.co_usecount, sh_uses + 1 + c.sh);
	}

	// A simple request: the program's words and bytes go out as given,
	// the answer's come back; commands with requests of their own are
	// refused.
	const vaddr_t words = UBUF + 0x100, bytes = UBUF + 0x200, answer = UBUF + 0x300;
	memcpy(ukva(words), "\x01\x00", 2);
	memcpy(ukva(bytes), "ping", 4);
	memset(&rq, 0, sizeof(rq));
	rq.ioc_cmd = SMB_COM_ECHO;
	rq.ioc_twc = 1;
	rq.ioc_twords = (uint32_t)words;
	rq.ioc_tbc = 4;
	rq.ioc_tbytes = (uint32_t)bytes;
	rq.ioc_rpbufsz = 2;
	rq.ioc_rpbuf = (uint32_t)answer;
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), 0);
	KT_EXPECT_EQ(rq.ioc_rwc, 1);
	KT_EXPECT_EQ(rq.ioc_rbc, 0);
	KT_EXPECT_EQ(le16dec(ukva(answer)), 1);
	const sent_msg *m = last_of(SMB_COM_ECHO);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(m->buf[32], 1);
	KT_EXPECT_EQ(le16dec(m->buf + 33), 1);
	KT_EXPECT_EQ(le16dec(m->buf + 35), 4);
	KT_EXPECT_EQ(memcmp(m->buf + 37, "ping", 4), 0);
	rq.ioc_rpbufsz = 1;		// no room for the answer's word
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), EBADRPC);
	// Answers cut inside the byte count, the word, or to the header.
	rq.ioc_rpbufsz = 2;
	for (int cut = 1; cut <= 5; cut++) {
		srv.cut_cmd = SMB_COM_ECHO;
		srv.cut_bytes = cut;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), EBADRPC);
	}
	srv.cut_cmd = -1;
	srv.cut_bytes = 0;
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), 0);
	// Words, bytes or the answer's buffer where the program has no
	// memory.
	const uint32_t nowhere = 0x700000;
	for (int which = 0; which < 3; which++) {
		struct smbioc_rq b = rq;
		b.ioc_cmd = SMB_COM_ECHO;
		b.ioc_rpbufsz = 2;
		if (which == 0)
			b.ioc_twords = nowhere;
		else if (which == 1)
			b.ioc_tbytes = nowhere;
		else
			b.ioc_rpbuf = nowhere;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &b), EFAULT);
	}
	static const uint8_t refused[] = {0x31, 0x32, 0x33, 0x70, 0x72, 0x75};
	for (uint8_t c : refused) {
		rq.ioc_cmd = c;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), EPERM);
	}
	const int before = nsent;
	rq.ioc_cmd = 0x76;		// not refused: the server's error comes back
	rq.ioc_rpbufsz = 64;
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), EINVAL);	// DOS error 1
	KT_EXPECT_EQ(nsent, before + 1);
	// An answer with bytes: the words and bytes must both fit.
	srv.search_total = 1;
	memcpy(ukva(UBUF + 0x180), "\x01\x00\x16\x00", 4);
	memcpy(ukva(UBUF + 0x280), "\x04\\*.*\0\x05\0\0", 9);
	rq.ioc_twords = (uint32_t)(UBUF + 0x180);
	rq.ioc_tbytes = (uint32_t)(UBUF + 0x280);
	rq.ioc_cmd = SMB_COM_SEARCH;
	rq.ioc_twc = 2;
	rq.ioc_tbc = 9;
	static const struct {
		int room, error;
	} fits[] = {{2 + 46, 0}, {2 + 45, EBADRPC}, {1, EBADRPC}};
	for (const auto &f : fits) {
		rq.ioc_rpbufsz = f.room;
		rq.ioc_rbc = 0;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_REQUEST, &rq), f.error);
		if (f.error == 0) {
			KT_EXPECT_EQ(rq.ioc_rwc, 1);
			KT_EXPECT_EQ(rq.ioc_rbc, 46);
			const uint8_t *a = (const uint8_t *)ukva(answer);
			KT_EXPECT_EQ(le16dec(a), 1);		// one entry
			KT_EXPECT_EQ(a[2], 0x05);
			KT_EXPECT_EQ(le16dec(a + 3), 43);
			KT_EXPECT_EQ(memcmp(a + 5 + 30, "F0000000.TXT", 12), 0);
		}
	}
	srv.search_total = 0;

	// A transaction: at most three setup words; the answer's parameters
	// and data fit the counts the program gave or the call fails.
	const uint32_t nw = 0x700000;
	static const struct {
		int setupcnt;
		uint16_t rparam, rdata;
		int error;
		// The name's pointer (0: none); 1: the usual place for the rest
		// (data: none).
		uint32_t name, tparam, rparamp, rdatap, tdata;
	} t2[] = {
		{4, 10, 3000, EINVAL, 0, 1, 1, 1, 0}, {-1, 10, 3000, EINVAL, 0, 1, 1, 1, 0},
		{1, 10, 3000, 0, 0, 1, 1, 1, 0}, {3, 10, 3000, 0, 0, 1, 1, 1, 0},
		{1, 9, 3000, EMSGSIZE, 0, 1, 1, 1, 0}, {1, 10, 2999, EMSGSIZE, 0, 1, 1, 1, 0},
		{0, 10, 3000, 0, 0, 1, 1, 1, 0},
		{1, 10, 3000, ENOMEM, nw, 1, 1, 1, 0}, {1, 10, 3000, EFAULT, 0, nw, 1, 1, 0},
		{1, 10, 3100, EFAULT, 0, 1, nw, 1, 0}, {1, 12, 3000, EFAULT, 0, 1, 1, nw, 0},
		{1, 10, 3100, EFAULT, 0, 1, 1, nw, 0},
		{1, 10, 3000, EFAULT, 0, 1, 1, 1, nw},
	};
	const vaddr_t rparam = UBUF + 0x400, rdata = UBUF + 0x500;
	for (const auto &c : t2) {
		struct smbioc_t2rq t;
		memset(&t, 0, sizeof(t));
		t.ioc_setup[0] = 7;
		t.ioc_setupcnt = c.setupcnt;
		t.ioc_name = c.name;
		t.ioc_tparamcnt = 4;
		t.ioc_tparam = c.tparam == 1 ? (uint32_t)bytes : c.tparam;
		t.ioc_rparamcnt = c.rparam;
		t.ioc_rparam = c.rparamp == 1 ? (uint32_t)rparam : c.rparamp;
		t.ioc_rdatacnt = c.rdata;
		t.ioc_rdata = c.rdatap == 1 ? (uint32_t)rdata : c.rdatap;
		if (c.tdata != 0) {
			t.ioc_tdatacnt = 6;
			t.ioc_tdata = c.tdata;
		}
		memset(ukva(rdata), 0, 3000);
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_T2RQ, &t), c.error);
		if (c.error != 0) {
			// A count is rewritten only once its part is copied.
			KT_EXPECT_EQ(t.ioc_rparamcnt, c.rdatap == nw ? 10 : c.rparam);
			KT_EXPECT_EQ(t.ioc_rdatacnt, c.rdata);
			continue;
		}
		KT_EXPECT_EQ(t.ioc_rparamcnt, 10);
		KT_EXPECT_EQ(t.ioc_rdatacnt, 3000);
		const uint8_t *pp = (const uint8_t *)ukva(rparam), *dd = (const uint8_t *)ukva(rdata);
		KT_EXPECT_EQ(pp[0], 0xa0);
		KT_EXPECT_EQ(pp[9], 0xa9);
		KT_EXPECT_EQ(dd[1], 3);
		KT_EXPECT_EQ(dd[2999], (uint8_t)(2999 * 3));
		KT_EXPECT_EQ(memcmp(t2s.param, "ping", 4), 0);
		// The header: totals, the program's maxima, no flags, time-out
		// or reserved word, then the setup words.
		const uint8_t *w = t2_words();
		KT_ASSERT(w != nullptr);
		KT_EXPECT_EQ(le16dec(w), 4);
		KT_EXPECT_EQ(le16dec(w + 2), 0);
		KT_EXPECT_EQ(le16dec(w + 4), c.rparam);
		KT_EXPECT_EQ(le16dec(w + 6), c.rdata);
		KT_EXPECT_EQ(w[8], 0);
		KT_EXPECT_EQ(w[9], 0);
		KT_EXPECT_EQ(le16dec(w + 10), 0);
		KT_EXPECT_EQ(le32dec(w + 12), 0u);
		KT_EXPECT_EQ(le16dec(w + 16), 0);
		KT_EXPECT_EQ(le16dec(w + 18), 4);
		KT_EXPECT_EQ(w[26], c.setupcnt > 1 ? c.setupcnt : 1);
		KT_EXPECT_EQ(le16dec(w + 28), 7);
	}
	// The server's error for a transaction comes back as its errno.
	{
		struct smbioc_t2rq t;
		memset(&t, 0, sizeof(t));
		t.ioc_setup[0] = 7;
		t.ioc_setupcnt = 1;
		t.ioc_rparamcnt = 10;
		t.ioc_rparam = (uint32_t)rparam;
		srv.t2_error = 2;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_T2RQ, &t), ENOENT);
		srv.t2_error = 0;
		KT_EXPECT_EQ(t.ioc_rparamcnt, 10);
	}

	// Data go out as given; an answer without parameters copies none.
	{
		memcpy(ukva(UBUF + 0x40), "dat\0ab", 6);
		struct smbioc_t2rq t;
		memset(&t, 0, sizeof(t));
		t.ioc_setup[0] = 3;
		t.ioc_setupcnt = 1;
		t.ioc_tdatacnt = 6;
		t.ioc_tdata = (uint32_t)(UBUF + 0x40);
		t.ioc_rparamcnt = 0;
		t.ioc_rparam = (uint32_t)rparam;
		t.ioc_rdatacnt = 18;
		t.ioc_rdata = (uint32_t)rdata;
		srv.fs_len = 18;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_T2RQ, &t), 0);
		srv.fs_len = 0;
		KT_EXPECT_EQ(t.ioc_rparamcnt, 0);
		KT_EXPECT_EQ(t.ioc_rdatacnt, 18);
		KT_EXPECT_EQ(le32dec(ukva(rdata)), 0x1234u);
		KT_EXPECT_EQ(memcmp(t2s.data, "dat\0ab", 6), 0);
	}

	// Reads and writes by the program's handle and offset.
	srv.file_size = 100;
	const vaddr_t data = UBUF + 0x1000;
	static const struct {
		int64_t offset;
		int32_t cnt, got;
	} reads[] = {{10, 50, 50}, {90, 50, 10}, {100, 5, 0}, {0, -1, 0}};
	for (const auto &c : reads) {
		memset(ukva(data), 0, 64);
		struct smbioc_rw rw;
		memset(&rw, 0, sizeof(rw));
		rw.ioc_fh = 0x4001;
		rw.ioc_base = (uint32_t)data;
		rw.ioc_offset = c.offset;
		rw.ioc_cnt = c.cnt;
		KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_READ, &rw), 0);
		KT_EXPECT_EQ(rw.ioc_cnt, c.got);
		const uint8_t *d = (const uint8_t *)ukva(data);
		if (c.got > 0) {
			KT_EXPECT_EQ(d[0], (uint8_t)(c.offset * 7));
			KT_EXPECT_EQ(d[c.got - 1], (uint8_t)((c.offset + c.got - 1) * 7));
		}
	}
	struct smbioc_rw rw;
	memset(&rw, 0, sizeof(rw));
	rw.ioc_fh = 0x4002;
	rw.ioc_base = (uint32_t)data;
	rw.ioc_offset = 0x12345;
	rw.ioc_cnt = 20;
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_WRITE, &rw), 0);
	KT_EXPECT_EQ(rw.ioc_cnt, 20);
	m = last_of(SMB_COM_WRITE_ANDX);
	KT_ASSERT(m != nullptr);
	KT_EXPECT_EQ(le16dec(m->buf + 33 + 4), 0x4002);
	KT_EXPECT_EQ(le32dec(m->buf + 33 + 6), 0x12345u);

	// A share for a mount comes only from a descriptor of a device;
	// a socket's or a number not open is refused.
	struct smb_share *got = nullptr;
	KT_EXPECT_EQ(smb_dev2share(57, SMBM_EXEC, &cred0, &got), EBADF);
	struct socket *so = nullptr;
	int sfd = -1;
	KT_ASSERT_EQ(fsocreate(AF_LOCAL, &so, SOCK_STREAM, 0, curlwp, &sfd), 0);
	KT_EXPECT_EQ(smb_dev2share(sfd, SMBM_EXEC, &cred0, &got), EBADF);
	KT_EXPECT(got == nullptr);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{sfd}), 0);
	// Closing gives back the uses the lookup took.
	KT_EXPECT_EQ(nsmb_cdevsw.d_close(dev, FREAD | FWRITE, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(e.vcp->obj.co_usecount, vc_uses);
	KT_EXPECT_EQ(e.ssp->obj.co_usecount, sh_uses);
	KT_EXPECT_EQ(nsmb_ioctl(dev, SMBIOC_LOOKUP, &lk), ENXIO);
	fsenv_down(&e);
}

namespace {

struct uio
sys_uio(void *buf, size_t len, off_t off, enum uio_rw rw, struct iovec *iov)
{
	iov->iov_base = buf;
	iov->iov_len = len;
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = off;
	uio.uio_resid = (int)len;
	uio.uio_rw = rw;
	uio_setup_sysspace(&uio);
	return uio;
}

} // namespace

// A server without large reads and writes (LAN Manager 1.0) is read and
// written with the core commands, in pieces of its buffer less 48 bytes:
// each piece's handle, count, offset and the bytes still wanted, the
// answers' counts and data blocks checked.
KTEST(smb_requester, core_reads_and_writes_in_pieces_of_the_servers_buffer)
{
	srv.dindex = 3;
	srv.maxbuf = 1000;
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	KT_EXPECT_EQ(e.vcp->vc_txmax, 1000);
	static uint8_t buf[3000];
	struct iovec iov;
	srv.file_size = 2500;
	struct uio uio = sys_uio(buf, 2000, 100, UIO_READ, &iov);
	int first = nsent;
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_ASSERT_EQ(nsent - first, 3);
	static const struct {
		uint16_t count;
		uint32_t off;
		uint16_t left;
	} pieces[] = {{952, 100, 2000}, {952, 1052, 1048}, {96, 2004, 96}};
	for (int i = 0; i < 3; i++) {
		const uint8_t *m = sent[(first + i) % 16].buf;
		KT_EXPECT_EQ(m[4], SMB_COM_READ);
		KT_EXPECT_EQ(m[32], 5);
		KT_EXPECT_EQ(le16dec(m + 33), 0x4001);
		KT_EXPECT_EQ(le16dec(m + 35), pieces[i].count);
		KT_EXPECT_EQ(le32dec(m + 37), pieces[i].off);
		KT_EXPECT_EQ(le16dec(m + 41), pieces[i].left);
		KT_EXPECT_EQ(le16dec(m + 43), 0);	// no bytes
	}
	bool same = true;
	for (int i = 0; i < 2000; i++)
		same = same && buf[i] == (uint8_t)((100 + i) * 7);
	KT_EXPECT(same);
	// The end of the file ends the loop: a short answer, no more asked.
	uio = sys_uio(buf, 2000, 1800, UIO_READ, &iov);
	first = nsent;
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 2000 - 700);
	KT_EXPECT_EQ(nsent - first, 1);
	// Answers that do not add up.
	static const struct {
		int wc, dlen_short, over, cut, error;
	} bad[] = {
		{4, 0, 0, 0, EBADRPC}, {6, 0, 0, 0, EBADRPC}, {5, 1, 0, 0, EBADRPC},
		{5, 0, 1, 0, EBADRPC}, {5, 0, 0, 1, EBADRPC},
	};
	for (const auto &b : bad) {
		srv.core_wc = b.wc;
		srv.core_dlen_short = b.dlen_short;
		srv.over_read = b.over;
		srv.read_cut = b.cut;
		uio = sys_uio(buf, 10, 0, UIO_READ, &iov);
		KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), b.error);
	}
	srv.core_wc = 5;
	srv.core_dlen_short = srv.over_read = srv.read_cut = 0;
	// Reads at 4 GiB and past it need large files.
	uio = sys_uio(buf, 10, (off_t)1 << 32, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), EFBIG);

	// Writes: the same pieces, each a data block of its count.
	for (int i = 0; i < 3000; i++)
		buf[i] = (uint8_t)(i * 5);
	uio = sys_uio(buf, 2000, 7, UIO_WRITE, &iov);
	first = nsent;
	KT_EXPECT_EQ(smb_write(e.ssp, 0x4002, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_ASSERT_EQ(nsent - first, 3);
	static const struct {
		uint16_t count;
		uint32_t off;
		uint16_t left;
	} wpieces[] = {{952, 7, 2000}, {952, 959, 1048}, {96, 1911, 96}};
	for (int i = 0; i < 3; i++) {
		const sent_msg *m = &sent[(first + i) % 16];
		KT_EXPECT_EQ(m->buf[4], SMB_COM_WRITE);
		KT_EXPECT_EQ(m->buf[32], 5);
		KT_EXPECT_EQ(le16dec(m->buf + 33), 0x4002);
		KT_EXPECT_EQ(le16dec(m->buf + 35), wpieces[i].count);
		KT_EXPECT_EQ(le32dec(m->buf + 37), wpieces[i].off);
		KT_EXPECT_EQ(le16dec(m->buf + 41), wpieces[i].left);
		KT_EXPECT_EQ(le16dec(m->buf + 43), 3 + wpieces[i].count);
		KT_EXPECT_EQ(m->buf[45], 0x01);
		KT_EXPECT_EQ(le16dec(m->buf + 46), wpieces[i].count);
		KT_EXPECT_EQ(memcmp(m->buf + 48, buf + (wpieces[i].off - 7), wpieces[i].count), 0);
		KT_EXPECT_EQ(m->len, 48 + wpieces[i].count);
	}
	// A server that writes less than it was given fails the write.
	srv.write_short = 1;
	uio = sys_uio(buf, 100, 0, UIO_WRITE, &iov);
	KT_EXPECT_EQ(smb_write(e.ssp, 0x4002, &uio, &cred0), EIO);
	srv.write_short = 0;
	uio = sys_uio(buf, 10, (off_t)1 << 32, UIO_WRITE, &iov);
	KT_EXPECT_EQ(smb_write(e.ssp, 0x4002, &uio, &cred0), EFBIG);
	fsenv_down(&e);
}

// A transaction carries at most 65,535 parameter or data bytes, over as
// many secondaries as it takes, each sent before the next is built; one
// byte more is refused before anything is sent.
KTEST(smb_requester, a_transaction_of_at_most_65535_bytes_a_part)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	static char fill[65536];
	for (int i = 0; i < 65536; i++)
		fill[i] = (char)(i * 13);
	for (int part = 0; part < 2; part++) {
		static const int sizes[] = {40000, 65535, 65536};
		for (int n : sizes) {
			struct smb_t2rq *t2p;
			KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 7, &cred0, &t2p), 0);
			struct mbchain *mbp = part == 0 ? &t2p->t2_tparam : &t2p->t2_tdata;
			KT_ASSERT_EQ(mb_init(mbp), 0);
			KT_ASSERT_EQ(mb_put_mem(mbp, fill, (size_t)n, MB_COPY_SYSTEM), 0);
			t2p->t2_maxpcount = 10;
			t2p->t2_maxdcount = 3000;
			const int before = nsent;
			KT_EXPECT_EQ(smb_t2_request(t2p), n == 65536 ? EINVAL : 0);
			if (n == 65536) {
				KT_EXPECT_EQ(nsent, before);
			} else {
				// The primary and its secondaries, reassembled in order by
				// the server.
				KT_EXPECT(nsent - before >= 3);
				KT_EXPECT_EQ(t2s.secondaries, nsent - before - 1);
				KT_EXPECT(!t2s.bad_order);
				KT_EXPECT_EQ(part == 0 ? t2s.gotp : t2s.gotd, n);
				const uint8_t *got = part == 0 ? t2s.param : t2s.data;
				KT_EXPECT_EQ(memcmp(got, fill, (size_t)n), 0);
			}
			smb_t2_done(t2p);
		}
	}
	fsenv_down(&e);
}

extern struct vfsops smbfs_vfsops;
void	lf_init(void);

namespace {

constexpr vaddr_t U_LOOKUP = UBUF + 0x200, U_ARGS = UBUF + 0x1000, U_DATA = UBUF + 0x2000;

// The scripted share mounted at /mnt through a descriptor of the nsmb
// device, as mount_smbfs does: the device's lookup finds the circuit and
// share the test made; the files are the model's.
struct smbfs_env {
	struct fsenv e;
	int fd = -1;
};

long u_stat(const char *p, struct stat *sb);

bool
smbfs_env_up(struct smbfs_env *m, uint32_t uid = 0, uint32_t gid = 0, uint32_t file_mode = 0644,
    uint32_t dir_mode = 0755)
{
	if (!fsenv_up(&m->e))
		return false;
	static bool attached;
	if (!attached) {
		int bmajor = -1, cmajor = -1;
		const int error = devsw_attach("nsmb", nullptr, &bmajor, &nsmb_cdevsw, &cmajor);
		if (error != 0 && error != EEXIST)
			return false;
		KASSERT(vfs_attach(&smbfs_vfsops) == 0);
		// Opening the device's node goes through the special-file layer;
		// byte-range locks need the lock records' cache.
		spec_init();
		lf_init();
		(void)usys(sys___mknod50, sys___mknod50_args{ustr("/nsmb0"), S_IFCHR | 0600,
		    (int64_t)makedev((unsigned)cmajor, 0)});
		(void)usys(sys_mkdir, sys_mkdir_args{ustr("/mnt"), 0755});
		attached = true;
	}
	memset(&fsm, 0, sizeof(fsm));
	fsm.on = true;
	const long fd = usys(sys_open, sys_open_args{ustr("/nsmb0"), O_RDWR, 0});
	if (fd < 0) {
		printf("open /nsmb0: %ld\n", fd);
		return false;
	}
	m->fd = (int)fd;
	struct smbioc_lookup lk;
	lookup_record(&lk);
	memcpy(ukva(U_LOOKUP), &lk, sizeof(lk));
	if (long r = usys(sys_ioctl, sys_ioctl_args{m->fd, (uint32_t)SMBIOC_LOOKUP,
		(uint32_t)U_LOOKUP}); r != 0) {
		printf("lookup: %ld\n", r);
		return false;
	}
	struct smbfs_args a;
	memset(&a, 0, sizeof(a));
	a.version = SMBFS_VERSION;
	a.dev_fd = m->fd;
	a.uid = uid;
	a.gid = gid;
	a.file_mode = file_mode;
	a.dir_mode = dir_mode;
	memcpy(ukva(U_ARGS), &a, sizeof(a));
	const long r = usys(sys___mount50, sys___mount50_args{ustr("smbfs"), ustr("/mnt"), 0,
	    (uint32_t)U_ARGS, sizeof(a)});
	if (r != 0)
		printf("mount: %ld\n", r);
	return r == 0;
}

void
smbfs_env_down(struct smbfs_env *m)
{
	(void)usys(sys_unmount, sys_unmount_args{ustr("/mnt"), MNT_FORCE});
	if (m->fd >= 0)
		(void)usys(sys_close, sys_close_args{m->fd});
	fsm.on = false;
	fsenv_down(&m->e);
}

long
u_stat(const char *p, struct stat *sb)
{
	const long r = usys(sys___stat50, sys___stat50_args{ustr(p), (uint32_t)U_DATA});
	if (r == 0)
		memcpy(sb, ukva(U_DATA), sizeof(*sb));
	return r;
}

long
u_write(int fd, const void *buf, uint32_t n)
{
	memcpy(ukva(U_DATA), buf, n);
	return usys(sys_write, sys_write_args{fd, (uint32_t)U_DATA, n});
}

long
u_read(int fd, void *buf, uint32_t n)
{
	const long r = usys(sys_read, sys_read_args{fd, (uint32_t)U_DATA, n});
	if (r > 0)
		memcpy(buf, ukva(U_DATA), (size_t)r);
	return r;
}

// The names a directory lists, joined by spaces.
void
u_list(const char *path, char *out, size_t outlen)
{
	out[0] = '\0';
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	if (fd < 0) {
		snprintf(out, outlen, "error %ld", -fd);
		return;
	}
	for (;;) {
		const long n = usys(sys___getdents30, sys___getdents30_args{(int)fd,
		    (uint32_t)U_DATA, 4096});
		if (n <= 0)
			break;
		const char *p = (const char *)ukva(U_DATA);
		for (long off = 0; off < n;) {
			const struct dirent *d = (const struct dirent *)(p + off);
			if (d->d_reclen == 0)
				break;
			if (out[0] != '\0')
				strlcat(out, " ", outlen);
			strlcat(out, d->d_name, outlen);
			off += d->d_reclen;
		}
	}
	(void)usys(sys_close, sys_close_args{(int)fd});
}

} // namespace

// Files and directories through the mounted share, each call checked by
// what the model's share holds afterwards: a file created, written, read
// back and listed; its size and modes; a directory made, renamed with its
// file, refused while not empty, then removed.
KTEST(smbfs_vnops, a_tree_made_through_the_mount_is_the_servers)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	struct stat st;
	KT_ASSERT_EQ(u_stat("/mnt", &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFDIR | 0755));
	KT_EXPECT_EQ(u_stat("/mnt/none", &st), -ENOENT);

	long fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDWR | O_CREAT, 0600});
	KT_ASSERT(fd >= 0);
	fs_node *n = fs_find("f");
	KT_ASSERT(n != nullptr);
	char buf[3000];
	for (int i = 0; i < (int)sizeof(buf); i++)
		buf[i] = (char)(i * 13);
	KT_EXPECT_EQ(u_write((int)fd, buf, sizeof(buf)), (long)sizeof(buf));
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	KT_EXPECT_EQ(n->size, (uint32_t)sizeof(buf));
	KT_EXPECT_EQ(memcmp(n->data, buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(n->opens, 0);

	KT_ASSERT_EQ(u_stat("/mnt/f", &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0644));
	KT_EXPECT_EQ(st.st_size, (off_t)sizeof(buf));
	KT_EXPECT_EQ(st.st_mtimespec.tv_sec, (int64_t)1798934400);

	// Read back from the server, not the page cache: the model's bytes
	// changed behind the client's back show after its cache expires.
	n->data[100] ^= 0xff;
	fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	char got[3000];
	KT_EXPECT_EQ(u_read((int)fd, got, sizeof(got)), (long)sizeof(got));
	KT_EXPECT_EQ(memcmp(got, n->data, sizeof(got)), 0);
	KT_EXPECT_EQ(u_read((int)fd, got, 10), 0L);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);

	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), 0);
	KT_EXPECT(fs_find("d") != nullptr && fs_find("d")->dir);
	KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), -EEXIST);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/mnt/f"), ustr("/mnt/d/g")}), 0);
	KT_EXPECT(fs_find("f") == nullptr);
	KT_EXPECT(fs_find("d\\g") != nullptr);
	char names[200];
	u_list("/mnt", names, sizeof(names));
	KT_EXPECT_STREQ(names, ". .. d");
	u_list("/mnt/d", names, sizeof(names));
	KT_EXPECT_STREQ(names, ". .. g");
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/mnt/d")}), -ENOTEMPTY);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/mnt/d/g")}), 0);
	KT_EXPECT(fs_find("d\\g") == nullptr);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/mnt/d")}), 0);
	KT_EXPECT(fs_find("d") == nullptr);
	u_list("/mnt", names, sizeof(names));
	KT_EXPECT_STREQ(names, ". ..");
	smbfs_env_down(&m);
}

namespace {

long
u_create(const char *path, const void *data, uint32_t n)
{
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDWR | O_CREAT | O_TRUNC, 0644});
	if (fd < 0)
		return fd;
	const long w = n != 0 ? u_write((int)fd, data, n) : 0;
	(void)usys(sys_close, sys_close_args{(int)fd});
	return w;
}

} // namespace

// Sizes set by truncation open or not, a rename over a name that is there
// (refused while that file is open), the calls the share cannot do, its
// limits, and an unmount refused while a file is open that gives the
// share's uses back once it goes.
KTEST(smbfs_vnops, sizes_renames_over_names_refusals_and_unmount)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	char buf[12000];
	for (int i = 0; i < (int)sizeof(buf); i++)
		buf[i] = (char)(i * 7 + 1);
	KT_ASSERT_EQ(u_create("/mnt/f", buf, sizeof(buf)), (long)sizeof(buf));
	fs_node *f = fs_find("f");
	KT_ASSERT(f != nullptr);
	KT_EXPECT_EQ(f->size, (uint32_t)sizeof(buf));

	// Read back in pieces of the server's buffer.
	const int reads = fsm.requests[SMB_COM_READ_ANDX];
	long fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	char got[12000];
	KT_EXPECT_EQ(u_read((int)fd, got, sizeof(got)), (long)sizeof(got));
	KT_EXPECT_EQ(memcmp(got, buf, sizeof(buf)), 0);
	KT_EXPECT_GE(fsm.requests[SMB_COM_READ_ANDX] - reads, 1);

	// Truncation of the open file, then by name.
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 10}), -EINVAL);	// read-only
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDWR, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 10}), 0);
	KT_EXPECT_EQ(f->size, 10u);
	struct stat st;
	KT_EXPECT_EQ(usys(sys___fstat50, sys___fstat50_args{(int)fd, (uint32_t)U_DATA}), 0);
	memcpy(&st, ukva(U_DATA), sizeof(st));
	KT_EXPECT_EQ(st.st_size, 10);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	KT_EXPECT_EQ(usys(sys_truncate, sys_truncate_args{ustr("/mnt/f"), 0, 5000}), 0);
	KT_EXPECT_EQ(f->size, 5000u);
	KT_EXPECT_EQ(f->opens, 0);
	KT_EXPECT_EQ(u_stat("/mnt/f", &st), 0);
	KT_EXPECT_EQ(st.st_size, 5000);
	// O_TRUNC of a name that is there; O_EXCL refused.
	KT_EXPECT_EQ(u_create("/mnt/f", nullptr, 0), 0L);
	KT_EXPECT_EQ(f->size, 0u);
	KT_EXPECT_EQ(usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDWR | O_CREAT | O_EXCL, 0644}),
	    -EEXIST);

	// A rename over a name that is there takes its place; not while that
	// file is open.
	KT_ASSERT_EQ(u_create("/mnt/a", "first", 5), 5L);
	KT_ASSERT_EQ(u_create("/mnt/b", "second!", 7), 7L);
	fd = usys(sys_open, sys_open_args{ustr("/mnt/b"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/mnt/a"), ustr("/mnt/b")}), -EBUSY);
	KT_EXPECT(fs_find("a") != nullptr);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/mnt/a"), ustr("/mnt/b")}), 0);
	KT_EXPECT(fs_find("a") == nullptr);
	fs_node *b = fs_find("b");
	KT_ASSERT(b != nullptr);
	KT_EXPECT_EQ(b->size, 5u);
	KT_EXPECT_EQ(memcmp(b->data, "first", 5), 0);
	KT_EXPECT_EQ(u_stat("/mnt/a", &st), -ENOENT);
	KT_EXPECT_EQ(u_stat("/mnt/b", &st), 0);
	KT_EXPECT_EQ(st.st_size, 5);

	// What the share cannot do; what it accepts and keeps as the mount's.
	KT_EXPECT_EQ(usys(sys_link, sys_link_args{ustr("/mnt/b"), ustr("/mnt/c")}), -EOPNOTSUPP);
	KT_EXPECT_EQ(usys(sys_symlink, sys_symlink_args{ustr("b"), ustr("/mnt/c")}), -EOPNOTSUPP);
	KT_EXPECT_EQ(usys(sys___mknod50, sys___mknod50_args{ustr("/mnt/c"), S_IFCHR | 0600, 0}),
	    -EOPNOTSUPP);
	KT_EXPECT(fs_find("c") == nullptr);
	KT_EXPECT_EQ(usys(sys_chmod, sys_chmod_args{ustr("/mnt/b"), 0600}), 0);
	KT_EXPECT_EQ(u_stat("/mnt/b", &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0644));
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr("/mnt/b"), 4}), 255L);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr("/mnt/b"), 5}), 800L);
	KT_EXPECT_EQ(usys(sys_pathconf, sys_pathconf_args{ustr("/mnt/b"), 2}), -EINVAL);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/mnt/none")}), -ENOENT);
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/mnt/b")}), -ENOTDIR);

	// The unmount waits for the open file; then the share's uses return.
	fd = usys(sys_open, sys_open_args{ustr("/mnt/b"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), -EBUSY);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	const int uses = m.e.ssp->obj.co_usecount;
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	KT_EXPECT_EQ(m.e.ssp->obj.co_usecount, uses - 1);
	KT_EXPECT_EQ(b->opens, 0);
	smbfs_env_down(&m);
}

namespace {

// The names a directory lists when each read has room for one entry only.
void
u_list_one_by_one(const char *path, char *out, size_t outlen)
{
	out[0] = '\0';
	const long fd = usys(sys_open, sys_open_args{ustr(path), O_RDONLY, 0});
	if (fd < 0)
		return;
	for (int i = 0; i < 20; i++) {
		const long n = usys(sys___getdents30, sys___getdents30_args{(int)fd,
		    (uint32_t)U_DATA, (uint32_t)sizeof(struct dirent)});
		if (n <= 0)
			break;
		const struct dirent *d = (const struct dirent *)ukva(U_DATA);
		if (out[0] != '\0')
			strlcat(out, " ", outlen);
		strlcat(out, d->d_name, outlen);
	}
	(void)usys(sys_close, sys_close_args{(int)fd});
}

// A program's timeval: 64-bit seconds, 32-bit microseconds, 12 bytes.
struct __attribute__((packed)) utimes_rec {
	int64_t tv_sec;
	int32_t tv_usec;
};
static_assert(sizeof(struct utimes_rec) == 12);

long
u_setlk(int fd, short type, short whence, off_t start, off_t len)
{
	struct flock fl;
	memset(&fl, 0, sizeof(fl));
	fl.l_type = type;
	fl.l_whence = whence;
	fl.l_start = start;
	fl.l_len = len;
	memcpy(ukva(U_DATA), &fl, sizeof(fl));
	return usys(sys_fcntl, sys_fcntl_args{fd, F_SETLK, (uint32_t)U_DATA});
}

} // namespace

// A directory read one entry at a time; byte-range locks as the server
// gets them (start and count, to the end of the file for a length of 0, a
// negative length before the start); the size of an open file, the
// client's own unless the server's is larger once the attributes expire;
// a time set on an open file carried by its close.
KTEST(smbfs_vnops, listings_locks_sizes_of_open_files_and_times)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	KT_ASSERT_EQ(u_create("/mnt/a", "x", 1), 1L);
	KT_ASSERT_EQ(u_create("/mnt/b", "y", 1), 1L);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/c"), 0755}), 0);
	char names[200];
	u_list_one_by_one("/mnt", names, sizeof(names));
	KT_EXPECT_STREQ(names, ". .. a b c");

	char data[1000];
	memset(data, 'z', sizeof(data));
	KT_ASSERT_EQ(u_create("/mnt/l", data, sizeof(data)), 1000L);
	long fd = usys(sys_open, sys_open_args{ustr("/mnt/l"), O_RDWR, 0});
	KT_ASSERT(fd >= 0);
	static const struct {
		short type, whence;
		off_t start, len;
		uint32_t offset, count;
		uint16_t unlocks, locks;
		uint8_t locktype;
	} locks[] = {
		{F_WRLCK, SEEK_SET, 100, 50, 100, 50, 0, 1, 0},
		{F_RDLCK, SEEK_SET, 300, 0, 300, 0xffffffffu - 300, 0, 1, 1},
		{F_WRLCK, SEEK_SET, 200, -50, 150, 50, 0, 1, 0},
		{F_WRLCK, SEEK_END, -10, 5, 990, 5, 0, 1, 0},
		{F_UNLCK, SEEK_SET, 100, 50, 100, 50, 1, 0, 0},
	};
	for (const auto &k : locks) {
		const int before = nsent;
		KT_EXPECT_EQ(u_setlk((int)fd, k.type, k.whence, k.start, k.len), 0L);
		const sent_msg *s = last_of(SMB_COM_LOCKING_ANDX);
		KT_ASSERT(s != nullptr && nsent > before);
		const uint8_t *w = s->buf + 33;
		KT_EXPECT_EQ(w[6], k.locktype);
		KT_EXPECT_EQ(le16dec(w + 12), k.unlocks);
		KT_EXPECT_EQ(le16dec(w + 14), k.locks);
		KT_EXPECT_EQ(le16dec(w + 18), 1);	// the process id the requester uses
		KT_EXPECT_EQ(le32dec(w + 20), k.offset);
		KT_EXPECT_EQ(le32dec(w + 24), k.count);
	}
	const int before = nsent;
	KT_EXPECT_EQ(u_setlk((int)fd, F_WRLCK, SEEK_SET, 0, -1), -EINVAL);
	KT_EXPECT_EQ(u_setlk((int)fd, F_WRLCK, SEEK_SET, -5, 1), -EINVAL);
	KT_EXPECT_EQ(nsent, before);

	// The open file's size: its own, or the server's when larger.
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 100}), 0);
	fs_node *l = fs_find("l");
	KT_ASSERT(l != nullptr);
	const time_t saved = time_uptime;
	struct stat st;
	l->size = 5000;
	time_uptime = saved + 10;
	KT_EXPECT_EQ(usys(sys___fstat50, sys___fstat50_args{(int)fd, (uint32_t)U_DATA}), 0);
	memcpy(&st, ukva(U_DATA), sizeof(st));
	KT_EXPECT_EQ(st.st_size, 5000);
	l->size = 50;
	time_uptime = saved + 20;
	KT_EXPECT_EQ(usys(sys___fstat50, sys___fstat50_args{(int)fd, (uint32_t)U_DATA}), 0);
	memcpy(&st, ukva(U_DATA), sizeof(st));
	KT_EXPECT_EQ(st.st_size, 100);
	time_uptime = saved;

	// A modification time set while open: the close carries it.
	struct utimes_rec tv[2];
	memset(tv, 0, sizeof(tv));
	tv[0].tv_sec = 1600000000;
	tv[1].tv_sec = 1700000000;
	memcpy(ukva(U_DATA + 0x100), tv, sizeof(tv));
	KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr("/mnt/l"),
	    (uint32_t)(U_DATA + 0x100)}), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	const sent_msg *c = last_of(SMB_COM_CLOSE);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(le16dec(c->buf + 33), 0x100 + (int)(l - fsm.nodes));
	KT_EXPECT_EQ(le32dec(c->buf + 35), 1700000000u);
	KT_EXPECT_EQ(l->opens, 0);
	smbfs_env_down(&m);
}

// A share mounted read-only: reads and listings work, every change is
// refused before it reaches the server.
KTEST(smbfs_vnops, a_read_only_mount_refuses_changes)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	KT_ASSERT_EQ(u_create("/mnt/f", "keep", 4), 4L);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), 0);
	KT_ASSERT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/mnt"), 0}), 0);
	KT_ASSERT_EQ(usys(sys___mount50, sys___mount50_args{ustr("smbfs"), ustr("/mnt"), MNT_RDONLY,
	    (uint32_t)U_ARGS, sizeof(struct smbfs_args)}), 0);
	const int first = nsent;
	struct utimes_rec tv[2];
	memset(tv, 0, sizeof(tv));
	memcpy(ukva(U_DATA + 0x100), tv, sizeof(tv));
	static const struct {
		const char *what;
		long result;
	} calls[] = {
		{"create", 0}, {"open for writing", 0}, {"unlink", 0}, {"rmdir", 0}, {"mkdir", 0},
		{"rename", 0}, {"truncate", 0}, {"utimes", 0},
	};
	for (const auto &k : calls) {
		long r = 0;
		const char *w = k.what;
		if (strcmp(w, "create") == 0)
			r = usys(sys_open, sys_open_args{ustr("/mnt/g"), O_RDWR | O_CREAT, 0644});
		else if (strcmp(w, "open for writing") == 0)
			r = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_WRONLY, 0});
		else if (strcmp(w, "unlink") == 0)
			r = usys(sys_unlink, sys_unlink_args{ustr("/mnt/f")});
		else if (strcmp(w, "rmdir") == 0)
			r = usys(sys_rmdir, sys_rmdir_args{ustr("/mnt/d")});
		else if (strcmp(w, "mkdir") == 0)
			r = usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/e"), 0755});
		else if (strcmp(w, "rename") == 0)
			r = usys(sys_rename, sys_rename_args{ustr("/mnt/f"), ustr("/mnt/h")});
		else if (strcmp(w, "truncate") == 0)
			r = usys(sys_truncate, sys_truncate_args{ustr("/mnt/f"), 0, 1});
		else
			r = usys(sys___utimes50, sys___utimes50_args{ustr("/mnt/f"),
			    (uint32_t)(U_DATA + 0x100)});
		if (r != -EROFS) {
			printf("%s: %ld\n", w, r);
			ktest_fail(__FILE__, __LINE__, "a change on a read-only mount");
		}
	}
	int changes = 0;
	for (int i = first; i < nsent; i++) {
		const uint8_t cmd = sent[i % 16].buf[4];
		changes += cmd != SMB_COM_TRANSACTION2 && cmd != SMB_COM_ECHO;
	}
	KT_EXPECT_EQ(changes, 0);
	KT_EXPECT(fs_find("f") != nullptr && fs_find("f")->size == 4);
	KT_EXPECT(fs_find("d") != nullptr);
	const long fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	char got[8];
	KT_EXPECT_EQ(u_read((int)fd, got, sizeof(got)), 4L);
	KT_EXPECT_EQ(memcmp(got, "keep", 4), 0);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0);
	smbfs_env_down(&m);
}

namespace {

// The calls as another user: uid and gid in effect, no other groups.
struct as_user {
	kauth_cred_t saved;
	as_user(uid_t uid, gid_t gid)
	{
		saved = curlwp->l_cred;
		kauth_cred_t c = kauth_cred_dup(saved);
		kauth_cred_seteuid(c, uid);
		kauth_cred_setegid(c, gid);
		(void)kauth_cred_setgroups(c, nullptr, 0, (uid_t)-1, UIO_SYSSPACE);
		curlwp->l_cred = c;
	}
	~as_user()
	{
		kauth_cred_t c = curlwp->l_cred;
		curlwp->l_cred = saved;
		kauth_cred_free(c);
	}
};

} // namespace

// Attributes come from the mount's arguments and the server's entry: the
// owner, group and modes given at mount time, one link, the circuit's
// transfer size as the block size; access is decided by those modes for
// each user; the mount's names and limits.
KTEST(smbfs_vnops, attributes_and_access_follow_the_mount_arguments)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m, 1000, 100, 0640, 0750));
	KT_ASSERT_EQ(u_create("/mnt/f", "abc", 3), 3L);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0777}), 0);
	struct stat st, dst, rst;
	KT_ASSERT_EQ(u_stat("/mnt/f", &st), 0);
	KT_ASSERT_EQ(u_stat("/mnt/d", &dst), 0);
	KT_ASSERT_EQ(u_stat("/mnt", &rst), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0640));
	KT_EXPECT_EQ(dst.st_mode, (mode_t)(S_IFDIR | 0750));
	KT_EXPECT_EQ(st.st_uid, 1000u);
	KT_EXPECT_EQ(st.st_gid, 100u);
	KT_EXPECT_EQ(st.st_nlink, 1u);
	KT_EXPECT_EQ(st.st_size, 3);
	KT_EXPECT_EQ(dst.st_size, 16384);
	KT_EXPECT_EQ(st.st_flags, 0u);
	KT_EXPECT_EQ(st.st_blksize, (uint32_t)m.e.vcp->vc_txmax);
	KT_EXPECT_EQ(rst.st_ino, 2u);
	KT_EXPECT(st.st_ino != 2 && dst.st_ino != 2 && st.st_ino != dst.st_ino);
	KT_EXPECT_EQ(st.st_dev, rst.st_dev);

	static struct statvfs32 sv;
	KT_ASSERT_EQ(usys(sys_statvfs1, sys_statvfs1_args{ustr("/mnt"), (uint32_t)U_DATA, 1}), 0);
	memcpy(&sv, ukva(U_DATA), sizeof(sv));
	KT_EXPECT_STREQ(sv.f_fstypename, "smbfs");
	KT_EXPECT_STREQ(sv.f_mntonname, "/mnt");
	KT_EXPECT_STREQ(sv.f_mntfromname, "//zorvex@SERVER/share");
	KT_EXPECT_EQ(sv.f_namemax, 255u);
	KT_EXPECT_EQ(sv.f_owner, 1000u);
	KT_EXPECT(sv.f_fsidx[0] != 0);
	KT_EXPECT_EQ((uint32_t)st.st_dev, sv.f_fsidx[0]);
	KT_EXPECT_EQ((uint32_t)dst.st_dev, sv.f_fsidx[0]);

	// The circuit and share open to all, so that only the mount's modes
	// decide.
	m.e.vcp->vc_mode = m.e.ssp->ss_mode = 0777;

	static const struct {
		uid_t uid;
		gid_t gid;
		int flags;
		bool ok;
	} opens[] = {
		{1000, 5, O_RDWR, true}, {2000, 100, O_RDONLY, true}, {2000, 100, O_RDWR, false},
		{2000, 5, O_RDONLY, false},
	};
	for (const auto &k : opens) {
		long fd;
		{
			as_user u(k.uid, k.gid);
			fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), k.flags, 0});
		}
		if ((fd >= 0) != k.ok || (!k.ok && fd != -EACCES)) {
			printf("uid %u gid %u flags %d: %ld\n", k.uid, k.gid, k.flags, fd);
			ktest_fail(__FILE__, __LINE__, "access by the mount's modes");
		}
		if (fd >= 0)
			(void)usys(sys_close, sys_close_args{(int)fd});
	}
	{
		// Only the owner may set times; others with write access only now.
		as_user u(2000, 100);
		KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr("/mnt/f"), 0}), -EACCES);
		KT_EXPECT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d/e"), 0755}), -EACCES);
	}
	{
		// Neither owner nor group: no search in the directories (0750),
		// and the server is not asked.
		as_user u(2000, 5);
		const int before = nsent;
		struct stat xst;
		KT_EXPECT_EQ(u_stat("/mnt/d/x", &xst), -(long)EACCES);
		KT_EXPECT_EQ(u_stat("/mnt/d/.", &xst), -(long)EACCES);
		KT_EXPECT_EQ(nsent, before);
	}
	KT_EXPECT(fs_find("d\\e") == nullptr);
	smbfs_env_down(&m);
}

namespace {

// A message as the requester must build it, written field by field from
// the wire layout: the header (status and flags zero, process id 1), the
// words, then the bytes.
struct layout {
	uint8_t b[4096];
	int len, bc;
};

void
lay_hdr(struct layout *l, uint8_t cmd, uint16_t flags2, uint16_t tid, uint16_t uid, uint16_t mid)
{
	memset(l, 0, sizeof(*l));
	memcpy(l->b, "\xffSMB", 4);
	l->b[4] = cmd;
	le16enc(l->b + 10, flags2);
	le16enc(l->b + 24, tid);
	le16enc(l->b + 26, 1);
	le16enc(l->b + 28, uid);
	le16enc(l->b + 30, mid);
	l->len = 33;
}

void
lay8(struct layout *l, uint8_t v)
{
	l->b[l->len++] = v;
}

void
lay16(struct layout *l, uint16_t v)
{
	le16enc(l->b + l->len, v);
	l->len += 2;
}

void
lay32(struct layout *l, uint32_t v)
{
	le32enc(l->b + l->len, v);
	l->len += 4;
}

void
laymem(struct layout *l, const void *p, int n)
{
	memcpy(l->b + l->len, p, (size_t)n);
	l->len += n;
}

void
laystr(struct layout *l, const char *s)
{
	laymem(l, s, (int)strlen(s) + 1);
}

// The words end here: their count, and room for the byte count.
void
lay_bytes(struct layout *l)
{
	l->b[32] = (uint8_t)((l->len - 33) / 2);
	l->bc = l->len;
	l->len += 2;
}

void
lay_end(struct layout *l)
{
	le16enc(l->b + l->bc, (uint16_t)(l->len - l->bc - 2));
}

// The first offset at which the message sent differs from the layout (the
// shorter length when one ends first), -1 when they are the same, -2 when
// nothing was sent.
int
lay_diff(const sent_msg *m, const struct layout *l)
{
	if (m == nullptr)
		return -2;
	for (int i = 0; i < MIN(m->len, l->len); i++)
		if (m->buf[i] != l->b[i]) {
			printf("byte %d: sent 0x%02x, layout 0x%02x\n", i, m->buf[i], l->b[i]);
			return i;
		}
	if (m->len != l->len)
		printf("sent %d bytes, layout %d\n", m->len, l->len);
	return m->len == l->len ? -1 : MIN(m->len, l->len);
}

uint16_t
mid_of(const sent_msg *m)
{
	return m != nullptr ? le16dec(m->buf + 30) : 0;
}

struct smb_sharespec
sharespec(const char *name, int stype, const char *pass)
{
	struct smb_sharespec sh;
	memset(&sh, 0, sizeof(sh));
	sh.name = const_cast<char *>(name);
	sh.pass = const_cast<char *>(pass);
	sh.mode = SMBM_EXEC;
	sh.rights = 0700;
	sh.owner = (uid_t)-1;
	sh.group = (gid_t)-1;
	sh.stype = stype;
	return sh;
}

// The dialects offered, in order, as a server reads them.
const char *const offered[] = {"PC NETWORK PROGRAM 1.0", "MICROSOFT NETWORKS 1.03",
    "MICROSOFT NETWORKS 3.0", "LANMAN1.0", "LM1.2X002", "Samba", "NT LANMAN 1.0", "NT LM 0.12"};

} // namespace

// Every message of a circuit's life against its wire layout, byte by
// byte: negotiation, session setup with both responses, tree connection,
// reads and writes past 4 GiB (the high offset words), tree disconnection
// and logoff; the multiplex ids count up from the negotiation's.
KTEST(smb_requester, each_circuit_and_share_message_is_its_layout_byte_by_byte)
{
	boot();
	srv = script();
	struct smb_vcspec spec = vcspec("zorvex", "Password", "WG");
	struct smb_vc *vcp = nullptr;
	const int first = nsent;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_ASSERT_EQ(nsent - first, 2);
	const sent_msg *neg = &sent[first % 16], *ssn = &sent[(first + 1) % 16];
	const uint16_t mid0 = mid_of(neg);
	static struct layout l;
	lay_hdr(&l, 0x72, 0, 0xffff, 0xffff, mid0);
	lay_bytes(&l);
	for (const char *d : offered) {
		lay8(&l, 2);
		laystr(&l, d);
	}
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(neg, &l), -1);

	uint8_t lm[24], nt[24];
	smb_encrypt("Password", challenge, lm);
	smb_ntencrypt("Password", challenge, nt);
	lay_hdr(&l, 0x73, 0x0001, 0xffff, 0xffff, (uint16_t)(mid0 + 1));
	lay8(&l, 0xff);
	lay8(&l, 0);
	lay16(&l, 0);
	lay16(&l, 16644);		// our buffer: the server's
	lay16(&l, 50);			// its outstanding requests
	lay16(&l, (uint16_t)vcp->vc_number);
	lay32(&l, 0x12345678);		// its session key
	lay16(&l, 24);
	lay16(&l, 24);
	lay32(&l, 0);
	lay32(&l, 0);			// capabilities
	lay_bytes(&l);
	laymem(&l, lm, 24);
	laymem(&l, nt, 24);
	laystr(&l, "zorvex");
	laystr(&l, "WG");
	laystr(&l, "Zorvex");
	laystr(&l, "NETSMB");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(ssn, &l), -1);
	KT_EXPECT_EQ(vcp->vc_smbuid, 100);
	KT_EXPECT_EQ(vcp->vc_sopt.sv_skey, 0x12345678u);
	KT_EXPECT_EQ(vcp->vc_sopt.sv_caps, 0x0000c018u);
	KT_EXPECT_EQ(vcp->vc_sopt.sv_maxtx, 16644u);

	struct smb_sharespec sh = sharespec("Data", SMB_ST_DISK, nullptr);
	struct smb_share *ssp = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	KT_ASSERT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
	KT_EXPECT(ssp->obj.co_flags & SMBS_CONNECTED);
	KT_EXPECT_EQ(ssp->ss_vcgenid, vcp->vc_genid);
	lay_hdr(&l, 0x75, 0x0001, 0xffff, 100, (uint16_t)(mid0 + 2));
	lay8(&l, 0xff);
	lay8(&l, 0);
	lay16(&l, 0);
	lay16(&l, 0);			// flags
	lay16(&l, 1);			// the password: one zero byte
	lay_bytes(&l);
	lay8(&l, 0);
	laystr(&l, "\\\\SERVER\\Data");
	laystr(&l, "A:");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(last_of(SMB_COM_TREE_CONNECT_ANDX), &l), -1);

	// A read of 100 bytes and a write of 10 at 4 GiB + 16.
	static uint8_t buf[200];
	srv.file_size = 0xffffffffu;
	struct iovec iov;
	struct uio uio = sys_uio(buf, 100, ((off_t)1 << 32) + 16, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(ssp, 0x4003, &uio, &cred0), 0);
	lay_hdr(&l, 0x2e, 0x0001, 7, 100, (uint16_t)(mid0 + 3));
	lay8(&l, 0xff);
	lay8(&l, 0);
	lay16(&l, 0);
	lay16(&l, 0x4003);
	lay32(&l, 16);
	lay16(&l, 100);			// at most
	lay16(&l, 100);			// at least
	lay32(&l, 0);			// the count's high word
	lay16(&l, 100);			// remaining
	lay32(&l, 1);			// the offset's high word
	lay_bytes(&l);
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(last_of(SMB_COM_READ_ANDX), &l), -1);
	for (int i = 0; i < 10; i++)
		buf[i] = (uint8_t)(0x30 + i);
	uio = sys_uio(buf, 10, ((off_t)1 << 32) + 5, UIO_WRITE, &iov);
	KT_EXPECT_EQ(smb_write(ssp, 0x4003, &uio, &cred0), 0);
	lay_hdr(&l, 0x2f, 0x0001, 7, 100, (uint16_t)(mid0 + 4));
	lay8(&l, 0xff);
	lay8(&l, 0);
	lay16(&l, 0);
	lay16(&l, 0x4003);
	lay32(&l, 5);
	lay32(&l, 0);			// timeout
	lay16(&l, 0);			// mode
	lay16(&l, 0);			// remaining
	lay16(&l, 0);			// the count's high word
	lay16(&l, 10);
	lay16(&l, 64);			// the data's offset
	lay32(&l, 1);
	lay_bytes(&l);
	lay8(&l, 0xee);			// pad to 64
	laymem(&l, buf, 10);
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(last_of(SMB_COM_WRITE_ANDX), &l), -1);

	smb_share_put(ssp, &cred0);
	lay_hdr(&l, 0x71, 0x0001, 7, 100, (uint16_t)(mid0 + 5));
	lay_bytes(&l);
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(last_of(SMB_COM_TREE_DISCONNECT), &l), -1);
	smb_vc_put(vcp, &cred0);
	lay_hdr(&l, 0x74, 0x0001, 0xffff, 100, (uint16_t)(mid0 + 6));
	lay8(&l, 0xff);
	lay8(&l, 0);
	lay16(&l, 0);
	lay_bytes(&l);
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(last_of(SMB_COM_LOGOFF_ANDX), &l), -1);
	srv = script();
}

// Session setup and tree connection in each security mode and dialect:
// user level with responses or the plain password, share level (one zero
// byte at session setup, the share's password at tree connection: its two
// responses' first, or itself with its zero), no user name, the older
// ten-word layout; the service name of each share type.
KTEST(smb_requester, session_setup_and_tree_connection_in_each_security_mode)
{
	boot();
	static const struct {
		int dindex;
		uint8_t secmode;
		const char *user;
		int stype;
		int plen, uniplen;	// session setup's password lengths
		int tplen;		// tree connection's
		const char *service;
	} cases[] = {
		{7, 0x03, "zorvex", SMB_ST_PIPE, 24, 24, 1, "IPC"},
		{7, 0x01, "zorvex", SMB_ST_COMM, 6, 0, 1, "COMM"},
		{7, 0x00, "zorvex", SMB_ST_PRINTER, 1, 0, 7, "?????"},
		{7, 0x02, "zorvex", SMB_ST_DISK, 1, 0, 24, "A:"},
		{7, 0x03, "", SMB_ST_DISK, 0, 0, 1, "A:"},
		{3, 0x03, "zorvex", SMB_ST_DISK, 24, -1, 1, "A:"},
		{3, 0x01, "zorvex", SMB_ST_DISK, 6, -1, 1, "A:"},
		{0, 0x00, "zorvex", SMB_ST_DISK, 1, -1, 7, "A:"},
		{7, 0x03, "z", SMB_ST_DISK, 24, 24, 1, "A:"},	// a one-letter name
	};
	for (const auto &c : cases) {
		srv = script();
		srv.dindex = c.dindex;
		srv.secmode = c.secmode;
		if (c.dindex == 3)
			srv.maxbuf = 4356;
		struct smb_vcspec spec = vcspec(c.user, "SeCret", "");
		struct smb_vc *vcp = nullptr;
		KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
		const sent_msg *s = last_of(SMB_COM_SESSION_SETUP_ANDX);
		KT_ASSERT(s != nullptr);
		uint8_t lm[24], nt[24];
		smb_encrypt("SeCret", challenge, lm);
		smb_ntencrypt("SeCret", challenge, nt);
		const bool encrypt = (c.secmode & 0x02) != 0 && c.dindex != 0;
		KT_EXPECT_EQ((vcp->obj.co_flags & SMBV_ENCRYPT) != 0, encrypt);
		const uint16_t maxtx = c.dindex == 7 ? 16644 : c.dindex == 3 ? 4356 : 1024;
		static struct layout l;
		lay_hdr(&l, 0x73, c.dindex == 0 ? 0 : 0x0001, 0xffff, 0xffff, mid_of(s));
		lay8(&l, 0xff);
		lay8(&l, 0);
		lay16(&l, 0);
		lay16(&l, maxtx);
		lay16(&l, c.dindex == 0 ? 1 : 50);
		lay16(&l, (uint16_t)vcp->vc_number);
		lay32(&l, c.dindex == 0 ? 0 : 0x12345678);
		lay16(&l, (uint16_t)c.plen);
		if (c.uniplen >= 0) {
			lay16(&l, (uint16_t)c.uniplen);
			lay32(&l, 0);
			lay32(&l, 0);
		} else {
			lay32(&l, 0);
		}
		lay_bytes(&l);
		if (c.plen == 24)
			laymem(&l, lm, 24);
		else if (c.plen == 6)
			laymem(&l, "SeCret", 6);
		else if (c.plen == 1)
			lay8(&l, 0);
		if (c.uniplen == 24)
			laymem(&l, nt, 24);
		laystr(&l, c.user);
		if (c.uniplen >= 0) {
			laystr(&l, "NODOMAIN");
			laystr(&l, "Zorvex");
			laystr(&l, "NETSMB");
		}
		lay_end(&l);
		KT_EXPECT_EQ(lay_diff(s, &l), -1);

		struct smb_sharespec sh = sharespec("Print", c.stype, "TreePw");
		struct smb_share *ssp = nullptr;
		KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
		KT_EXPECT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
		const sent_msg *t = last_of(SMB_COM_TREE_CONNECT_ANDX);
		lay_hdr(&l, 0x75, c.dindex == 0 ? 0 : 0x0001, 0xffff, 100, mid_of(t));
		lay8(&l, 0xff);
		lay8(&l, 0);
		lay16(&l, 0);
		lay16(&l, 0);
		lay16(&l, (uint16_t)c.tplen);
		lay_bytes(&l);
		if (c.tplen == 24) {
			smb_encrypt("TreePw", challenge, lm);
			laymem(&l, lm, 24);
		} else if (c.tplen == 7) {
			laystr(&l, "TreePw");
		} else {
			lay8(&l, 0);
		}
		laystr(&l, "\\\\SERVER\\Print");
		laystr(&l, c.service);
		lay_end(&l);
		KT_EXPECT_EQ(lay_diff(t, &l), -1);
		smb_share_put(ssp, &cred0);
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
}

// A refused session setup is tried once more at user level (the password
// through the upper-case converter), never at share level; a refused tree
// connection once more; what the server says goes back.
KTEST(smb_requester, refused_session_setups_and_tree_connections_are_tried_twice)
{
	boot();
	static const struct {
		uint8_t secmode, ssn_class;
		uint16_t ssn_code;
		int error, setups;
	} ssns[] = {
		{0x03, 2, 2, EAUTH, 2},
		{0x03, 1, 5, EAUTH, 2},		// access denied is a refused login
		{0x00, 2, 2, EAUTH, 1},
		{0x03, 2, 1, EINVAL, 2},
		{0x03, 0, 0, 0, 1},
	};
	for (const auto &c : ssns) {
		srv = script();
		srv.secmode = c.secmode;
		srv.ssn_class = c.ssn_class;
		srv.ssn_code = c.ssn_code;
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		struct smb_vc *vcp = nullptr;
		const int before = nsent;
		KT_EXPECT_EQ(connect_vc(&spec, &vcp), c.error);
		int setups = 0;
		for (int i = before; i < nsent; i++)
			setups += sent[i % 16].buf[4] == SMB_COM_SESSION_SETUP_ANDX;
		KT_EXPECT_EQ(setups, c.setups);
		KT_ASSERT(vcp != nullptr);
		KT_EXPECT_EQ(vcp->vc_smbuid, c.error == 0 ? 100 : 0xffff);
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
	static const struct {
		uint8_t tc_class;
		uint16_t tc_code;
		int error, connects;
	} tcs[] = {{0, 0, 0, 1}, {2, 4, EACCES, 2}, {1, 67, ENOENT, 2}};
	for (const auto &c : tcs) {
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		struct smb_vc *vcp = nullptr;
		KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
		struct smb_sharespec sh = sharespec("share", SMB_ST_DISK, nullptr);
		struct smb_share *ssp = nullptr;
		KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
		srv.tc_class = c.tc_class;
		srv.tc_code = c.tc_code;
		const int before = nsent;
		KT_EXPECT_EQ(smb_smb_treeconnect(ssp, &cred0), c.error);
		KT_EXPECT_EQ(nsent - before, c.connects);
		KT_EXPECT_EQ(ssp->ss_tid, c.error == 0 ? 7 : 0xffff);
		KT_EXPECT_EQ((ssp->obj.co_flags & SMBS_CONNECTED) != 0, c.error == 0);
		srv.tc_class = 0;
		srv.tc_code = 0;
		// A share never connected sends no disconnection.
		const int put = nsent;
		smb_share_put(ssp, &cred0);
		KT_EXPECT_EQ(nsent - put, c.error == 0 ? 1 : 0);
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
}

// What the negotiation answer sets, by value: the buffer sizes at the
// limits (0 and past 65,535 are the default 1,024; past 64,560 that
// limit), reads and writes by the large limit or the buffer, the
// transport's 64 KiB less 1,024 bounding both; old servers with small
// buffers and no NT SMBs; circuits, zone and a request's time limit.
KTEST(smb_requester, negotiated_sizes_circuits_zone_and_limits_by_value)
{
	boot();
	static const struct {
		int dindex;
		uint32_t maxbuf, caps;
		uint16_t maxvcs;
		int txmax, rxmax, wxmax, maxvcs_got;
		bool win95;
	} cases[] = {
		{7, 16644, 0xc018, 1, 16644, 61440, 61440, 1, false},
		{7, 0, 0xc018, 1, 1024, 61440, 61440, 1, false},
		{7, 0xffff, 0x0018, 0, 64560, 64512, 64512, 1, false},
		{7, 0x10000, 0x4018, 3, 1024, 61440, 1024, 3, false},
		{7, 64561, 0x8018, 2, 64560, 64512, 61440, 2, false},
		{7, 64559, 0x0018, 1, 64559, 64512, 64512, 1, false},
		{7, 4095, 0x0008, 1, 4095, 4095, 4095, 1, true},
		{7, 4096, 0x0008, 1, 4096, 4096, 4096, 1, false},
		{7, 4095, 0x0018, 1, 4095, 4095, 4095, 1, false},
		{3, 4356, 0, 0, 4356, 4356, 4356, 1, false},
		{3, 4356, 0, 4, 4356, 4356, 4356, 4, false},
		{1, 2000, 0, 5, 2000, 2000, 2000, 5, false},
		{0, 2000, 0, 5, 1024, 1024, 1024, 1, false},
	};
	for (const auto &c : cases) {
		srv = script();
		srv.dindex = c.dindex;
		srv.maxbuf = c.maxbuf;
		srv.caps = c.caps;
		srv.maxvcs = c.maxvcs;
		srv.tz = -60;
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		struct smb_vc *vcp = nullptr;
		KT_EXPECT_EQ(connect_vc(&spec, &vcp), 0);
		KT_ASSERT(vcp != nullptr);
		printf("dialect %d buffer %u\n", c.dindex, c.maxbuf);
		KT_EXPECT_EQ(vcp->vc_txmax, c.txmax);
		KT_EXPECT_EQ(vcp->vc_rxmax, c.rxmax);
		KT_EXPECT_EQ(vcp->vc_wxmax, c.wxmax);
		KT_EXPECT_EQ(vcp->vc_maxvcs, c.maxvcs_got);
		KT_EXPECT_EQ((vcp->obj.co_flags & SMBV_WIN95) != 0, c.win95);
		KT_EXPECT_EQ(vcp->vc_sopt.sv_tz, c.dindex != 0 ? -60 : 0);
		KT_EXPECT_EQ(vcp->vc_sopt.sv_maxmux, c.dindex == 0 ? 1 : 50);
		KT_EXPECT_EQ(vcp->vc_sopt.sv_sm, c.dindex == 0 ? 0u : 3u);
		KT_EXPECT_EQ(vcp->vc_sopt.sv_proto, c.dindex == 7 ? SMB_DIALECT_NTLM0_12 :
		    c.dindex == 3 ? SMB_DIALECT_LANMAN1_0 : c.dindex == 1 ? SMB_DIALECT_COREPLUS :
		    SMB_DIALECT_CORE);
		KT_EXPECT_EQ((vcp->vc_hflags2 & SMB_FLAGS2_KNOWS_LONG_NAMES) != 0, c.dindex != 0);
		if (c.dindex == 7) {
			KT_EXPECT_EQ(vcp->vc_sopt.sv_maxvcs, c.maxvcs);
			KT_EXPECT_EQ(vcp->vc_sopt.sv_rawsize, 65536u);
		}
		// A request waits for its answer 15 seconds.
		struct smb_rq *rqp;
		KT_ASSERT_EQ(smb_rq_alloc(VCTOCP(vcp), SMB_COM_ECHO, &cred0, &rqp), 0);
		KT_EXPECT_EQ(rqp->sr_timo, 15 * hz);
		smb_rq_done(rqp);
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
}

// Answers one word short, right and one word long for each reply the
// requester reads words from, and READ ANDX's data at the offsets its
// answer gives.
KTEST(smb_requester, replies_of_a_word_more_or_less_are_refused)
{
	boot();
	static const struct {
		int dindex;
		uint8_t cmd;
		int words, error;
	} cases[] = {
		{7, SMB_COM_READ_ANDX, -1, EBADRPC},
		{7, SMB_COM_READ_ANDX, 0, 0},
		{7, SMB_COM_READ_ANDX, 1, EBADRPC},
		{7, SMB_COM_WRITE_ANDX, -1, EBADRPC},
		{7, SMB_COM_WRITE_ANDX, 0, 0},
		{7, SMB_COM_WRITE_ANDX, 1, EBADRPC},
		{3, SMB_COM_READ, -1, EBADRPC},
		{3, SMB_COM_READ, 1, EBADRPC},
		{3, SMB_COM_WRITE, -1, EBADRPC},
		{3, SMB_COM_WRITE, 0, 0},
		{3, SMB_COM_WRITE, 1, EBADRPC},
	};
	static uint8_t buf[100];
	for (const auto &c : cases) {
		srv = script();
		srv.dindex = c.dindex;
		if (c.dindex == 3)
			srv.maxbuf = 4356;
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		srv.file_size = 1000;
		srv.shape_cmd = c.cmd;
		srv.shape_words = c.words;
		struct iovec iov;
		const bool rd = c.cmd == SMB_COM_READ_ANDX || c.cmd == SMB_COM_READ;
		memset(buf, 0, sizeof(buf));
		struct uio uio = sys_uio(buf, 50, 20, rd ? UIO_READ : UIO_WRITE, &iov);
		const int error = rd ? smb_read(e.ssp, 0x4001, &uio, &cred0) :
		    smb_write(e.ssp, 0x4001, &uio, &cred0);
		printf("command 0x%02x, %d words more\n", c.cmd, c.words);
		KT_EXPECT_EQ(error, c.error);
		KT_EXPECT_EQ(last_of(c.cmd) != nullptr, true);
		if (c.error == 0)
			KT_EXPECT_EQ(uio.uio_resid, 0);
		fsenv_down(&e);
	}
	// NT negotiation answers of 18 words; LAN Manager ones of 12 and 14
	// carry no challenge.
	static const struct {
		int dindex, words, error;
		bool encrypt;
	} negs[] = {{7, 1, EBADRPC, false}, {7, 0, 0, true}, {3, -1, 0, false}, {3, 0, 0, true},
	    {3, 1, 0, false}};
	for (const auto &n : negs) {
		srv = script();
		srv.dindex = n.dindex;
		srv.maxbuf = 4356;
		srv.shape_cmd = SMB_COM_NEGOTIATE;
		srv.shape_words = n.words;
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		struct smb_vc *vcp = nullptr;
		KT_EXPECT_EQ(connect_vc(&spec, &vcp), n.error);
		KT_ASSERT(vcp != nullptr);
		KT_EXPECT_EQ((vcp->obj.co_flags & SMBV_ENCRYPT) != 0, n.encrypt);
		smb_vc_put(vcp, &cred0);
	}
	// A high count word that makes the answer claim far more than asked
	// (0xffff: past what an int holds) is refused, nothing read.
	static const int highs[] = {1, 0xffff};
	for (int high : highs) {
		srv = script();
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		srv.file_size = 1000;
		srv.readx_high = high;
		struct iovec iov;
		memset(buf, 0, sizeof(buf));
		struct uio uio = sys_uio(buf, 50, 20, UIO_READ, &iov);
		KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), EBADRPC);
		KT_EXPECT_EQ(uio.uio_resid, 50);
		fsenv_down(&e);
	}
	// READ ANDX's data where its offset says: right after the byte
	// count, past one pad byte, or past five.
	static const int pads[] = {0, 1, 5};
	for (int pad : pads) {
		srv = script();
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		srv.file_size = 1000;
		srv.readx_pad = pad;
		struct iovec iov;
		memset(buf, 0, sizeof(buf));
		struct uio uio = sys_uio(buf, 50, 20, UIO_READ, &iov);
		KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
		KT_EXPECT_EQ(uio.uio_resid, 0);
		bool same = true;
		for (int i = 0; i < 50; i++)
			same = same && buf[i] == (uint8_t)((20 + i) * 7);
		KT_EXPECT(same);
		fsenv_down(&e);
	}
	srv = script();
}

// The file system's own commands against their layouts, byte by byte,
// and what the share model holds after each: open (its handle and the
// access granted), close with and without a time (in the server's zone),
// create (its time words carried by the close that follows), delete,
// rename into a directory, the directory commands; the answers one word
// off refused, and the server's refusals as errors.
KTEST(smbfs_server, file_commands_are_their_layouts_byte_by_byte)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	memset(&fsm, 0, sizeof(fsm));
	fsm.on = true;
	e.vcp->vc_sopt.sv_tz = -60;
	fs_node *f = fs_add("f", false);
	f->size = 1234;
	const uint16_t ffid = (uint16_t)(0x100 + (f - fsm.nodes));
	static struct layout l;

	KT_EXPECT_EQ(smbfs_smb_open(&e.file, 2, &cred0), 0);
	KT_EXPECT_EQ(e.file.n_fid, ffid);
	KT_EXPECT_EQ(e.file.n_rwstate, 2);
	KT_EXPECT_EQ(fsm.last_open_mode, 2);
	const sent_msg *m = last_of(SMB_COM_OPEN);
	lay_hdr(&l, 0x02, 0x0001, 7, 100, mid_of(m));
	lay16(&l, 2);
	lay16(&l, 0x06);		// system and hidden files too
	lay_bytes(&l);
	lay8(&l, 0x04);
	laystr(&l, "\\f");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(m, &l), -1);

	struct timespec mt;
	memset(&mt, 0, sizeof(mt));
	mt.tv_sec = 1168848000;
	static const struct {
		bool given;
		time_t sec;
		uint32_t sent;
	} closes[] = {{true, 1168848000, 1168848000 + 3600}, {true, 0, 0}, {false, 0, 0}};
	for (const auto &c : closes) {
		mt.tv_sec = c.sec;
		f->opens = 1;
		KT_EXPECT_EQ(smbfs_smb_close(e.ssp, ffid, c.given ? &mt : nullptr, &cred0), 0);
		KT_EXPECT_EQ(f->opens, 0);
		m = last_of(SMB_COM_CLOSE);
		lay_hdr(&l, 0x04, 0x0001, 7, 100, mid_of(m));
		lay16(&l, ffid);
		lay32(&l, c.sent);
		lay_bytes(&l);
		lay_end(&l);
		KT_EXPECT_EQ(lay_diff(m, &l), -1);
	}
	KT_EXPECT_EQ(smbfs_smb_close(e.ssp, ffid, nullptr, &cred0), EBADF);

	// Create: archive, the time now in the server's zone, then a close
	// with that time.
	struct timespec wall;
	memset(&wall, 0, sizeof(wall));
	wall.tv_sec = 1700000000;
	tc_setclock(&wall);
	int before = nsent;
	KT_EXPECT_EQ(smbfs_smb_create(&e.root, "g", 1, &cred0), 0);
	KT_ASSERT_EQ(nsent - before, 2);
	const sent_msg *cr = &sent[before % 16], *cl = &sent[(before + 1) % 16];
	fs_node *g = fs_find("g");
	KT_ASSERT(g != nullptr);
	KT_EXPECT_EQ(g->opens, 0);
	const uint32_t tm = le16dec(cr->buf + 35) | (uint32_t)le16dec(cr->buf + 37) << 16;
	KT_EXPECT((int64_t)tm - (int64_t)time_second - 3600 >= -2 &&
	    (int64_t)tm - (int64_t)time_second - 3600 <= 0);
	lay_hdr(&l, 0x0f, 0x0001, 7, 100, mid_of(cr));
	lay16(&l, 0x20);
	lay16(&l, (uint16_t)tm);
	lay16(&l, (uint16_t)(tm >> 16));
	lay_bytes(&l);
	lay8(&l, 0x04);
	laystr(&l, "\\g");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(cr, &l), -1);
	lay_hdr(&l, 0x04, 0x0001, 7, 100, mid_of(cl));
	lay16(&l, (uint16_t)(0x100 + (g - fsm.nodes)));
	lay32(&l, tm);
	lay_bytes(&l);
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(cl, &l), -1);

	// A directory, a rename into it, the refusals on the way.
	KT_EXPECT_EQ(smbfs_smb_mkdir(&e.root, "d", 1, &cred0), 0);
	m = last_of(SMB_COM_CREATE_DIRECTORY);
	lay_hdr(&l, 0x00, 0x0001, 7, 100, mid_of(m));
	lay_bytes(&l);
	lay8(&l, 0x04);
	laystr(&l, "\\d");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(m, &l), -1);
	KT_EXPECT_EQ(smbfs_smb_mkdir(&e.root, "d", 1, &cred0), EEXIST);
	struct smbnode dn, gn, hn;
	struct vnode dv;
	memset(&dn, 0, sizeof(dn));
	memset(&dv, 0, sizeof(dv));
	dn.n_mount = &e.sm;
	dn.n_name = const_cast<char *>("d");
	dn.n_nmlen = 1;
	dn.n_parent = &e.vroot;
	dv.v_data = &dn;
	gn = dn;
	gn.n_name = const_cast<char *>("g");
	KT_EXPECT_EQ(smbfs_smb_create(&dn, "x", 1, &cred0), 0);
	KT_EXPECT_EQ(smbfs_smb_rename(&gn, &dn, "x", 1, &cred0), EEXIST);
	KT_EXPECT_EQ(smbfs_smb_rename(&gn, &dn, "hh", 2, &cred0), 0);
	m = last_of(SMB_COM_RENAME);
	lay_hdr(&l, 0x07, 0x0001, 7, 100, mid_of(m));
	lay16(&l, 0x06);
	lay_bytes(&l);
	lay8(&l, 0x04);
	laystr(&l, "\\g");
	lay8(&l, 0x04);
	laystr(&l, "\\d\\hh");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(m, &l), -1);
	KT_EXPECT(fs_find("g") == nullptr);
	KT_EXPECT(fs_find("d\\hh") != nullptr);
	KT_EXPECT_EQ(smbfs_smb_rename(&gn, &dn, "y", 1, &cred0), ENOENT);
	KT_EXPECT_EQ(smbfs_smb_rmdir(&dn, &cred0), ENOTEMPTY);
	hn = dn;
	hn.n_name = const_cast<char *>("hh");
	hn.n_nmlen = 2;
	hn.n_parent = &dv;
	KT_EXPECT_EQ(smbfs_smb_delete(&hn, &cred0), 0);
	m = last_of(SMB_COM_DELETE);
	lay_hdr(&l, 0x06, 0x0001, 7, 100, mid_of(m));
	lay16(&l, 0x06);
	lay_bytes(&l);
	lay8(&l, 0x04);
	laystr(&l, "\\d\\hh");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(m, &l), -1);
	KT_EXPECT_EQ(smbfs_smb_delete(&hn, &cred0), ENOENT);
	hn.n_name = const_cast<char *>("x");
	hn.n_nmlen = 1;
	KT_EXPECT_EQ(smbfs_smb_delete(&hn, &cred0), 0);
	KT_EXPECT_EQ(smbfs_smb_rmdir(&dn, &cred0), 0);
	m = last_of(SMB_COM_DELETE_DIRECTORY);
	lay_hdr(&l, 0x01, 0x0001, 7, 100, mid_of(m));
	lay_bytes(&l);
	lay8(&l, 0x04);
	laystr(&l, "\\d");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(m, &l), -1);
	KT_EXPECT(fs_find("d") == nullptr);
	// Created below a directory not there.
	KT_EXPECT_EQ(smbfs_smb_create(&dn, "x", 1, &cred0), ENOENT);
	KT_EXPECT_EQ(smbfs_smb_delete(&e.file, &cred0), 0);
	KT_EXPECT_EQ(smbfs_smb_open(&e.file, 0, &cred0), ENOENT);

	// Answers of OPEN and CREATE a word short or long.
	f = fs_add("f", false);
	static const struct {
		uint8_t cmd;
		int words, error;
	} shapes[] = {
		{SMB_COM_OPEN, -1, EBADRPC}, {SMB_COM_OPEN, 1, EBADRPC}, {SMB_COM_OPEN, 0, 0},
		{SMB_COM_CREATE, -1, EBADRPC}, {SMB_COM_CREATE, 1, EBADRPC}, {SMB_COM_CREATE, 0, 0},
	};
	for (const auto &s : shapes) {
		srv.shape_cmd = s.cmd;
		srv.shape_words = s.words;
		before = nsent;
		const int error = s.cmd == SMB_COM_OPEN ? smbfs_smb_open(&e.file, 1, &cred0) :
		    smbfs_smb_create(&e.root, "f", 1, &cred0);
		KT_EXPECT_EQ(error, s.error);
		// Only a created file's handle is closed.
		KT_EXPECT_EQ(nsent - before, s.cmd == SMB_COM_CREATE && s.error == 0 ? 2 : 1);
		f->opens = 0;
	}
	srv.shape_cmd = -1;
	fsm.on = false;
	fsenv_down(&e);
}

// Use counts by value through lookups that find, make or fail: each find
// takes one use of the circuit (and of the share), each put gives it
// back; a share made takes one of its circuit; what a lookup made before
// a refusal is undone, a circuit made for it included.
KTEST(smb_requester, use_counts_through_lookups_that_find_make_or_fail)
{
	boot();
	srv = script();
	const int list0 = smb_vclist.co_usecount;
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr, *found = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_EXPECT_EQ(vcp->obj.co_usecount, 1);
	KT_EXPECT_EQ(smb_vclist.co_usecount, list0 + 1);
	smb_vc_unlock(vcp);
	for (int i = 0; i < 3; i++) {
		struct smb_vcspec look = vcspec("zorvex", "pw", "");
		KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
		KT_ASSERT(found == vcp);
		KT_EXPECT_EQ(vcp->obj.co_usecount, 2);
		KT_EXPECT(vcp->obj.co_locker == curlwp);
		smb_vc_put(found, &cred0);
		KT_EXPECT_EQ(vcp->obj.co_usecount, 1);
		KT_EXPECT(vcp->obj.co_locker == nullptr);
	}
	smb_vc_lock(vcp);
	struct smb_sharespec sh = sharespec("share", SMB_ST_DISK, nullptr);
	struct smb_share *ssp = nullptr;
	KT_ASSERT_EQ(smb_share_create(vcp, &sh, &cred0, &ssp), 0);
	KT_ASSERT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
	KT_EXPECT_EQ(vcp->obj.co_usecount, 2);
	KT_EXPECT_EQ(ssp->obj.co_usecount, 1);
	smb_share_unlock(ssp);
	smb_vc_unlock(vcp);
	for (int i = 0; i < 2; i++) {
		struct smb_vcspec look = vcspec("zorvex", "pw", "");
		struct smb_sharespec want = sharespec("share", SMB_ST_DISK, nullptr);
		KT_EXPECT_EQ(smb_sm_lookup(&look, &want, &cred0, &found), 0);
		KT_ASSERT(found == vcp);
		KT_ASSERT(look.ssp == ssp);
		KT_EXPECT_EQ(vcp->obj.co_usecount, 3);
		KT_EXPECT_EQ(ssp->obj.co_usecount, 2);
		smb_share_put(look.ssp, &cred0);
		smb_vc_put(found, &cred0);
		KT_EXPECT_EQ(vcp->obj.co_usecount, 2);
		KT_EXPECT_EQ(ssp->obj.co_usecount, 1);
	}
	// A share of another name is no match, and without create nothing is
	// made for it.
	struct smb_vcspec look = vcspec("zorvex", "pw", "");
	struct smb_sharespec other = sharespec("other", SMB_ST_DISK, nullptr);
	KT_EXPECT_EQ(smb_sm_lookup(&look, &other, &cred0, &found), 0);
	KT_EXPECT(found == nullptr);
	KT_EXPECT_EQ(vcp->obj.co_usecount, 2);
	// With create: a refused tree connection leaves neither share nor use.
	look = vcspec("zorvex", "pw", "");
	look.flags = SMBV_CREATE;
	srv.tc_class = 2;
	srv.tc_code = 4;
	int before = nsent;
	KT_EXPECT_EQ(smb_sm_lookup(&look, &other, &cred0, &found), EACCES);
	KT_EXPECT(found == nullptr);
	KT_EXPECT_EQ(nsent - before, 2);
	KT_EXPECT_EQ(vcp->obj.co_usecount, 2);
	KT_EXPECT(vcp->obj.co_children == SSTOCP(ssp) && ssp->obj.co_next == nullptr);
	srv.tc_class = 0;
	srv.tc_code = 0;
	// Accepted: the new share connected, one use more of the circuit.
	look = vcspec("zorvex", "pw", "");
	look.flags = SMBV_CREATE;
	KT_EXPECT_EQ(smb_sm_lookup(&look, &other, &cred0, &found), 0);
	KT_ASSERT(found == vcp);
	KT_ASSERT(look.ssp != nullptr && look.ssp != ssp);
	KT_EXPECT_EQ(look.ssp->ss_tid, 7);
	KT_EXPECT_STREQ(look.ssp->ss_name, "other");
	KT_EXPECT_EQ(vcp->obj.co_usecount, 4);
	before = nsent;
	smb_share_put(look.ssp, &cred0);
	KT_EXPECT_EQ(nsent - before, 1);	// its tree disconnected
	smb_vc_put(found, &cred0);
	KT_EXPECT_EQ(vcp->obj.co_usecount, 2);
	// Another user: a circuit of its own, connected; one that cannot
	// connect is not kept. Circuits a lookup makes talk through the
	// scripted transport too.
	const struct smb_tran_desc tcp = smb_tran_nbtcp_desc;
	smb_tran_nbtcp_desc = fake_desc;
	look = vcspec("someone", "pw", "");
	look.flags = SMBV_CREATE;
	KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
	KT_ASSERT(found != nullptr && found != vcp);
	KT_EXPECT_STREQ(found->vc_username, "someone");
	KT_EXPECT_EQ(smb_vclist.co_usecount, list0 + 2);
	KT_EXPECT_EQ(found->vc_number, vcp->vc_number + 1);
	smb_vc_put(found, &cred0);
	KT_EXPECT_EQ(smb_vclist.co_usecount, list0 + 1);
	srv.connect_error = ECONNREFUSED;
	look = vcspec("nobody", "pw", "");
	look.flags = SMBV_CREATE;
	KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), ECONNREFUSED);
	KT_EXPECT(found == nullptr);
	KT_EXPECT_EQ(smb_vclist.co_usecount, list0 + 1);
	KT_EXPECT(smb_vclist.co_children == VCTOCP(vcp) && vcp->obj.co_next == nullptr);
	smb_tran_nbtcp_desc = tcp;
	srv = script();
	// A share-level tree connection without a share password sends the
	// circuit's.
	srv.secmode = 0;
	smb_vc_lock(vcp);
	smb_share_lock(ssp);
	smb_share_put(ssp, &cred0);
	KT_EXPECT_EQ(vcp->obj.co_usecount, 1);
	smb_vc_put(vcp, &cred0);
	KT_EXPECT(smb_vclist.co_children == nullptr);
	KT_EXPECT_EQ(smb_vclist.co_usecount, list0);
	struct smb_vcspec s2 = vcspec("zorvex", "CircuitPw", "");
	KT_ASSERT_EQ(connect_vc(&s2, &vcp), 0);
	struct smb_sharespec nopw = sharespec("share", SMB_ST_DISK, "");
	KT_ASSERT_EQ(smb_share_create(vcp, &nopw, &cred0, &ssp), 0);
	KT_EXPECT_EQ(smb_smb_treeconnect(ssp, &cred0), 0);
	const sent_msg *t = last_of(SMB_COM_TREE_CONNECT_ANDX);
	KT_ASSERT(t != nullptr);
	KT_EXPECT_EQ(le16dec(t->buf + 33 + 6), 10);
	KT_EXPECT_EQ(memcmp(t->buf + 33 + 10, "CircuitPw\0\\\\SERVER\\share\0A:\0", 28), 0);
	smb_share_put(ssp, &cred0);
	smb_vc_put(vcp, &cred0);
	srv = script();
}

namespace {

// kevent(2) on the test's kqueue: the changes, then at most nout events,
// waiting at most wait seconds of the machine's clock.
long
u_kev(int kq, const struct kevent *ch, int nch, struct kevent *out, int nout, int wait = 0)
{
	uint8_t *u = (uint8_t *)ukva(UBUF + 0x400);
	if (nch > 0)
		memcpy(u, ch, sizeof(*ch) * (size_t)nch);
	struct timespec ts;
	memset(&ts, 0, sizeof(ts));
	ts.tv_sec = wait;
	memcpy(u + 0x800, &ts, sizeof(ts));
	const long r = usys(sys___kevent50, sys___kevent50_args{kq, (uint32_t)UBUF + 0x400,
	    (uint32_t)nch, (uint32_t)UBUF + 0x600, (uint32_t)nout, (uint32_t)UBUF + 0xc00});
	if (r > 0)
		memcpy(out, u + 0x200, sizeof(*out) * (size_t)r);
	return r;
}

struct kevent
kev_add(long fd, int filter, uint32_t fflags)
{
	struct kevent k;
	memset(&k, 0, sizeof(k));
	k.ident = (uint32_t)fd;
	k.filter = filter;
	k.flags = EV_ADD | EV_CLEAR;
	k.fflags = fflags;
	return k;
}

// The one event expected: its filter, notes and data.
void
expect_one(int kq, int filter, uint32_t fflags, int64_t data, int wait = 0)
{
	struct kevent ev[4];
	const long n = u_kev(kq, nullptr, 0, ev, 4, wait);
	if (n != 1) {
		printf("wanted filter %d notes 0x%x; %ld events:", filter, fflags, n);
		for (long i = 0; i < n; i++)
			printf(" (%d 0x%x %lld)", ev[i].filter, ev[i].fflags, (long long)ev[i].data);
		printf("\n");
	}
	KT_EXPECT_EQ(n, 1L);
	if (n != 1)
		return;
	KT_EXPECT_EQ(ev[0].filter, filter);
	KT_EXPECT_EQ(ev[0].fflags, fflags);
	if (filter == EVFILT_READ)
		KT_EXPECT_EQ(ev[0].data, data);
}

} // namespace

// kqueue on the mount: the read filter's bytes past the offset (a
// directory's one entry once written), the vnode filter's notes of each
// change made through the mount, and a file grown by another client
// noticed by the watcher once the attributes expire; other filters are
// refused.
KTEST(smbfs_vnops, kqueue_notes_of_own_changes_and_of_the_servers)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	static char data[3000];
	for (int i = 0; i < 3000; i++)
		data[i] = (char)i;
	KT_ASSERT_EQ(u_create("/mnt/f", data, sizeof(data)), 3000L);
	const long fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDWR, 0});
	KT_ASSERT(fd >= 0);
	const long dfd = usys(sys_open, sys_open_args{ustr("/mnt"), O_RDONLY, 0});
	KT_ASSERT(dfd >= 0);
	const long kq = usys(sys_kqueue1, sys_kqueue1_args{0});
	KT_ASSERT(kq >= 0);
	const uint32_t all = NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_LINK | NOTE_DELETE |
	    NOTE_RENAME;
	struct kevent ch[2], ev[4];
	ch[0] = kev_add(fd, EVFILT_READ, 0);
	ch[0].flags = EV_ADD;
	ch[1] = kev_add(fd, EVFILT_VNODE, all);
	KT_ASSERT_EQ(u_kev((int)kq, ch, 2, ev, 4), 1L);
	KT_EXPECT_EQ(ev[0].filter, EVFILT_READ);
	KT_EXPECT_EQ(ev[0].data, 3000);
	KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 2999, 0, 0}), 2999L);
	expect_one((int)kq, EVFILT_READ, 0, 1);
	KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 3000, 0, 0}), 3000L);
	KT_EXPECT_EQ(u_kev((int)kq, nullptr, 0, ev, 4), 0L);
	ch[0].flags = EV_DELETE;
	KT_EXPECT_EQ(u_kev((int)kq, ch, 1, ev, 4), 0L);
	// Written past the end, truncated shorter, longer, given times.
	KT_EXPECT_EQ(u_write((int)fd, "0123456789", 10), 10L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE | NOTE_EXTEND, 0);
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 100}), 0L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE, 0);
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)fd, 0, 200}), 0L);
	struct kevent two[4];
	KT_ASSERT_EQ(u_kev((int)kq, nullptr, 0, two, 4), 1L);
	KT_EXPECT_EQ(two[0].fflags, (uint32_t)(NOTE_WRITE | NOTE_EXTEND));
	KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr("/mnt/f"), 0}), 0L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_ATTRIB, 0);
	// A filter that asks for attribute changes only sees no write.
	{
		const long afd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDWR, 0});
		KT_ASSERT(afd >= 0);
		const long akq = usys(sys_kqueue1, sys_kqueue1_args{0});
		struct kevent ach[1], aev[2];
		ach[0] = kev_add(afd, EVFILT_VNODE, NOTE_ATTRIB);
		KT_ASSERT_EQ(u_kev((int)akq, ach, 1, aev, 2), 0L);
		KT_EXPECT_EQ(usys(sys_pwrite, sys_pwrite_args{(int)afd, (uint32_t)U_DATA, 1, 0, 0, 0}),
		    1L);
		KT_EXPECT_EQ(u_kev((int)akq, nullptr, 0, aev, 2), 0L);
		(void)usys(sys_close, sys_close_args{(int)akq});
		(void)usys(sys_close, sys_close_args{(int)afd});
		expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE, 0);
	}
	// Another client makes the file longer: the watcher, woken by the
	// next filter's arrival, finds the attributes expired and the size
	// grown. (Nothing ticks the clock here: the wait ends by the event.)
	fs_node *f = fs_find("f");
	KT_ASSERT(f != nullptr);
	f->size = 5000;
	KT_EXPECT_EQ(u_kev((int)kq, nullptr, 0, ev, 4), 0L);
	time_uptime = time_uptime + SMBFS_ATTRTIMO + 1;
	ch[0] = kev_add(dfd, EVFILT_VNODE, all);
	KT_ASSERT_EQ(u_kev((int)kq, ch, 1, ev, 0), 0L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE | NOTE_EXTEND, 0, 10);
	KT_EXPECT_EQ(u_kev((int)kq, nullptr, 0, ev, 4), 0L);

	// The directory: its entries' changes.
	KT_ASSERT_EQ(u_create("/mnt/g", "x", 1), 1L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE, 0);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), 0L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE | NOTE_LINK, 0);
	KT_ASSERT_EQ(usys(sys_rename, sys_rename_args{ustr("/mnt/g"), ustr("/mnt/d/g")}), 0L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE, 0);
	KT_ASSERT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/mnt/d/g")}), 0L);
	KT_EXPECT_EQ(u_kev((int)kq, nullptr, 0, ev, 4), 0L);
	KT_ASSERT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/mnt/d")}), 0L);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE | NOTE_LINK, 0);
	// Its read filter: one entry's size once written.
	ch[0] = kev_add(dfd, EVFILT_READ, 0);
	ch[0].flags = EV_ADD;
	KT_ASSERT_EQ(u_kev((int)kq, ch, 1, ev, 4), 0L);
	KT_ASSERT_EQ(u_create("/mnt/h", "x", 1), 1L);
	KT_ASSERT_EQ(u_kev((int)kq, nullptr, 0, ev, 4), 2L);
	for (int i = 0; i < 2; i++) {
		if (ev[i].filter == EVFILT_READ)
			KT_EXPECT_EQ(ev[i].data, 528);
		else
			KT_EXPECT_EQ(ev[i].fflags, (uint32_t)NOTE_WRITE);
	}
	ch[0] = kev_add(fd, EVFILT_WRITE, 0);
	ch[0].flags = EV_ADD;
	KT_EXPECT_EQ(u_kev((int)kq, ch, 1, ev, 0), -(long)EINVAL);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)kq}), 0L);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)dfd}), 0L);
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)fd}), 0L);
	smbfs_env_down(&m);
}

// A send the transport calls fatal kills the circuit: the request's next
// try connects it again (negotiation, session setup, then its tree) and
// goes out once more; a circuit that cannot connect again fails the
// request with that error. Sends that fail otherwise are tried again in
// place, up to six times, without a new connection.
KTEST(smb_requester, a_lost_circuit_is_connected_again_for_the_next_try)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	smb_vc_unlock(e.vcp);
	smb_share_unlock(e.ssp);
	static uint8_t buf[64];
	srv.file_size = 1000;
	const int genid = e.vcp->vc_genid;
	srv.send_fail = 1;
	int before = nsent;
	struct iovec iov;
	struct uio uio = sys_uio(buf, 10, 30, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(buf[0], (uint8_t)(30 * 7));
	static const uint8_t again[] = {SMB_COM_READ_ANDX, SMB_COM_NEGOTIATE,
	    SMB_COM_SESSION_SETUP_ANDX, SMB_COM_TREE_CONNECT_ANDX, SMB_COM_READ_ANDX};
	KT_EXPECT_EQ(nsent - before, 5);
	for (int i = 0; i < 5 && i < nsent - before; i++)
		KT_EXPECT_EQ(sent[(before + i) % 16].buf[4], again[i]);
	KT_EXPECT_EQ(e.vcp->vc_genid, genid + 1);
	KT_EXPECT_EQ(e.ssp->ss_vcgenid, e.vcp->vc_genid);
	KT_EXPECT(smb_share_valid(e.ssp));
	KT_EXPECT_EQ(e.vcp->vc_iod->iod_state, SMBIOD_ST_VCACTIVE);
	// Sends that fail without killing the circuit: five more tries are
	// taken in place.
	srv.send_fail = 5;
	srv.send_error = ENOBUFS;
	before = nsent;
	uio = sys_uio(buf, 10, 40, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(nsent - before, 6);
	for (int i = 0; i < nsent - before; i++)
		KT_EXPECT_EQ(sent[(before + i) % 16].buf[4], SMB_COM_READ_ANDX);
	KT_EXPECT_EQ(e.vcp->vc_genid, genid + 1);
	KT_EXPECT_EQ(buf[0], (uint8_t)(40 * 7));
	// The tree lost on a live circuit: connected again first, and a
	// refused connection fails the request before it is sent.
	for (int refused = 1; refused >= 0; refused--) {
		e.ssp->ss_tid = 0xffff;
		srv.tc_class = refused ? 2 : 0;
		srv.tc_code = refused ? 4 : 0;
		before = nsent;
		uio = sys_uio(buf, 10, 50, UIO_READ, &iov);
		KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), refused ? EACCES : 0);
		// A refusal is tried twice.
		KT_ASSERT_EQ(nsent - before, 2);
		KT_EXPECT_EQ(sent[before % 16].buf[4], SMB_COM_TREE_CONNECT_ANDX);
		KT_EXPECT_EQ(sent[(before + 1) % 16].buf[4],
		    refused ? SMB_COM_TREE_CONNECT_ANDX : SMB_COM_READ_ANDX);
		KT_EXPECT_EQ(smb_share_valid(e.ssp) != 0, !refused);
		KT_EXPECT_EQ(e.vcp->vc_genid, genid + 1);
	}
	KT_EXPECT_EQ(buf[0], (uint8_t)(50 * 7));
	srv.tc_class = 0;
	srv.tc_code = 0;
	// A request lost with its circuit is tried three times, each on a
	// circuit connected again.
	srv.send_fail_cmd = SMB_COM_READ_ANDX;
	srv.send_error = ENOTCONN;
	for (int lost = 2; lost <= 3; lost++) {
		srv.send_fail = lost;
		const int gen = e.vcp->vc_genid;
		int reads = 0;
		before = nsent;
		uio = sys_uio(buf, 10, 60, UIO_READ, &iov);
		const int error = smb_read(e.ssp, 0x4001, &uio, &cred0);
		for (int i = before; i < nsent; i++)
			reads += sent[i % 16].buf[4] == SMB_COM_READ_ANDX;
		KT_EXPECT_EQ(reads, 3);
		KT_EXPECT_EQ(error, lost == 2 ? 0 : ENOTCONN);
		// Connected again after the first two losses only.
		KT_EXPECT_EQ(e.vcp->vc_genid - gen, 2);
		srv.send_fail = 0;
	}
	srv.send_fail_cmd = -1;
	// The next request finds it dead and connects it again.
	before = nsent;
	uio = sys_uio(buf, 10, 60, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(buf[0], (uint8_t)(60 * 7));
	KT_EXPECT_EQ(sent[before % 16].buf[4], SMB_COM_NEGOTIATE);
	KT_EXPECT_EQ(e.vcp->vc_iod->iod_state, SMBIOD_ST_VCACTIVE);
	// Lost again, and the server now refuses the connection.
	srv.send_fail = 1;
	srv.send_error = ENOTCONN;
	srv.connect_error = ECONNREFUSED;
	before = nsent;
	uio = sys_uio(buf, 10, 30, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), ECONNREFUSED);
	KT_EXPECT_EQ(nsent - before, 1);
	KT_EXPECT_EQ(e.vcp->vc_iod->iod_state, SMBIOD_ST_DEAD);
	srv.connect_error = 0;
	smb_vc_lock(e.vcp);
	smb_share_lock(e.ssp);
	fsenv_down(&e);
}

// A transaction's primary message against its layout, with and without a
// name (TRANSACTION with its name, TRANSACTION2 with none): counts,
// maxima, the blocks' offsets rounded up to 4, the padding before them;
// answers of nine words are none, data out of order are refused.
KTEST(smb_requester, transaction_messages_are_their_layouts_and_answers_are_checked)
{
	ktest_console_to_host();
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	static const struct {
		const char *name;
		int params, data;
		int poff, doff;
	} cases[] = {
		{nullptr, 4, 6, 68, 72},
		{"\\PIPE\\LANMAN", 6, 0, 80, 0},
		{nullptr, 0, 5, 0, 68},
		{"\\X", 3, 2, 68, 72},
	};
	for (const auto &c : cases) {
		struct smb_t2rq *t2p;
		KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 3, &cred0, &t2p), 0);
		t2p->t_name = c.name;
		t2p->t2_maxpcount = 10;
		t2p->t2_maxdcount = 4000;
		t2p->t2_maxscount = 2;
		uint8_t p[8], d[8];
		for (int i = 0; i < 8; i++) {
			p[i] = (uint8_t)(0x10 + i);
			d[i] = (uint8_t)(0x80 + i);
		}
		if (c.params) {
			mb_init(&t2p->t2_tparam);
			mb_put_mem(&t2p->t2_tparam, (const char *)p, (size_t)c.params, MB_COPY_SYSTEM);
		}
		if (c.data) {
			mb_init(&t2p->t2_tdata);
			mb_put_mem(&t2p->t2_tdata, (const char *)d, (size_t)c.data, MB_COPY_SYSTEM);
		}
		const int before = nsent;
		KT_EXPECT_EQ(smb_t2_request(t2p), 0);
		KT_ASSERT_EQ(nsent - before, 1);
		const sent_msg *m = &sent[before % 16];
		static struct layout l;
		lay_hdr(&l, c.name != nullptr ? 0x25 : 0x32, 0x0001, 7, 100, mid_of(m));
		lay16(&l, (uint16_t)c.params);
		lay16(&l, (uint16_t)c.data);
		lay16(&l, 10);
		lay16(&l, 4000);
		lay8(&l, 2);
		lay8(&l, 0);
		lay16(&l, 0);		// flags
		lay32(&l, 0);		// timeout
		lay16(&l, 0);
		lay16(&l, (uint16_t)c.params);
		lay16(&l, (uint16_t)c.poff);
		lay16(&l, (uint16_t)c.data);
		lay16(&l, (uint16_t)c.doff);
		lay8(&l, 1);		// setup words
		lay8(&l, 0);
		lay16(&l, 3);
		lay_bytes(&l);
		if (c.name != nullptr)
			laymem(&l, c.name, (int)strlen(c.name));
		lay8(&l, 0);
		if (c.params) {
			while (l.len < c.poff)
				lay8(&l, 0);
			laymem(&l, p, c.params);
		}
		if (c.data) {
			while (l.len < c.doff)
				lay8(&l, 0);
			laymem(&l, d, c.data);
		}
		lay_end(&l);
		KT_EXPECT_EQ(lay_diff(m, &l), -1);
		smb_t2_done(t2p);
	}
	// Answers of 9, 10 and 11 words; data not where the first left off.
	static const struct {
		int words;
		bool data_misorder;
		int error;
	} answers[] = {{-1, false, ENOENT}, {0, false, 0}, {1, false, 0}, {0, true, EINVAL}};
	for (const auto &a : answers) {
		struct smb_t2rq *t2p;
		KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 3, &cred0, &t2p), 0);
		t2p->t2_maxpcount = 10;
		t2p->t2_maxdcount = 4000;
		srv.shape_cmd = SMB_COM_TRANSACTION2;
		srv.shape_words = a.words;
		srv.t2_data_misorder = a.data_misorder;
		KT_EXPECT_EQ(smb_t2_request(t2p), a.error);
		// (A word more moves the blocks from where the answer's offsets
		// say; only the count is checked there.)
		if (a.error == 0 && a.words == 0) {
			uint8_t got[3000];
			KT_EXPECT_EQ(md_get_mem(&t2p->t2_rdata, (char *)got, 3000, MB_COPY_SYSTEM), 0);
			bool same = true;
			for (int i = 0; i < 3000; i++)
				same = same && got[i] == (uint8_t)(i * 3);
			KT_EXPECT(same);
		}
		smb_t2_done(t2p);
	}
	srv.shape_cmd = -1;
	srv.t2_data_misorder = false;
	fsenv_down(&e);
}

// The mount's arguments: a record one byte short, another version either
// side, a descriptor that is no device refused; the modes masked to their
// permission bits and typed; the arguments read back as kept; an update
// refused; the module's commands.
KTEST(smbfs_vnops, mount_arguments_at_their_limits_and_read_back)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	(void)usys(sys_mkdir, sys_mkdir_args{ustr("/m2"), 0755});
	const int sh_uses = m.e.ssp->obj.co_usecount;
	struct smbfs_args base;
	memset(&base, 0, sizeof(base));
	base.version = SMBFS_VERSION;
	base.dev_fd = m.fd;
	base.uid = 5;
	base.gid = 6;
	base.file_mode = 0104755;
	base.dir_mode = 040700;
	base.caseopt = 3;
	static const struct {
		int len, version, fd, error;
	} cases[] = {
		{(int)sizeof(struct smbfs_args) - 1, 0, 0, -EINVAL},
		{(int)sizeof(struct smbfs_args), 1, 0, -EINVAL},
		{(int)sizeof(struct smbfs_args), -1, 0, -EINVAL},
		{(int)sizeof(struct smbfs_args), 0, 57, -EBADF},
		{(int)sizeof(struct smbfs_args), 0, 0, 0},
	};
	for (const auto &c : cases) {
		struct smbfs_args a = base;
		a.version += c.version;
		if (c.fd != 0)
			a.dev_fd = c.fd;
		memcpy(ukva(U_ARGS), &a, sizeof(a));
		KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("smbfs"), ustr("/m2"), 0,
		    (uint32_t)U_ARGS, (uint32_t)c.len}), (long)c.error);
	}
	KT_EXPECT_EQ(m.e.ssp->obj.co_usecount, sh_uses + 1);
	struct stat st;
	KT_ASSERT_EQ(u_stat("/m2", &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFDIR | 0700));
	KT_EXPECT_EQ(st.st_uid, 5u);
	KT_EXPECT_EQ(st.st_gid, 6u);
	KT_ASSERT_EQ(u_create("/m2/f", "ab", 2), 2L);
	KT_ASSERT_EQ(u_stat("/m2/f", &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0755));
	// Read back: the modes as kept.
	memset(ukva(U_ARGS), 0, sizeof(struct smbfs_args));
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("smbfs"), ustr("/m2"),
	    MNT_GETARGS, (uint32_t)U_ARGS, sizeof(struct smbfs_args)}), 32L);
	struct smbfs_args back;
	memcpy(&back, ukva(U_ARGS), sizeof(back));
	KT_EXPECT_EQ(back.version, SMBFS_VERSION);
	KT_EXPECT_EQ(back.dev_fd, m.fd);
	KT_EXPECT_EQ(back.uid, 5u);
	KT_EXPECT_EQ(back.gid, 6u);
	KT_EXPECT_EQ(back.file_mode, (uint32_t)(S_IFREG | 0755));
	KT_EXPECT_EQ(back.dir_mode, (uint32_t)(S_IFDIR | 0700));
	KT_EXPECT_EQ(back.caseopt, 3);
	memcpy(ukva(U_ARGS), &base, sizeof(base));
	KT_EXPECT_EQ(usys(sys___mount50, sys___mount50_args{ustr("smbfs"), ustr("/m2"),
	    MNT_UPDATE, (uint32_t)U_ARGS, sizeof(base)}), -(long)EOPNOTSUPP);
	static struct statvfs32 sv;
	srv.fs_len = 18;
	KT_ASSERT_EQ(usys(sys_statvfs1, sys_statvfs1_args{ustr("/m2"), (uint32_t)U_DATA, 1}), 0L);
	srv.fs_len = 0;
	memcpy(&sv, ukva(U_DATA), sizeof(sv));
	KT_EXPECT_EQ(sv.f_iosize, 8u * 512);	// the share's allocation unit
	KT_EXPECT_EQ(sv.f_owner, 5u);
	// The server's refusal of the space query comes back.
	srv.t2_error = 5;
	KT_EXPECT_EQ(usys(sys_statvfs1, sys_statvfs1_args{ustr("/m2"), (uint32_t)U_DATA, 1}),
	    -(long)EACCES);
	srv.t2_error = 0;
	// Its root open: no unmount without force.
	const long rfd = usys(sys_open, sys_open_args{ustr("/m2"), O_RDONLY, 0});
	KT_ASSERT(rfd >= 0);
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/m2"), 0}), -(long)EBUSY);
	(void)usys(sys_close, sys_close_args{(int)rfd});
	KT_EXPECT_EQ(usys(sys_unmount, sys_unmount_args{ustr("/m2"), 0}), 0L);
	KT_EXPECT_EQ(m.e.ssp->obj.co_usecount, sh_uses);
	// The module: unknown commands, and no detaching while mounted.
	KT_EXPECT_EQ(smbfs_modcmd(2, nullptr), ENOTTY);
	KT_EXPECT_EQ(smbfs_modcmd(1, nullptr), EBUSY);
	KT_EXPECT_EQ(smbfs_modcmd(0, nullptr), EEXIST);
	smbfs_env_down(&m);
	// Unmounted: detached, attached again, and a mount of a core-dialect
	// server names at most 12 bytes.
	KT_EXPECT_EQ(smbfs_modcmd(1, nullptr), 0);
	KT_EXPECT_EQ(smbfs_modcmd(0, nullptr), 0);
	srv = script();
	srv.dindex = 0;
	KT_ASSERT(smbfs_env_up(&m));
	KT_ASSERT_EQ(usys(sys_statvfs1, sys_statvfs1_args{ustr("/mnt"), (uint32_t)U_DATA, 1}), 0L);
	memcpy(&sv, ukva(U_DATA), sizeof(sv));
	KT_EXPECT_EQ(sv.f_namemax, 12u);
	smbfs_env_down(&m);
	srv = script();
}

// A name the server replaced by an entry of the other kind, once the
// attributes expire, is a new vnode of that kind; one the server removed
// is gone; the cached answers hold until then.
KTEST(smbfs_vnops, a_name_replaced_on_the_server_by_another_kind_gets_a_new_vnode)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	KT_ASSERT_EQ(u_create("/mnt/x", "abc", 3), 3L);
	fs_node *x = fs_find("x");
	KT_ASSERT(x != nullptr);
	struct stat st;
	KT_ASSERT_EQ(u_stat("/mnt/x", &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0644));
	const time_t saved = time_uptime;
	static const struct {
		bool dir;
		mode_t mode;
		off_t size;
	} kinds[] = {{true, S_IFDIR | 0755, 16384}, {false, S_IFREG | 0644, 7},
	    {true, S_IFDIR | 0755, 16384}};
	for (const auto &k : kinds) {
		x->dir = k.dir;
		x->size = 7;
		// Within the attributes' lifetime the old answer stands.
		KT_ASSERT_EQ(u_stat("/mnt/x", &st), 0);
		KT_EXPECT(st.st_mode != k.mode);
		time_uptime = time_uptime + 6;
		KT_ASSERT_EQ(u_stat("/mnt/x", &st), 0);
		KT_EXPECT_EQ(st.st_mode, k.mode);
		KT_EXPECT_EQ(st.st_size, k.size);
	}
	x->used = false;
	KT_EXPECT_EQ(u_stat("/mnt/x", &st), 0);
	time_uptime = time_uptime + 6;
	KT_EXPECT_EQ(u_stat("/mnt/x", &st), -(long)ENOENT);
	time_uptime = saved;
	smbfs_env_down(&m);
}

// NT CREATE ANDX of a directory against its layout (list access, shared
// for reading and writing, open only what is there, a directory, the
// name's length in the words), and its answer's handle from 26 words on.
KTEST(smbfs_server, a_directory_opened_by_nt_create_is_its_layout)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	srv.ntcreate = true;
	struct smbnode dn;
	memset(&dn, 0, sizeof(dn));
	dn.n_mount = &e.sm;
	dn.n_name = const_cast<char *>("dir");
	dn.n_nmlen = 3;
	dn.n_parent = &e.vroot;
	KT_EXPECT_EQ(smbfs_smb_ntcreatex(&dn, &cred0), 0);
	KT_EXPECT_EQ(dn.n_fid, 0x77);
	const sent_msg *m = last_of(SMB_COM_NT_CREATE_ANDX);
	static struct layout l;
	lay_hdr(&l, 0xa2, 0x0001, 7, 100, mid_of(m));
	lay8(&l, 0xff);
	lay8(&l, 0);
	lay16(&l, 0);
	lay8(&l, 0);
	lay16(&l, 5);			// "\dir" and its zero
	lay32(&l, 0x10);
	lay32(&l, 0);
	lay32(&l, 1);
	lay32(&l, 0);
	lay32(&l, 0);
	lay32(&l, 0);
	lay32(&l, 3);
	lay32(&l, 1);
	lay32(&l, 1);
	lay32(&l, 0);
	lay8(&l, 0);
	lay_bytes(&l);
	laystr(&l, "\\dir");
	lay_end(&l);
	KT_EXPECT_EQ(lay_diff(m, &l), -1);
	static const struct {
		int words, error;
	} answers[] = {{-9, EBADRPC}, {-8, 0}, {0, 0}};
	for (const auto &a : answers) {
		dn.n_fid = 0;
		srv.shape_cmd = SMB_COM_NT_CREATE_ANDX;
		srv.shape_words = a.words;
		KT_EXPECT_EQ(smbfs_smb_ntcreatex(&dn, &cred0), a.error);
		KT_EXPECT_EQ(dn.n_fid, a.error == 0 ? 0x77 : 0);
	}
	srv.ntcreate = false;
	KT_EXPECT_EQ(smbfs_smb_ntcreatex(&dn, &cred0), EINVAL);
	fsenv_down(&e);
}

// What pathconf answers by value; directory entries read one at a time
// (a buffer one byte short of an entry refused), with their numbers and
// types; writes in append mode at the end of the file.
KTEST(smbfs_vnops, pathconf_entries_one_at_a_time_and_appends)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	static const struct {
		int name;
		long value;
	} confs[] = {{1, 0}, {4, 255}, {5, 800}, {6, 512}, {10, 1}, {2, -EINVAL}, {3, -EINVAL}};
	for (const auto &c : confs) {
		const long r = usys(sys_pathconf, sys_pathconf_args{ustr("/mnt"), c.name});
		printf("pathconf %d: %ld\n", c.name, r);
		KT_EXPECT_EQ(r, c.value);
	}
	KT_ASSERT_EQ(u_create("/mnt/a", "abc", 3), 3L);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/b"), 0755}), 0L);
	struct stat sa, sb;
	KT_ASSERT_EQ(u_stat("/mnt/a", &sa), 0);
	KT_ASSERT_EQ(u_stat("/mnt/b", &sb), 0);
	static const struct {
		const char *dir;
		const char *names[4];
		uint64_t inos[4];
		uint8_t types[4];
	} lists[] = {
		{"/mnt", {".", "..", "a", "b"}, {2, 2, sa.st_ino, sb.st_ino},
		    {DT_DIR, DT_DIR, DT_REG, DT_DIR}},
		{"/mnt/b", {".", "..", nullptr, nullptr}, {sb.st_ino, 2, 0, 0}, {DT_DIR, DT_DIR, 0, 0}},
	};
	for (const auto &l : lists) {
		const long fd = usys(sys_open, sys_open_args{ustr(l.dir), O_RDONLY, 0});
		KT_ASSERT(fd >= 0);
		KT_EXPECT_EQ(usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)U_DATA,
		    527}), -(long)EINVAL);
		for (int i = 0; i < 5; i++) {
			const long n = usys(sys___getdents30, sys___getdents30_args{(int)fd,
			    (uint32_t)U_DATA, 528 + 527});
			if (i == 4 || l.names[i] == nullptr) {
				KT_EXPECT_EQ(n, 0L);
				break;
			}
			KT_ASSERT_EQ(n, 528L);
			const struct dirent *d = (const struct dirent *)ukva(U_DATA);
			KT_EXPECT_STREQ(d->d_name, l.names[i]);
			KT_EXPECT_EQ(d->d_namlen, strlen(l.names[i]));
			KT_EXPECT_EQ(d->d_reclen, 528);
			KT_EXPECT_EQ(d->d_fileno, l.inos[i]);
			KT_EXPECT_EQ(d->d_type, l.types[i]);
		}
		(void)usys(sys_close, sys_close_args{(int)fd});
	}
	// Appends land at the end whatever the offset.
	const long fd = usys(sys_open, sys_open_args{ustr("/mnt/a"), O_WRONLY | O_APPEND, 0});
	KT_ASSERT(fd >= 0);
	KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, 1, 0, 0}), 1L);
	KT_EXPECT_EQ(u_write((int)fd, "xyz", 3), 3L);
	KT_EXPECT_EQ(u_write((int)fd, "", 0), 0L);
	KT_EXPECT_EQ(u_write((int)fd, "!", 1), 1L);
	(void)usys(sys_close, sys_close_args{(int)fd});
	fs_node *a = fs_find("a");
	KT_ASSERT(a != nullptr);
	KT_EXPECT_EQ(a->size, 7u);
	KT_EXPECT_EQ(memcmp(a->data, "abcxyz!", 7), 0);
	smbfs_env_down(&m);
}

// The core READ and WRITE tell the bytes still wanted in 16 bits: at
// most 65,535 however many are left.
KTEST(smb_requester, core_reads_and_writes_say_at_most_65535_bytes_remain)
{
	srv.dindex = 3;
	srv.maxbuf = 20000;
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	static uint8_t buf[70000];
	srv.file_size = 70000;
	static const int sizes[] = {65535, 65536, 70000};
	for (int n : sizes) {
		for (int rw = 0; rw < 2; rw++) {
			struct iovec iov;
			struct uio uio = sys_uio(buf, (size_t)n, 0, rw == 0 ? UIO_READ : UIO_WRITE, &iov);
			const int before = nsent;
			KT_EXPECT_EQ(rw == 0 ? smb_read(e.ssp, 0x4001, &uio, &cred0) :
			    smb_write(e.ssp, 0x4001, &uio, &cred0), 0);
			KT_ASSERT(nsent > before);
			const uint8_t *m = sent[before % 16].buf;
			KT_EXPECT_EQ(m[4], rw == 0 ? SMB_COM_READ : SMB_COM_WRITE);
			KT_EXPECT_EQ(le16dec(m + 35), 20000 - 48);
			KT_EXPECT_EQ(le16dec(m + 41), MIN(n, 0xffff));
			KT_EXPECT_EQ(uio.uio_resid, 0);
		}
	}
	fsenv_down(&e);
}

// Times set through the mount go out in the form the server's dialect
// has: on a closed file SET_PATH_INFORMATION for NT servers, OPEN and a
// CLOSE carrying the time for old ones with small buffers, the standard
// level for LAN Manager 2.0; on an open file SET_FILE_INFORMATION or SET
// INFORMATION2.
KTEST(smbfs_vnops, times_go_out_in_the_form_of_the_servers_dialect)
{
	ktest_console_to_host();
	static const struct {
		int dindex;
		uint32_t maxbuf, caps;
		bool open;
		uint8_t cmd;		// the last command sent for the change
		uint16_t setup;		// its TRANSACTION2 function
		uint16_t level;		// and the information level
	} cases[] = {
		{7, 16644, 0xc018, false, SMB_COM_TRANSACTION2, 6, 1},
		{7, 16644, 0xe018, false, SMB_COM_TRANSACTION2, 6, 1004},	// pass-through
		{7, 16644, 0xc018, true, SMB_COM_TRANSACTION2, 8, 0x101},
		{7, 4000, 0x0008, false, SMB_COM_CLOSE, 0, 0},
		{4, 4356, 0, false, SMB_COM_TRANSACTION2, 6, 1},
		{4, 4356, 0, true, 0x22, 0, 0},
	};
	for (const auto &c : cases) {
		srv = script();
		srv.dindex = c.dindex;
		srv.maxbuf = c.maxbuf;
		srv.caps = c.caps;
		struct smbfs_env m;
		KT_ASSERT(smbfs_env_up(&m));
		m.e.vcp->vc_sopt.sv_tz = 0;
		KT_ASSERT_EQ(u_create("/mnt/t", "abc", 3), 3L);
		long fd = -1;
		if (c.open) {
			fd = usys(sys_open, sys_open_args{ustr("/mnt/t"), O_RDWR, 0});
			KT_ASSERT(fd >= 0);
		}
		struct utimes_rec tv[2];
		memset(tv, 0, sizeof(tv));
		tv[0].tv_sec = 1600000000;
		tv[1].tv_sec = 1700000000;
		memcpy(ukva(U_DATA + 0x100), tv, sizeof(tv));
		memset(fsm.requests, 0, sizeof(fsm.requests));
		const int before = nsent;
		KT_EXPECT_EQ(usys(sys___utimes50, sys___utimes50_args{ustr("/mnt/t"),
		    (uint32_t)(U_DATA + 0x100)}), 0L);
		// The change is the first message after any lookup.
		int at = -1;
		for (int i = before; i < nsent && at < 0; i++) {
			const uint8_t *b = sent[i % 16].buf;
			if (b[4] == c.cmd && (c.cmd != SMB_COM_TRANSACTION2 || le16dec(b + 33 + 28) ==
			    c.setup))
				at = i;
		}
		printf("dialect %d open %d: sent at %d of %d..%d\n", c.dindex, c.open, at, before, nsent);
		KT_EXPECT(at >= 0);
		if (at >= 0 && c.cmd == SMB_COM_TRANSACTION2) {
			const uint8_t *b = sent[at % 16].buf;
			const int poff = le16dec(b + 33 + 20), doff = le16dec(b + 33 + 24);
			KT_EXPECT_EQ(le16dec(b + poff + (c.setup == 8 ? 2 : 0)), c.level);
			// The attributes are left as they are (0).
			if (c.level == 1)
				KT_EXPECT_EQ(le16dec(b + doff + 20), 0);
			else
				KT_EXPECT_EQ(le32dec(b + doff + 32), 0u);
		}
		if (c.cmd == SMB_COM_CLOSE) {
			// Opened for it first, and the time in the CLOSE.
			KT_EXPECT(at > before && sent[(at - 1) % 16].buf[4] == SMB_COM_OPEN);
			KT_EXPECT_EQ(le32dec(sent[at % 16].buf + 35), 1700000000u);
		}
		if (fd >= 0)
			(void)usys(sys_close, sys_close_args{(int)fd});
		smbfs_env_down(&m);
	}
	srv = script();
}

// Lookups of "." and "..", a name below a file, and the names a server
// below LAN Manager 2.0 cannot take, refused before anything is sent:
// longer than 12, no dot or more than one, a dot first or past 8, the
// characters its names may not hold.
KTEST(smbfs_vnops, dot_names_and_names_old_servers_cannot_take)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), 0L);
	KT_ASSERT_EQ(u_create("/mnt/f", "abc", 3), 3L);
	struct stat st, dst, rst;
	KT_ASSERT_EQ(u_stat("/mnt/d", &dst), 0);
	KT_ASSERT_EQ(u_stat("/mnt", &rst), 0);
	KT_ASSERT_EQ(u_stat("/mnt/d/.", &st), 0);
	KT_EXPECT_EQ(st.st_ino, dst.st_ino);
	KT_ASSERT_EQ(u_stat("/mnt/d/..", &st), 0);
	KT_EXPECT_EQ(st.st_ino, rst.st_ino);
	KT_EXPECT_EQ(u_stat("/mnt/f/x", &st), -(long)ENOTDIR);
	// A name that only starts like "..".
	KT_ASSERT_EQ(u_create("/mnt/d/..ab", "abcd", 4), 4L);
	KT_ASSERT_EQ(u_stat("/mnt/d/..ab", &st), 0);
	KT_EXPECT_EQ(st.st_mode, (mode_t)(S_IFREG | 0644));
	KT_EXPECT_EQ(st.st_size, 4);
	KT_EXPECT(st.st_ino != dst.st_ino && st.st_ino != rst.st_ino);
	smbfs_env_down(&m);

	srv = script();
	srv.dindex = 3;
	srv.maxbuf = 4356;
	KT_ASSERT(smbfs_env_up(&m));
	static const struct {
		const char *name;
		int error;
	} names[] = {
		{"/mnt/LONGERNAME.TX", ENAMETOOLONG}, {"/mnt/ABCDEFGH.TXT", 0},
		{"/mnt/ABCDEFGHI.TX", ENOENT}, {"/mnt/a.b.c", ENOENT}, {"/mnt/abc", ENOENT},
		{"/mnt/.abc", ENOENT}, {"/mnt/x+y.txt", ENOENT}, {"/mnt/x y.txt", ENOENT},
		{"/mnt/x|y.txt", ENOENT}, {"/mnt/x,y.txt", ENOENT}, {"/mnt/x[y.txt", ENOENT},
		{"/mnt/x]y.txt", ENOENT}, {"/mnt/x=y.txt", ENOENT}, {"/mnt/x*y.txt", ENOENT},
		{"/mnt/x:y.txt", ENOENT}, {"/mnt/x;y.txt", ENOENT}, {"/mnt/x?y.txt", ENOENT},
		{"/mnt/x<y.txt", ENOENT}, {"/mnt/A.TXT", 0},
	};
	for (const auto &n : names) {
		memset(fsm.requests, 0, sizeof(fsm.requests));
		const int before = nsent;
		const long r = usys(sys_open, sys_open_args{ustr(n.name), O_RDWR | O_CREAT, 0644});
		printf("%s: %ld, %d sent\n", n.name, r, nsent - before);
		if (n.error != 0) {
			KT_EXPECT_EQ(r, -(long)n.error);
			KT_EXPECT_EQ(nsent, before);
		} else {
			// Taken: the server is asked (the core search finds nothing
			// here, and the file is made).
			KT_EXPECT(nsent > before);
			KT_EXPECT_EQ(fsm.requests[SMB_COM_CREATE], 1);
		}
		if (r >= 0)
			(void)usys(sys_close, sys_close_args{(int)r});
	}
	// Removals and renames to such names are refused here too; a plain
	// lookup asks the server.
	static const struct {
		int op;		// 0 stat, 1 unlink, 2 rename to, 3 rmdir
		const char *name;
		int error;
		int sent;
	} ops[] = {
		// A rename's two are searches for its source; the target is
		// never asked for.
		{0, "/mnt/a.b.c", ENOENT, 1}, {1, "/mnt/a.b.c", ENOENT, 0},
		{2, "/mnt/a.b.c", ENOENT, 2}, {3, "/mnt/a.b.c", ENOENT, 0},
		{1, "/mnt/LONGERNAME.TX", ENAMETOOLONG, 0},
		{2, "/mnt/LONGERNAME.TX", ENAMETOOLONG, 2},
	};
	for (const auto &o : ops) {
		const int before = nsent;
		long r;
		struct stat st2;
		switch (o.op) {
		case 0:
			r = u_stat(o.name, &st2);
			break;
		case 1:
			r = usys(sys_unlink, sys_unlink_args{ustr(o.name)});
			break;
		case 2:
			// The core search finds the source only by this.
			srv.search_name = "A.TXT";
			r = usys(sys_rename, sys_rename_args{ustr("/mnt/A.TXT"), ustr(o.name)});
			srv.search_name = nullptr;
			break;
		default:
			r = usys(sys_rmdir, sys_rmdir_args{ustr(o.name)});
			break;
		}
		printf("op %d %s: %ld, %d sent\n", o.op, o.name, r, nsent - before);
		KT_EXPECT_EQ(r, -(long)o.error);
		KT_EXPECT_EQ(nsent - before, o.sent);
	}
	smbfs_env_down(&m);

	// From LANMAN2.0 on long names are the server's business.
	srv = script();
	srv.dindex = 4;		// LM1.2X002
	KT_ASSERT(smbfs_env_up(&m));
	KT_EXPECT_EQ(m.e.vcp->vc_sopt.sv_proto, SMB_DIALECT_LANMAN2_0);
	static const char *const longs[] = {"/mnt/a.b.c", "/mnt/LONGERNAME.TXT", "/mnt/x y.txt"};
	for (const char *n : longs) {
		const long r = usys(sys_open, sys_open_args{ustr(n), O_RDWR | O_CREAT, 0644});
		KT_EXPECT(r >= 0);
		if (r >= 0)
			(void)usys(sys_close, sys_close_args{(int)r});
		KT_EXPECT(fs_find(n + 5) != nullptr);
	}
	smbfs_env_down(&m);
	srv = script();
}

// The strategy routine on a vnode open on the server: a read past the end
// filled with zeros, a write that reaches the server, a read of a file
// closed there refused.
KTEST(smbfs_vnops, buffers_through_the_strategy_routine)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	static char data[1500];
	for (int i = 0; i < 1500; i++)
		data[i] = (char)(i * 3 + 1);
	KT_ASSERT_EQ(u_create("/mnt/f", data, sizeof(data)), 1500L);
	KT_ASSERT_EQ(u_create("/mnt/g", "xy", 2), 2L);
	const long fd = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDWR, 0});
	KT_ASSERT(fd >= 0);
	struct vnode *vp = nullptr, *gvp = nullptr;
	KT_ASSERT_EQ(namei_simple_kernel("/mnt/f", NSM_FOLLOW_NOEMULROOT, &vp), 0);
	KT_ASSERT_EQ(namei_simple_kernel("/mnt/g", NSM_FOLLOW_NOEMULROOT, &gvp), 0);
	static uint8_t b[1024];
	static const struct {
		struct vnode **vpp;
		bool read, async;
		int blkno, count, error, resid;
	} bufs[] = {
		{&vp, true, false, 2, 1024, 0, 0},
		{&vp, false, false, 1, 100, 0, 0},
		{&vp, true, false, 0, 512, 0, 0},
		{&gvp, true, false, 0, 512, EIO, 512},
		{&gvp, false, false, 0, 512, EIO, 512},
	};
	for (const auto &c : bufs) {
		struct vnode *v = *c.vpp;
		for (int i = 0; i < 1024; i++)
			b[i] = c.read ? 0xee : (uint8_t)(0x40 + i);
		// A buffer of the test's own: the buffer cache is not started.
		static struct buf bpb;
		struct buf *bp = &bpb;
		memset(bp, 0, sizeof(*bp));
		buf_init(bp);
		bp->b_objlock = vn_bufobjlock(v);
		if (!c.read) {
			mutex_enter(v->v_interlock);
			v->v_numoutput++;
			mutex_exit(v->v_interlock);
		}
		bp->b_data = b;
		bp->b_bcount = c.count;
		bp->b_blkno = c.blkno;
		bp->b_flags = (c.read ? B_READ : 0) | (c.async ? B_ASYNC : 0);
		bp->b_vp = v;
		vn_lock(v, LK_EXCLUSIVE | LK_RETRY);
		KT_EXPECT_EQ(VOP_STRATEGY(v, bp), 0);
		VOP_UNLOCK(v);
		KT_EXPECT_EQ(bp->b_error, c.error);
		KT_EXPECT_EQ(bp->b_resid, c.resid);
		KT_EXPECT((bp->b_oflags & BO_DONE) != 0);
		buf_destroy(bp);
		if (c.error != 0)
			continue;
		const int off = c.blkno * 512;
		fs_node *n = fs_find("f");
		KT_ASSERT(n != nullptr);
		if (c.read) {
			const int have = MAX(0, MIN(c.count, 1500 - off));
			bool same = true;
			for (int i = 0; i < c.count; i++)
				same = same && b[i] == (i < have ? n->data[off + i] : 0);
			KT_EXPECT(same);
		} else {
			KT_EXPECT_EQ(memcmp(n->data + off, b, (size_t)c.count), 0);
		}
	}
	vrele(vp);
	vrele(gvp);
	(void)usys(sys_close, sys_close_args{(int)fd});
	smbfs_env_down(&m);
}

// A TRANSACTION2 SECONDARY against its layout: the totals, the block
// count, offset and displacement, the file id, a zero byte and the
// padding to the block at a four-byte boundary.
KTEST(smb_requester, a_transaction_secondary_is_its_layout)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	static uint8_t p[20000];
	for (int i = 0; i < 20000; i++)
		p[i] = (uint8_t)(i * 7 + 3);
	struct smb_t2rq *t2p;
	KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 3, &cred0, &t2p), 0);
	t2p->t2_maxpcount = 10;
	t2p->t2_maxdcount = 4000;
	mb_init(&t2p->t2_tparam);
	mb_put_mem(&t2p->t2_tparam, (const char *)p, sizeof(p), MB_COPY_SYSTEM);
	const int before = nsent;
	KT_EXPECT_EQ(smb_t2_request(t2p), 0);
	KT_ASSERT_EQ(nsent - before, 2);
	const sent_msg *prim = &sent[before % 16], *sec = &sent[(before + 1) % 16];
	// The primary: as much as its buffer of 16,644 takes from 68.
	KT_EXPECT_EQ(le16dec(prim->buf + 33 + 18), 16644 - 68);
	KT_EXPECT_EQ(le16dec(prim->buf + 33 + 20), 68);
	KT_EXPECT_EQ(prim->len, 16644);
	static struct layout sl;
	struct layout *l = &sl;
	lay_hdr(l, 0x33, 0x0001, 7, 100, mid_of(prim));
	lay16(l, 20000);
	lay16(l, 0);
	lay16(l, 20000 - 16576);
	lay16(l, 56);
	lay16(l, 16576);
	lay16(l, 0);
	lay16(l, 0);
	lay16(l, 0);
	lay16(l, 0xffff);
	lay_bytes(l);
	lay8(l, 0);
	lay8(l, 0);
	lay8(l, 0);
	laymem(l, p + 16576, 20000 - 16576);
	lay_end(l);
	KT_EXPECT_EQ(lay_diff(sec, l), -1);
	smb_t2_done(t2p);
	fsenv_down(&e);
}

// A transaction answered with a single data byte delivers it; a request
// whose byte block is the largest its count can say goes out counted.
KTEST(smb_requester, one_data_byte_answers_and_a_byte_block_of_65535_bytes)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	srv.fs_len = 1;
	struct smb_t2rq *t2p;
	KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 3, &cred0, &t2p), 0);
	t2p->t2_maxpcount = 4;
	t2p->t2_maxdcount = 18;
	mb_init(&t2p->t2_tparam);
	mb_put_uint16le(&t2p->t2_tparam, 1);
	KT_EXPECT_EQ(smb_t2_request(t2p), 0);
	uint8_t b = 0;
	KT_EXPECT_EQ(md_get_mem(&t2p->t2_rdata, (char *)&b, 1, MB_COPY_SYSTEM), 0);
	KT_EXPECT_EQ(b, 0x34);		// the allocation record's first byte
	KT_EXPECT_EQ(md_get_mem(&t2p->t2_rdata, nullptr, 1, MB_COPY_SYSTEM), EBADRPC);
	smb_t2_done(t2p);
	srv.fs_len = 0;
	// A read of one byte asks for one.
	srv.file_size = 1000;
	static uint8_t one[4];
	struct iovec iov;
	struct uio uio = sys_uio(one, 1, 5, UIO_READ, &iov);
	const int before = nsent;
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	KT_EXPECT_EQ(one[0], (uint8_t)(5 * 7));
	KT_ASSERT_EQ(nsent - before, 1);
	KT_EXPECT_EQ(sent[before % 16].buf[4], SMB_COM_READ_ANDX);
	KT_EXPECT_EQ(le16dec(sent[before % 16].buf + 33 + 10), 1);
	srv.file_size = 0;

	static const int sizes[] = {0, 1, 65535};
	for (int n : sizes) {
		struct smb_rq *rqp;
		KT_ASSERT_EQ(smb_rq_alloc(SSTOCP(e.ssp), SMB_COM_ECHO, &cred0, &rqp), 0);
		struct mbchain *mbp;
		smb_rq_getrequest(rqp, &mbp);
		smb_rq_wstart(rqp);
		mb_put_uint16le(mbp, 1);
		smb_rq_wend(rqp);
		smb_rq_bstart(rqp);
		mb_put_mem(mbp, nullptr, (size_t)n, MB_COPY_ZERO);
		smb_rq_bend(rqp);
		KT_EXPECT_EQ(le16dec(rqp->sr_bcount), n);
		KT_EXPECT_EQ(m_length(mbp->mb_top), 32 + 1 + 2 + 2 + n);
		smb_rq_done(rqp);
	}
	fsenv_down(&e);
}

// A named transaction's secondary: no file id, so its blocks start two
// bytes sooner than those of TRANSACTION2.
KTEST(smb_requester, a_named_transaction_secondary_is_its_layout)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	static uint8_t p[20000];
	for (int i = 0; i < 20000; i++)
		p[i] = (uint8_t)(i * 5 + 1);
	struct smb_t2rq *t2p;
	KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 3, &cred0, &t2p), 0);
	t2p->t_name = const_cast<char *>("\\PIPE\\");
	t2p->t2_maxpcount = 10;
	t2p->t2_maxdcount = 4000;
	mb_init(&t2p->t2_tparam);
	mb_put_mem(&t2p->t2_tparam, (const char *)p, sizeof(p), MB_COPY_SYSTEM);
	const int before = nsent;
	KT_EXPECT_EQ(smb_t2_request(t2p), 0);
	KT_ASSERT_EQ(nsent - before, 2);
	const sent_msg *prim = &sent[before % 16], *sec = &sent[(before + 1) % 16];
	KT_EXPECT_EQ(prim->buf[4], SMB_COM_TRANSACTION);
	KT_EXPECT_EQ(prim->len, 16644);
	const int pc = le16dec(prim->buf + 33 + 18);
	KT_EXPECT_EQ(pc + le16dec(prim->buf + 33 + 20), 16644);
	static struct layout sl;
	struct layout *l = &sl;
	lay_hdr(l, SMB_COM_TRANSACTION_SECONDARY, 0x0001, 7, 100, mid_of(prim));
	lay16(l, 20000);
	lay16(l, 0);
	lay16(l, (uint16_t)(20000 - pc));
	lay16(l, 52);
	lay16(l, (uint16_t)pc);
	lay16(l, 0);
	lay16(l, 0);
	lay16(l, 0);
	lay_bytes(l);
	lay8(l, 0);
	laymem(l, p + pc, 20000 - pc);
	lay_end(l);
	KT_EXPECT_EQ(lay_diff(sec, l), -1);
	KT_EXPECT_EQ(t2s.gotp, 20000);
	KT_EXPECT_EQ(memcmp(t2s.param, p, sizeof(p)), 0);
	smb_t2_done(t2p);
	fsenv_down(&e);
}

// One-name lookups: "." is the directory's own entry (asked of its
// parent), ".." its parent's (the root's fixed record: a directory,
// number 2, no size or times); the core search sends a one-letter name
// as it is, and only "*" as "*.*".
KTEST(smbfs_server, lookups_of_dot_names_and_the_core_search_pattern)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	memset(&fsm, 0, sizeof(fsm));
	fsm.on = true;
	fs_node *d = fs_add("d", true);
	KT_ASSERT(d != nullptr);
	struct smbnode dn;
	memset(&dn, 0, sizeof(dn));
	dn.n_mount = &e.sm;
	dn.n_name = const_cast<char *>("d");
	dn.n_nmlen = 1;
	dn.n_parent = &e.vroot;
	dn.n_ino = 77;
	struct smbfattr fa;
	memset(&fa, 0xa5, sizeof(fa));
	KT_EXPECT_EQ(smbfs_smb_lookup(&dn, ".", 1, &fa, &cred0), 0);
	KT_EXPECT_EQ(fa.fa_attr, (uint32_t)SMB_FA_DIR);
	KT_EXPECT_EQ(fa.fa_ino, 77u);
	KT_EXPECT_EQ(fa.fa_mtime.tv_sec, 1798934400);
	memset(&fa, 0xa5, sizeof(fa));
	const int before = nsent;
	KT_EXPECT_EQ(smbfs_smb_lookup(&dn, "..", 2, &fa, &cred0), 0);
	KT_EXPECT_EQ(nsent, before);
	{
		// Two-byte names that only look like "..": asked of the server,
		// which has none of them.
		static const char *const near[] = {"A.", ".A"};
		for (const char *n : near) {
			struct smbfattr nf;
			const int sent0 = nsent;
			KT_EXPECT_EQ(smbfs_smb_lookup(&dn, n, 2, &nf, &cred0), ENOENT);
			KT_EXPECT(nsent > sent0);
		}
	}
	KT_EXPECT_EQ(fa.fa_attr, (uint32_t)SMB_FA_DIR);
	KT_EXPECT_EQ(fa.fa_ino, 2u);
	KT_EXPECT_EQ(fa.fa_size, 0u);
	KT_EXPECT_EQ(fa.fa_mtime.tv_sec, 0);
	KT_EXPECT_EQ(fa.fa_atime.tv_sec, 0);
	KT_EXPECT_EQ(fa.fa_ctime.tv_sec, 0);
	fsm.on = false;
	fsenv_down(&e);

	srv = script();
	srv.dindex = 3;
	srv.maxbuf = 4356;
	KT_ASSERT(fsenv_up(&e));
	static const struct {
		const char *name;
		const char *sent;
	} pats[] = {{"X", "\\X"}, {"*", "\\*.*"}, {"AB", "\\AB"}};
	for (const auto &p : pats) {
		srv.search_name = p.name;
		memset(&fa, 0, sizeof(fa));
		const int error = smbfs_smb_lookup(&e.root, p.name, (int)strlen(p.name), &fa, &cred0);
		KT_EXPECT_EQ(error, 0);
		const sent_msg *m = last_of(SMB_COM_SEARCH);
		KT_ASSERT(m != nullptr);
		static struct layout l;
		lay_hdr(&l, 0x81, 0x0001, 7, 100, mid_of(m));
		lay16(&l, 1);			// one entry wanted
		lay16(&l, 0x16);		// system, hidden, directories
		lay_bytes(&l);
		lay8(&l, 0x04);
		laystr(&l, p.sent);
		lay8(&l, 0x05);
		lay16(&l, 0);
		lay_end(&l);
		KT_EXPECT_EQ(lay_diff(m, &l), -1);
	}
	srv.search_name = nullptr;
	fsenv_down(&e);
}

// Replies cut short of what their counts say: a core search's entries,
// an open's words, a negotiation's words, are refused.
KTEST(smb_requester, replies_cut_short_of_their_counts_are_refused)
{
	boot();
	static const struct {
		int dindex;
		uint8_t cmd;
		int cut, error;
	} negs[] = {
		// (A reply shorter than its header is never one: only the words
		// and bytes are cut.)
		{7, SMB_COM_NEGOTIATE, 30, EBADRPC},	// into the words
		{7, SMB_COM_NEGOTIATE, 45, EBADRPC},	// the header alone
		{3, SMB_COM_NEGOTIATE, 20, EBADRPC},
		{7, SMB_COM_NEGOTIATE, 0, 0},
	};
	for (const auto &n : negs) {
		srv = script();
		srv.dindex = n.dindex;
		srv.maxbuf = 4356;
		srv.cut_cmd = n.cmd;
		srv.cut_bytes = n.cut;
		struct smb_vcspec spec = vcspec("zorvex", "pw", "");
		struct smb_vc *vcp = nullptr;
		KT_EXPECT_EQ(connect_vc(&spec, &vcp), n.error);
		KT_ASSERT(vcp != nullptr);
		smb_vc_put(vcp, &cred0);
	}
	srv = script();
	// The core search: one byte of its entries missing.
	srv.dindex = 3;
	srv.maxbuf = 4356;
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	srv.search_total = 3;
	for (int cut = 0; cut < 2; cut++) {
		srv.cut_cmd = SMB_COM_SEARCH;
		srv.cut_bytes = cut;
		struct smbfs_fctx *ctx = nullptr;
		KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
		int n = 0, error;
		while ((error = smbfs_findnext(ctx, 10, &cred0)) == 0)
			n++;
		KT_EXPECT_EQ(error, cut == 0 ? ENOENT : EBADRPC);
		KT_EXPECT_EQ(n, cut == 0 ? 3 : 0);
		smbfs_findclose(ctx, &cred0);
	}
	srv.search_total = 0;
	// An open's answer without its last word.
	memset(&fsm, 0, sizeof(fsm));
	fsm.on = true;
	fs_add("f", false);
	srv.cut_cmd = SMB_COM_OPEN;
	srv.cut_bytes = 4;		// the byte count and the access word
	KT_EXPECT_EQ(smbfs_smb_open(&e.file, 2, &cred0), EBADRPC);
	srv.cut_bytes = 2;		// the byte count only
	KT_EXPECT_EQ(smbfs_smb_open(&e.file, 2, &cred0), 0);
	fsm.on = false;
	srv.cut_cmd = -1;
	fsenv_down(&e);
}

// A request is refused before it is built to a caller the circuit's or
// the share's modes shut out.
KTEST(smb_requester, requests_of_callers_the_modes_shut_out_are_refused)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_setgid(user, 100);
	kauth_cred_setegid(user, 100);
	struct smb_cred us = {curlwp, user};
	static const struct {
		mode_t vc, share;
		int vcerror, sherror;
	} cases[] = {
		{0701, 0701, 0, 0}, {0700, 0701, EACCES, EACCES}, {0701, 0700, 0, EACCES},
	};
	for (const auto &c : cases) {
		e.vcp->vc_mode = c.vc;
		e.ssp->ss_mode = c.share;
		struct smb_rq *rqp = nullptr;
		int error = smb_rq_alloc(VCTOCP(e.vcp), SMB_COM_ECHO, &us, &rqp);
		KT_EXPECT_EQ(error, c.vcerror);
		if (error == 0)
			smb_rq_done(rqp);
		error = smb_rq_alloc(SSTOCP(e.ssp), SMB_COM_ECHO, &us, &rqp);
		KT_EXPECT_EQ(error, c.sherror);
		if (error == 0)
			smb_rq_done(rqp);
	}
	e.vcp->vc_mode = e.ssp->ss_mode = 0700;
	kauth_cred_free(user);
	fsenv_down(&e);
}

int	nsmb_modcmd(int, void *);

// The device's module: loaded while its switch is there it succeeds;
// unloaded, every minor answers ENXIO; loaded again, they open; other
// commands are refused.
KTEST(smb_dev, the_module_loads_unloads_and_loads_again)
{
	boot();
	KT_EXPECT_EQ(nsmb_modcmd(MODULE_CMD_INIT, nullptr), 0);
	KT_EXPECT_EQ(nsmb_modcmd(MODULE_CMD_INIT, nullptr), 0);	// the switch is there
	KT_EXPECT_EQ(nsmb_modcmd(7, nullptr), ENOTTY);
	const dev_t dev = makedev(0, 0);
	KT_ASSERT_EQ(nsmb_cdevsw.d_open(dev, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(nsmb_cdevsw.d_close(dev, FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(nsmb_modcmd(MODULE_CMD_FINI, nullptr), 0);
	KT_EXPECT_EQ(nsmb_cdevsw.d_open(dev, FREAD, S_IFCHR, curlwp), ENXIO);
	struct smbioc_rq rq;
	memset(&rq, 0, sizeof(rq));
	KT_EXPECT_EQ(nsmb_cdevsw.d_ioctl(dev, SMBIOC_REQUEST, &rq, FREAD, curlwp), ENXIO);
	KT_EXPECT_EQ(nsmb_cdevsw.d_close(dev, FREAD, S_IFCHR, curlwp), ENXIO);
	KT_EXPECT_EQ(nsmb_modcmd(MODULE_CMD_INIT, nullptr), 0);
	// Four minors again.
	for (int m = 0; m < 4; m++)
		KT_EXPECT_EQ(nsmb_cdevsw.d_open(makedev(0, m), FREAD, S_IFCHR, curlwp), 0);
	KT_EXPECT_EQ(nsmb_cdevsw.d_open(makedev(0, 4), FREAD, S_IFCHR, curlwp), ENXIO);
	KT_EXPECT_EQ(nsmb_cdevsw.d_ioctl(makedev(0, 1), 0x12345678, &rq, FREAD, curlwp), ENODEV);
	KT_EXPECT_EQ(nsmb_cdevsw.d_read(makedev(0, 1), nullptr, 0), ENODEV);
	for (int m = 0; m < 4; m++)
		KT_EXPECT_EQ(nsmb_cdevsw.d_close(makedev(0, m), FREAD, S_IFCHR, curlwp), 0);
	// A circuit made after the reload lives in the new list.
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	KT_EXPECT(smb_vclist.co_children == VCTOCP(vcp));
	smb_vc_put(vcp, &cred0);
	KT_EXPECT(smb_vclist.co_children == nullptr);
}

namespace {

int
echo(struct smb_share *ssp)
{
	struct smb_rq *rqp;
	int error = smb_rq_alloc(SSTOCP(ssp), SMB_COM_ECHO, &cred0, &rqp);
	if (error)
		return error;
	struct mbchain *mbp;
	smb_rq_getrequest(rqp, &mbp);
	smb_rq_wstart(rqp);
	mb_put_uint16le(mbp, 1);
	smb_rq_wend(rqp);
	smb_rq_bstart(rqp);
	smb_rq_bend(rqp);
	error = smb_rq_simple(rqp);
	smb_rq_done(rqp);
	return error;
}

} // namespace

// What the I/O thread receives that is no answer: a message of another
// signature and one shorter than a header are dropped; a receive the
// transport calls fatal kills the circuit (the request's next try
// connects it and its tree again).
KTEST(smb_requester, received_junk_is_dropped_and_a_fatal_receive_kills_the_circuit)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	const unsigned int start = netsmb_mbufs_out();
	srv.echo_junk = true;
	KT_EXPECT_EQ(echo(e.ssp), 0);
	KT_EXPECT_EQ(nreplies, 0);
	srv.echo_junk = false;
	KT_EXPECT_EQ(netsmb_mbufs_out(), start);
	const int genid = e.vcp->vc_genid;
	srv.recv_fail = 1;
	const int before = nsent;
	KT_EXPECT_EQ(echo(e.ssp), 0);
	KT_EXPECT_EQ(e.vcp->vc_genid, genid + 1);
	static const uint8_t again[] = {SMB_COM_ECHO, SMB_COM_NEGOTIATE, SMB_COM_SESSION_SETUP_ANDX,
	    SMB_COM_TREE_CONNECT_ANDX, SMB_COM_ECHO};
	KT_EXPECT_EQ(nsent - before, 5);
	for (int i = 0; i < 5 && i < nsent - before; i++)
		KT_EXPECT_EQ(sent[(before + i) % 16].buf[4], again[i]);
	while (nreplies > 0)
		m_freem(replies[--nreplies]);
	fsenv_down(&e);
}

// Layers a request cannot start from: a circuit or share no longer in
// the list, a level that is neither.
KTEST(smb_requester, requests_from_gone_or_unknown_layers_are_refused)
{
	boot();
	struct smb_vc vc;
	memset(&vc, 0, sizeof(vc));
	vc.obj.co_level = 1;
	vc.vc_srvname = const_cast<char *>("GONE");
	struct smb_share ss;
	memset(&ss, 0, sizeof(ss));
	ss.obj.co_level = 2;
	ss.ss_name = const_cast<char *>("gone");
	struct smb_share ss2 = ss;
	ss2.obj.co_parent = VCTOCP(&vc);
	struct smb_connobj odd;
	memset(&odd, 0, sizeof(odd));
	odd.co_level = 3;
	struct smb_connobj *layers[] = {VCTOCP(&vc), SSTOCP(&ss), SSTOCP(&ss2), &odd};
	for (struct smb_connobj *l : layers) {
		struct smb_t2rq *t2p = nullptr;
		KT_EXPECT_EQ(smb_t2_alloc(l, 1, &cred0, &t2p), EINVAL);
		KT_EXPECT(t2p == nullptr);
		struct smb_rq *rqp = nullptr;
		KT_EXPECT_EQ(smb_rq_alloc(l, SMB_COM_ECHO, &cred0, &rqp), EINVAL);
		KT_EXPECT(rqp == nullptr);
	}
}

// Transaction answers cut inside their words or before their blocks;
// parameters that fill the first message to within its padding leave
// the data to a secondary.
KTEST(smb_requester, transaction_answers_cut_short_and_parameters_that_just_fit)
{
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	// The first answer's 1,068 bytes kept to 50, 51, 52, 54 and 55.
	static const int keeps[] = {50, 51, 52, 54, 55, 1067};
	for (int keep : keeps) {
		struct smb_t2rq *t2p;
		KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 3, &cred0, &t2p), 0);
		t2p->t2_maxpcount = 10;
		t2p->t2_maxdcount = 4000;
		srv.cut_cmd = SMB_COM_TRANSACTION2;
		srv.cut_bytes = 1068 - keep;
		KT_EXPECT_EQ(smb_t2_request(t2p), EBADRPC);
		smb_t2_done(t2p);
		while (nreplies > 0)
			m_freem(replies[--nreplies]);
	}
	srv.cut_cmd = -1;
	fsenv_down(&e);

	srv = script();
	srv.maxbuf = 16642;
	KT_ASSERT(fsenv_up(&e));
	KT_EXPECT_EQ(e.vcp->vc_txmax, 16642);
	static uint8_t p[16573], d[100];
	for (int i = 0; i < (int)sizeof(p); i++)
		p[i] = (uint8_t)(i * 3);
	for (int i = 0; i < (int)sizeof(d); i++)
		d[i] = (uint8_t)(i * 5 + 1);
	struct smb_t2rq *t2p;
	KT_ASSERT_EQ(smb_t2_alloc(SSTOCP(e.ssp), 3, &cred0, &t2p), 0);
	t2p->t2_maxpcount = 10;
	t2p->t2_maxdcount = 4000;
	mb_init(&t2p->t2_tparam);
	mb_put_mem(&t2p->t2_tparam, (const char *)p, sizeof(p), MB_COPY_SYSTEM);
	mb_init(&t2p->t2_tdata);
	mb_put_mem(&t2p->t2_tdata, (const char *)d, sizeof(d), MB_COPY_SYSTEM);
	const int before = nsent;
	KT_EXPECT_EQ(smb_t2_request(t2p), 0);
	KT_EXPECT_EQ(nsent - before, 2);
	KT_EXPECT_EQ(t2s.primary_pcount, (int)sizeof(p));
	KT_EXPECT_EQ(t2s.primary_dcount, 0);
	KT_EXPECT_EQ(t2s.secondaries, 1);
	KT_EXPECT(!t2s.bad_order);
	KT_EXPECT_EQ(memcmp(t2s.param, p, sizeof(p)), 0);
	KT_EXPECT_EQ(memcmp(t2s.data, d, sizeof(d)), 0);
	smb_t2_done(t2p);
	fsenv_down(&e);
}

// Lookups by owner, group and exact mode; lookups that would make a
// circuit the caller may not own, or one with no address, make nothing.
KTEST(smb_requester, lookups_by_owner_group_and_exact_mode)
{
	boot();
	srv = script();
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	spec.owner = 1000;
	spec.group = 100;
	spec.rights = 0750;
	struct smb_vc *vcp = nullptr, *found = nullptr;
	KT_ASSERT_EQ(connect_vc(&spec, &vcp), 0);
	smb_vc_unlock(vcp);
	static const struct {
		uid_t owner;
		gid_t group;
		mode_t mode;
		bool found;
	} looks[] = {
		{1000, 100, SMBM_EXEC, true},
		{1000, (gid_t)-1, SMBM_EXEC, true},
		{(uid_t)-1, 100, SMBM_EXEC, true},
		{1001, 100, SMBM_EXEC, false},
		{1000, 101, SMBM_EXEC, false},
		{1000, 100, SMBM_EXACT | 0750, true},
		{1000, 100, SMBM_EXACT | 0700, false},
		{(uid_t)-1, 100, SMBM_EXACT | 0750, false},
		{1000, (gid_t)-1, SMBM_EXACT | 0750, false},
	};
	for (const auto &k : looks) {
		struct smb_vcspec look = vcspec("zorvex", "pw", "");
		look.owner = k.owner;
		look.group = k.group;
		look.mode = k.mode;
		found = nullptr;
		KT_EXPECT_EQ(smb_sm_lookup(&look, nullptr, &cred0, &found), 0);
		KT_EXPECT_EQ(found == vcp, k.found);
		if (found != nullptr)
			smb_vc_put(found, &cred0);
	}
	// No address: nothing made.
	struct smb_vcspec none = vcspec("other", "pw", "");
	none.sap = nullptr;
	struct smb_vc *nvcp = nullptr;
	KT_EXPECT_EQ(smb_vc_create(&none, &cred0, &nvcp), ENOMEM);
	KT_EXPECT(smb_vclist.co_children == VCTOCP(vcp) && vcp->obj.co_next == nullptr);
	// A user asking a lookup to make a circuit owned by another.
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_setgid(user, 100);
	kauth_cred_setegid(user, 100);
	struct smb_cred us = {curlwp, user};
	struct smb_vcspec theirs = vcspec("another", "pw", "");
	theirs.owner = 2000;
	theirs.flags = SMBV_CREATE;
	KT_EXPECT_EQ(smb_sm_lookup(&theirs, nullptr, &us, &found), EPERM);
	KT_EXPECT(found == nullptr);
	// Or a share in a group it is not in, on its own circuit.
	struct smb_vcspec mine = vcspec("zorvex", "pw", "");
	mine.flags = SMBV_CREATE;
	struct smb_sharespec sh = sharespec("s2", SMB_ST_DISK, nullptr);
	sh.group = 555;
	KT_EXPECT_EQ(smb_sm_lookup(&mine, &sh, &us, &found), EPERM);
	KT_EXPECT(found == nullptr);
	KT_EXPECT(vcp->obj.co_children == nullptr);
	KT_EXPECT(smb_vclist.co_children == VCTOCP(vcp) && vcp->obj.co_next == nullptr);
	kauth_cred_free(user);
	smb_vc_lock(vcp);
	smb_vc_put(vcp, &cred0);
	srv = script();
}

namespace {

// Waits until the scripted server holds n answers.
void
wait_held(int n)
{
	mutex_enter(&test_mtx);
	while (nheld < n)
		cv_wait(&test_cv, &test_mtx);
	mutex_exit(&test_mtx);
}

// Gives the held answers to the circuit's thread.
void
release_held(struct smb_vc *vcp)
{
	while (nheld > 0)
		replies[nreplies++] = held[--nheld];
	wakeup(&vcp->vc_iod->iod_flags);
}

} // namespace

// A directory open on an NT server is watched by change notification:
// the watcher asks, each answer's changes become the filter's notes and
// it asks again; the last filter's detach cancels the request
// outstanding, by its multiplex id.
KTEST(smbfs_vnops, a_directory_on_an_nt_server_is_watched_by_notification)
{
	ktest_console_to_host();
	srv = script();
	srv.ntcreate = true;
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), 0L);
	const long dfd = usys(sys_open, sys_open_args{ustr("/mnt/d"), O_RDONLY, 0});
	KT_ASSERT(dfd >= 0);
	KT_EXPECT(last_of(SMB_COM_NT_CREATE_ANDX) != nullptr);
	const long kq = usys(sys_kqueue1, sys_kqueue1_args{0});
	KT_ASSERT(kq >= 0);
	srv.notify_hold = true;
	srv.notify_n = 1;
	srv.notify_actions[0] = 1;		// a name added
	struct kevent ch[1], ev[4];
	ch[0] = kev_add(dfd, EVFILT_VNODE, NOTE_WRITE | NOTE_ATTRIB | NOTE_LINK);
	KT_ASSERT_EQ(u_kev((int)kq, ch, 1, ev, 0), 0L);
	wait_held(1);
	const sent_msg *n = last_of(SMB_COM_NT_TRANSACT);
	KT_ASSERT(n != nullptr);
	KT_EXPECT_EQ(le16dec(n->buf + 33 + 36), 4);		// notify change
	// The answer: a write and attributes noted, and a new request (whose
	// answer will tell of a modification only).
	const int asked = nsent;
	srv.notify_actions[0] = 3;
	release_held(m.e.vcp);
	expect_one((int)kq, EVFILT_VNODE, NOTE_WRITE | NOTE_ATTRIB, 0, 10);
	wait_held(1);
	KT_EXPECT(nsent > asked);
	KT_EXPECT_EQ(sent[(nsent - 1) % 16].buf[4], SMB_COM_NT_TRANSACT);
	release_held(m.e.vcp);
	expect_one((int)kq, EVFILT_VNODE, NOTE_ATTRIB, 0, 10);
	wait_held(1);
	srv.notify_actions[0] = 1;
	// Detaching cancels the outstanding request by its id.
	const uint16_t mid = mid_of(last_of(SMB_COM_NT_TRANSACT));
	KT_EXPECT_EQ(usys(sys_close, sys_close_args{(int)kq}), 0L);
	const sent_msg *c = last_of(SMB_COM_NT_CANCEL);
	KT_ASSERT(c != nullptr);
	KT_EXPECT_EQ(mid_of(c), mid);
	while (nheld > 0)
		m_freem(held[--nheld]);
	srv.notify_hold = false;
	(void)usys(sys_close, sys_close_args{(int)dfd});
	smbfs_env_down(&m);
	srv = script();
}

namespace {

// Every file-system command once, on node np (below directory dnp), as
// scred: the first error of a call that fails.
int
fs_call(int which, struct fsenv *e, struct smbnode *np, struct smbnode *dnp, struct smb_cred *c)
{
	struct timespec t;
	memset(&t, 0, sizeof(t));
	t.tv_sec = 1700000000;
	struct smbfattr fa;
	static struct statvfs sv;
	struct smbfs_fctx *ctx = nullptr;
	struct smb_rq *rqp = nullptr;
	int error;
	switch (which) {
	case 0: return smbfs_smb_lookup(dnp, "x", 1, &fa, c);
	case 1: return smbfs_smb_open(np, 2, c);
	case 2: return smbfs_smb_close(e->ssp, 0x101, &t, c);
	case 3: return smbfs_smb_create(dnp, "x", 1, c);
	case 4: return smbfs_smb_delete(np, c);
	case 5: return smbfs_smb_rename(np, dnp, "y", 1, c);
	case 6: return smbfs_smb_mkdir(dnp, "z", 1, c);
	case 7: return smbfs_smb_rmdir(np, c);
	case 8: return smbfs_smb_setfsize(np, 10, c);
	case 9: return smbfs_smb_setpattr(np, 0, &t, c);
	case 10: return smbfs_smb_setftime(np, &t, &t, c);
	case 11: return smbfs_smb_setptime2(np, &t, &t, 0, c);
	case 12: return smbfs_smb_setpattrNT(np, 0, &t, &t, c);
	case 13: return smbfs_smb_setfattrNT(np, 0, &t, &t, c);
	case 14: return smbfs_smb_statvfs(e->ssp, &sv, c);
	case 15: return smbfs_smb_lock(np, SMB_LOCK_EXCL, 1, 0, 9, c);
	case 16: return smbfs_smb_ntcreatex(np, c);
	case 17:
		error = smbfs_smb_nt_dirnotify_setup(np, &rqp, c, count_notify, nullptr);
		if (error == 0) {
			smb_iod_removerq(rqp);
			smb_rq_done(rqp);
		}
		return error;
	case 18: return smbfs_smb_ntcancel(e->ssp, 5, c);
	default:
		// A listing of the node, by each dialect's search.
		error = smbfs_findopen(np, "*", 1, 0x16, c, &ctx);
		if (error == 0) {
			error = smbfs_findnext(ctx, 1, c);
			smbfs_findclose(ctx, c);
		}
		return error;
	}
}

} // namespace

// A caller the share's modes shut out gets EACCES from every command
// before anything is sent; a node deeper than a path can name gives
// ENAMETOOLONG, also before anything is sent.
KTEST(smbfs_server, commands_refused_before_anything_is_sent)
{
	static const struct {
		int dindex;
		uint32_t caps;
	} dialects[] = {{7, 0xe018}, {3, 0}};
	for (const auto &d : dialects) {
		srv = script();
		srv.dindex = d.dindex;
		srv.caps = d.caps;
		srv.maxbuf = 4356;
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		kauth_cred_t user = kauth_cred_alloc();
		kauth_cred_setuid(user, 1000);
		kauth_cred_seteuid(user, 1000);
		kauth_cred_setgid(user, 100);
		kauth_cred_setegid(user, 100);
		struct smb_cred us = {curlwp, user};
		e.vcp->vc_mode = 0701;
		e.ssp->ss_mode = 0700;
		for (int which = 0; which < 20; which++) {
			if (d.dindex == 3 && (which == 12 || which == 13 || (which >= 16 && which <= 18)))
				continue;
			const int before = nsent;
			const int error = fs_call(which, &e, &e.file, &e.root, &us);
			if (error != EACCES || nsent != before)
				printf("dialect %d call %d: %d, %d sent\n", d.dindex, which, error,
				    nsent - before);
			KT_EXPECT_EQ(error, EACCES);
			KT_EXPECT_EQ(nsent, before);
		}
		e.vcp->vc_mode = e.ssp->ss_mode = 0700;
		kauth_cred_free(user);
		// A chain of directories one deeper than a path may be.
		static struct smbnode nodes[SMBFS_MAXPATHCOMP + 1];
		static struct vnode vnodes[SMBFS_MAXPATHCOMP + 1];
		for (int i = 0; i <= SMBFS_MAXPATHCOMP; i++) {
			memset(&nodes[i], 0, sizeof(nodes[i]));
			memset(&vnodes[i], 0, sizeof(vnodes[i]));
			nodes[i].n_mount = &e.sm;
			nodes[i].n_name = const_cast<char *>("a");
			nodes[i].n_nmlen = 1;
			nodes[i].n_parent = i == 0 ? &e.vroot : &vnodes[i - 1];
			vnodes[i].v_data = &nodes[i];
		}
		struct smbnode *deep = &nodes[SMBFS_MAXPATHCOMP];
		struct smbnode *ddir = &nodes[SMBFS_MAXPATHCOMP - 1];
		static const int paths[] = {0, 1, 3, 4, 5, 6, 7, 9, 11, 12, 16, 19};
		for (int which : paths) {
			if (d.dindex == 3 && (which == 12 || which == 16))
				continue;
			const int before = nsent;
			// The directory below which a name is made or looked up is
			// itself one too deep for its name.
			const int error = fs_call(which, &e, deep, deep, &cred0);
			if (error != ENAMETOOLONG || nsent != before)
				printf("dialect %d deep call %d: %d, %d sent\n", d.dindex, which, error,
				    nsent - before);
			KT_EXPECT_EQ(error, ENAMETOOLONG);
			KT_EXPECT_EQ(nsent, before);
		}
		// One less deep goes out.
		const int before = nsent;
		(void)fs_call(1, &e, ddir, ddir, &cred0);
		KT_EXPECT_EQ(nsent, before + 1);
		fsenv_down(&e);
	}
	srv = script();
}

namespace {

// The commands sent since message first, as a string of their codes.
void
sent_since(int first, char *out, size_t outlen)
{
	out[0] = '\0';
	for (int i = MAX(first, nsent - 16); i < nsent; i++) {
		char one[8];
		snprintf(one, sizeof(one), "%s%02x", out[0] != '\0' ? " " : "", sent[i % 16].buf[4]);
		strlcat(out, one, outlen);
	}
}

} // namespace

// Through the mount, on a server that opens directories by NT CREATE: a
// file opened twice is opened on the server once; an open one cannot be
// removed; a file the server opens only for reading is opened so when
// asked to read, refused when asked to write; an open directory is
// closed on the server before it is renamed, removed or closed; a
// directory renamed over an empty one removes it first; a size change
// the server refuses leaves the old size; flags are not kept.
KTEST(smbfs_vnops, opens_renames_and_removals_with_directories_open_on_the_server)
{
	ktest_console_to_host();
	srv = script();
	srv.ntcreate = true;
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	char got[128];
	KT_ASSERT_EQ(u_create("/mnt/f", "abcdef", 6), 6L);
	int before = nsent;
	const long f1 = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDWR, 0});
	const long f2 = usys(sys_open, sys_open_args{ustr("/mnt/f"), O_RDONLY, 0});
	KT_ASSERT(f1 >= 0 && f2 >= 0);
	int opens = 0;
	for (int i = before; i < nsent; i++)
		opens += sent[i % 16].buf[4] == SMB_COM_OPEN;
	KT_EXPECT_EQ(opens, 1);
	KT_EXPECT_EQ(usys(sys_unlink, sys_unlink_args{ustr("/mnt/f")}), -(long)EPERM);
	KT_EXPECT(fs_find("f") != nullptr);
	// Its size: refused by the server, kept as it was.
	fsm.fail_cmd = SMB_COM_WRITE + 1;
	KT_EXPECT_EQ(usys(sys_ftruncate, sys_ftruncate_args{(int)f1, 0, 2}), -(long)EDQUOT);
	fsm.fail_cmd = 0;
	struct stat st;
	memset(ukva(U_DATA), 0, sizeof(st));
	KT_EXPECT_EQ(usys(sys___fstat50, sys___fstat50_args{(int)f1, (uint32_t)U_DATA}), 0L);
	memcpy(&st, ukva(U_DATA), sizeof(st));
	KT_EXPECT_EQ(st.st_size, 6);
	KT_EXPECT_EQ(fs_find("f")->size, 6u);
	KT_EXPECT_EQ(usys(sys_chflags, sys_chflags_args{ustr("/mnt/f"), 1}), -(long)EOPNOTSUPP);
	(void)usys(sys_close, sys_close_args{(int)f1});
	(void)usys(sys_close, sys_close_args{(int)f2});

	// Read-only on the server.
	KT_ASSERT_EQ(u_create("/mnt/g", "xyz", 3), 3L);
	fsm.deny_rw = true;
	KT_EXPECT_EQ(usys(sys_open, sys_open_args{ustr("/mnt/g"), O_RDWR, 0}), -(long)EACCES);
	before = nsent;
	const long g = usys(sys_open, sys_open_args{ustr("/mnt/g"), O_RDONLY, 0});
	KT_ASSERT(g >= 0);
	KT_EXPECT_EQ(fsm.last_open_mode & 3, 0);	// for reading
	char b[4];
	KT_EXPECT_EQ(u_read((int)g, b, 3), 3L);
	KT_EXPECT_EQ(memcmp(b, "xyz", 3), 0);
	(void)usys(sys_close, sys_close_args{(int)g});
	fsm.deny_rw = false;

	// Directories held open on the server.
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), 0L);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/e"), 0755}), 0L);
	long dfd = usys(sys_open, sys_open_args{ustr("/mnt/d"), O_RDONLY, 0});
	KT_ASSERT(dfd >= 0);
	before = nsent;
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/mnt/d"), ustr("/mnt/e")}), 0L);
	sent_since(before, got, sizeof(got));
	printf("rename over a directory: %s\n", got);
	// Closed (04), the target removed (01), renamed (07).
	KT_EXPECT(strstr(got, "04") != nullptr);
	KT_EXPECT(strstr(got, "01") != nullptr && strstr(got, "07") != nullptr &&
	    strstr(got, "01") < strstr(got, "07"));
	KT_EXPECT(strstr(got, "04") < strstr(got, "07"));
	KT_EXPECT(fs_find("d") == nullptr);
	KT_ASSERT(fs_find("e") != nullptr);
	KT_EXPECT(fs_find("e")->dir);
	(void)usys(sys_close, sys_close_args{(int)dfd});
	dfd = usys(sys_open, sys_open_args{ustr("/mnt/e"), O_RDONLY, 0});
	KT_ASSERT(dfd >= 0);
	before = nsent;
	KT_EXPECT_EQ(usys(sys_rmdir, sys_rmdir_args{ustr("/mnt/e")}), 0L);
	sent_since(before, got, sizeof(got));
	printf("rmdir: %s\n", got);
	KT_EXPECT(strstr(got, "04") != nullptr && strstr(got, "01") != nullptr &&
	    strstr(got, "04") < strstr(got, "01"));
	(void)usys(sys_close, sys_close_args{(int)dfd});
	// A directory opened and closed: its handle closed on the server.
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/h"), 0755}), 0L);
	dfd = usys(sys_open, sys_open_args{ustr("/mnt/h"), O_RDONLY, 0});
	KT_ASSERT(dfd >= 0);
	before = nsent;
	(void)usys(sys_close, sys_close_args{(int)dfd});
	const sent_msg *c = last_of(SMB_COM_CLOSE);
	KT_EXPECT(nsent > before && c != nullptr && le16dec(c->buf + 33) == 0x77);
	smbfs_env_down(&m);
	srv = script();
}

// Byte-range locks the mount refuses before the server hears of them (a
// directory, an unknown origin, a start before the file, a backward
// range from 0), a lock the server refuses (its error, the local lock
// taken back), a test of a range, and a release of a file no longer open
// there.
KTEST(smbfs_vnops, locks_refused_here_or_by_the_server)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	static char data[100];
	KT_ASSERT_EQ(u_create("/mnt/l", data, sizeof(data)), 100L);
	KT_ASSERT_EQ(usys(sys_mkdir, sys_mkdir_args{ustr("/mnt/d"), 0755}), 0L);
	const long fd = usys(sys_open, sys_open_args{ustr("/mnt/l"), O_RDWR, 0});
	KT_ASSERT(fd >= 0);
	static const struct {
		short type, whence;
		off_t start, len;
		long error;
	} bad[] = {
		{F_WRLCK, 7, 0, 10, -EINVAL},			// no such origin
		{F_WRLCK, SEEK_SET, -1, 10, -EINVAL},		// before the file
		{F_WRLCK, SEEK_END, -101, 10, -EINVAL},
		{F_WRLCK, SEEK_SET, 5, -6, -EINVAL},		// back past the start
		{F_WRLCK, SEEK_SET, 0, -1, -EINVAL},
		{F_WRLCK, SEEK_END, -100, 1, 0},		// the first byte, from the end
		{F_WRLCK, SEEK_SET, 5, -5, 0},			// bytes 0 to 4
		{F_WRLCK, SEEK_SET, 1, -1, 0},			// byte 0
	};
	for (const auto &b : bad) {
		const int before = fsm.requests[SMB_COM_LOCKING_ANDX];
		KT_EXPECT_EQ(u_setlk((int)fd, b.type, b.whence, b.start, b.len), b.error);
		KT_EXPECT_EQ(fsm.requests[SMB_COM_LOCKING_ANDX] - before, b.error == 0 ? 1 : 0);
		if (b.error == 0) {
			const sent_msg *l = last_of(SMB_COM_LOCKING_ANDX);
			KT_ASSERT(l != nullptr);
			KT_EXPECT_EQ(le32dec(l->buf + 33 + 20), 0u);
			KT_EXPECT_EQ(le32dec(l->buf + 33 + 24), b.len < 0 ? (uint32_t)-b.len : 1u);
		}
	}
	// A test of a range: nothing held against this process.
	struct flock fl;
	memset(&fl, 0, sizeof(fl));
	fl.l_type = F_WRLCK;
	fl.l_whence = SEEK_SET;
	fl.l_start = 0;
	fl.l_len = 10;
	memcpy(ukva(U_DATA), &fl, sizeof(fl));
	const int before = fsm.requests[SMB_COM_LOCKING_ANDX];
	KT_EXPECT_EQ(usys(sys_fcntl, sys_fcntl_args{(int)fd, F_GETLK, (uint32_t)U_DATA}), 0L);
	memcpy(&fl, ukva(U_DATA), sizeof(fl));
	KT_EXPECT_EQ(fl.l_type, F_UNLCK);
	KT_EXPECT_EQ(fsm.requests[SMB_COM_LOCKING_ANDX], before);
	// The server says no: its error, and the lock is not kept here.
	fsm.fail_cmd = SMB_COM_LOCKING_ANDX + 1;
	KT_EXPECT_EQ(u_setlk((int)fd, F_WRLCK, SEEK_SET, 50, 10), -(long)EDQUOT);
	fsm.fail_cmd = 0;
	// A directory takes no locks.
	const long dfd = usys(sys_open, sys_open_args{ustr("/mnt/d"), O_RDONLY, 0});
	KT_ASSERT(dfd >= 0);
	KT_EXPECT_EQ(u_setlk((int)dfd, F_RDLCK, SEEK_SET, 0, 1), -(long)EOPNOTSUPP);
	(void)usys(sys_close, sys_close_args{(int)dfd});
	(void)usys(sys_close, sys_close_args{(int)fd});
	smbfs_env_down(&m);
}

// A one-entry FIND_FIRST2 answer cut at the end of its entry, at each
// level: the name's terminating zero may go, a byte of the name may not;
// at 0x101, the entry's fixed part may not either.
KTEST(smbfs_server, find_entries_cut_at_their_ends)
{
	static const struct {
		int dindex, cut, error;
		const char *name;
	} cases[] = {
		{4, 0, 0, "entry-0000"}, {4, 1, 0, "entry-0000"}, {4, 2, EBADRPC, nullptr},
		{4, 11, EBADRPC, nullptr}, {4, 12, EBADRPC, nullptr},
		{7, 0, 0, "entry-0000"}, {7, 2, 0, "entry-0000"}, {7, 3, EBADRPC, nullptr},
		{7, 12, EBADRPC, nullptr}, {7, 13, EBADRPC, nullptr},
	};
	for (const auto &c : cases) {
		srv = script();
		srv.dindex = c.dindex;
		struct fsenv e;
		KT_ASSERT(fsenv_up(&e));
		find_total = 1;
		find_cut = c.cut;
		struct smbfs_fctx *ctx = nullptr;
		KT_ASSERT_EQ(smbfs_findopen(&e.root, "*", 1, 0x16, &cred0, &ctx), 0);
		const int error = smbfs_findnext(ctx, 10, &cred0);
		printf("dialect %d cut %d: %d\n", c.dindex, c.cut, error);
		KT_EXPECT_EQ(error, c.error);
		if (error == 0) {
			KT_EXPECT_STREQ(ctx->f_name, c.name);
			KT_EXPECT_EQ(ctx->f_nmlen, 10);
			KT_EXPECT_EQ(ctx->f_attr.fa_ino, e.root.n_ino + smbfs_hash(c.name, 10));
		}
		smbfs_findclose(ctx, &cred0);
		find_total = 0;
		find_cut = 0;
		fsenv_down(&e);
	}
	srv = script();
}

// A rename over a file the server will not remove fails with the
// server's error and renames nothing; a directory read from past its
// last entry gives nothing, not an error.
KTEST(smbfs_vnops, a_rename_whose_target_stays_and_a_read_past_the_entries)
{
	ktest_console_to_host();
	struct smbfs_env m;
	KT_ASSERT(smbfs_env_up(&m));
	KT_ASSERT_EQ(u_create("/mnt/a", "aa", 2), 2L);
	KT_ASSERT_EQ(u_create("/mnt/b", "bbb", 3), 3L);
	fsm.fail_cmd = SMB_COM_DELETE + 1;
	const int renames = fsm.requests[SMB_COM_RENAME];
	KT_EXPECT_EQ(usys(sys_rename, sys_rename_args{ustr("/mnt/a"), ustr("/mnt/b")}),
	    -(long)EDQUOT);
	fsm.fail_cmd = 0;
	KT_EXPECT_EQ(fsm.requests[SMB_COM_RENAME], renames);
	KT_ASSERT(fs_find("a") != nullptr && fs_find("b") != nullptr);
	KT_EXPECT_EQ(fs_find("a")->size, 2u);
	KT_EXPECT_EQ(fs_find("b")->size, 3u);
	// Four entries (".", "..", a, b): from the sixth slot on, nothing.
	const long fd = usys(sys_open, sys_open_args{ustr("/mnt"), O_RDONLY, 0});
	KT_ASSERT(fd >= 0);
	static const struct {
		int slot;
		long got;
	} reads[] = {{5, 0}, {3, 528}, {4, 0}, {2, 2 * 528}};
	for (const auto &r : reads) {
		KT_EXPECT_EQ(usys(sys_lseek, sys_lseek_args{(int)fd, 0, (uint32_t)(r.slot * 528), 0, 0}),
		    (long)r.slot * 528);
		KT_EXPECT_EQ(usys(sys___getdents30, sys___getdents30_args{(int)fd, (uint32_t)U_DATA,
		    4 * 528}), r.got);
	}
	(void)usys(sys_close, sys_close_args{(int)fd});
	smbfs_env_down(&m);
}

// Reads and writes by the server's limits: no outstanding request
// allowed still sends one; large writes without large files stop at
// 4 GiB; writes without large writes go in pieces of the buffer less 96;
// a buffer too small for any data sends nothing; a caller the share
// refuses sends nothing.
KTEST(smb_requester, reads_and_writes_at_the_servers_limits)
{
	static uint8_t buf[10000];
	struct iovec iov;
	// A maximum of 0 outstanding requests counts as 1.
	srv = script();
	srv.maxmux = 0;
	struct fsenv e;
	KT_ASSERT(fsenv_up(&e));
	srv.file_size = 100;
	struct uio uio = sys_uio(buf, 10, 0, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	fsenv_down(&e);
	// Large writes, no large files.
	srv = script();
	srv.caps = 0x8010;
	KT_ASSERT(fsenv_up(&e));
	int before = nsent;
	uio = sys_uio(buf, 10, (off_t)1 << 32, UIO_WRITE, &iov);
	KT_EXPECT_EQ(smb_write(e.ssp, 0x4001, &uio, &cred0), EFBIG);
	KT_EXPECT_EQ(nsent, before);
	fsenv_down(&e);
	// Large files, no large writes: pieces of 16,644 less 96.
	srv = script();
	srv.caps = 0x4018;
	KT_ASSERT(fsenv_up(&e));
	before = nsent;
	uio = sys_uio(buf, 10000, 0, UIO_WRITE, &iov);
	static uint8_t big[40000];
	uio = sys_uio(big, sizeof(big), 0, UIO_WRITE, &iov);
	KT_EXPECT_EQ(smb_write(e.ssp, 0x4001, &uio, &cred0), 0);
	KT_ASSERT_EQ(nsent - before, 3);
	KT_EXPECT_EQ(le16dec(sent[before % 16].buf + 33 + 20), 16644 - 96);
	KT_EXPECT_EQ(le16dec(sent[(before + 2) % 16].buf + 33 + 20), 40000 - 2 * (16644 - 96));
	// Refused callers.
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	struct smb_cred us = {curlwp, user};
	e.ssp->ss_mode = 0700;
	before = nsent;
	uio = sys_uio(buf, 10, 0, UIO_READ, &iov);
	KT_EXPECT_EQ(smb_read(e.ssp, 0x4001, &uio, &us), EACCES);
	uio = sys_uio(buf, 10, 0, UIO_WRITE, &iov);
	KT_EXPECT_EQ(smb_write(e.ssp, 0x4001, &uio, &us), EACCES);
	KT_EXPECT_EQ(nsent, before);
	kauth_cred_free(user);
	fsenv_down(&e);
	// Buffers of 48 and 96 bytes: no room for data, nothing sent.
	static const struct {
		int dindex;
		uint32_t maxbuf, caps;
	} tiny[] = {{3, 48, 0}, {7, 96, 0x0018}};
	for (const auto &t : tiny) {
		srv = script();
		srv.dindex = t.dindex;
		srv.maxbuf = t.maxbuf;
		srv.caps = t.caps;
		KT_ASSERT(fsenv_up(&e));
		for (int rw = 0; rw < 2; rw++) {
			before = nsent;
			uio = sys_uio(buf, 10, 0, rw == 0 ? UIO_READ : UIO_WRITE, &iov);
			KT_EXPECT_EQ(rw == 0 ? smb_read(e.ssp, 0x4001, &uio, &cred0) :
			    smb_write(e.ssp, 0x4001, &uio, &cred0), EIO);
			KT_EXPECT_EQ(nsent, before);
		}
		fsenv_down(&e);
	}
	srv = script();
}

// A user may make a circuit of its own (owner and group left to it), and
// it is then the circuit's owner.
KTEST(smb_requester, a_user_makes_a_circuit_of_its_own)
{
	boot();
	srv = script();
	kauth_cred_t user = kauth_cred_alloc();
	kauth_cred_setuid(user, 1000);
	kauth_cred_seteuid(user, 1000);
	kauth_cred_setgid(user, 100);
	kauth_cred_setegid(user, 100);
	struct smb_cred us = {curlwp, user};
	struct smb_vcspec spec = vcspec("zorvex", "pw", "");
	struct smb_vc *vcp = nullptr;
	KT_EXPECT_EQ(smb_vc_create(&spec, &us, &vcp), 0);
	KT_ASSERT(vcp != nullptr);
	KT_EXPECT_EQ(vcp->vc_uid, 1000u);
	KT_EXPECT_EQ(vcp->vc_grp, 100u);
	smb_vc_put(vcp, &us);
	KT_EXPECT(smb_vclist.co_children == nullptr);
	kauth_cred_free(user);
}
