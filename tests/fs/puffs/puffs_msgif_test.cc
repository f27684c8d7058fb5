// The puffs message layer driven as the server would drive it: frames read
// off the queue, replies written back, server requests, the server's death.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/signalvar.h"
#include "sys/pool.h"
#include "lib/libkern/libkern.h"
#include "fs/puffs/puffs_msgif.h"
#include "fs/puffs/puffs_node.h"
#include "tests/fs/tmpfs/tmpfs_env.h"
#include "tests/runner/ktest.h"
#include "tests/runner/ktest_console.h"
#include "sys/debug_check.h"

namespace {

// Every test plays both kernel and server on this one mount from a single flow of control:
// request() queues a frame, server_read() takes it, server_reply() feeds an answer to the
// dispatcher, and puffs_msg_wait() collects the result. A wait therefore has to come after
// whatever finishes its request, since nothing else would wake it. setup() has to run first in
// each test, as it wipes the mount and so restarts the ids and empties the queues.
puffs_mount pm;	// mutexes want 32-bit addresses

void
setup(void)
{
	// The console, the environment and the pools outlive a single test, so they are brought up
	// once; only the mount is made anew on each call.
	static bool started;
	if (!started) {
		ktest_console_to_host();
		tmpfs_env_boot(0);
		puffs_pools_init();
		started = true;
	}
	// The wipe also clears pmp_docompat and pmp_status, so the status is set after it, and a test
	// that wants the old layout sets its flag after setup().
	memset(&pm, 0, sizeof(pm));
	puffs_mount_msginit(&pm);
	pm.pmp_status = PUFFSTAT_RUNNING;
}

// Queues a request and returns without waiting. The caller keeps a hold on the park and must give
// it up with puffs_msgmem_release(), even when the request is one-way or has failed. The cookie is
// always 9, which the id test looks for in the header it reads.
puffs_msgpark *
request(int cls, int op, size_t len, bool oneway = false)
{
	puffs_msgpark *park;
	void *mem;
	KT_EXPECT_EQ(puffs_msgmem_alloc(len, &park, &mem, true), 0);
	puffs_msg_setinfo(park, cls, op, 9);
	// Set before the enqueue, which decides by it whether the frame gets an id and waits for a
	// reply.
	if (oneway)
		puffs_msg_setfaf(park);
	puffs_msg_enqueue(&pm, park);
	return park;
}

// The server reads one frame: returns a copy of its header.
int
server_read(puffs_req *out, size_t *len)
{
	uint8_t *data;
	void *tok;
	// The 1 asks not to block: an empty queue gives EWOULDBLOCK, which tests use to show that
	// nothing was sent. On an error there is no token to release and the caller's header stays
	// untouched.
	int e = puffs_msgif_getout(&pm, 65536, 1, &data, len, &tok);
	if (e != 0)
		return e;
	// The data belongs to the park, and releasing a one-way frame can drop the last hold on it, so
	// the header is copied out first.
	memcpy(out, data, sizeof(*out));
	// The 0 reports the frame as delivered. A nonzero error here would end the request with that
	// error instead.
	puffs_msgif_releaseout(&pm, tok, 0);
	return 0;
}

// Answers with the header that was read, so id, class and operation match the request, and with
// zeros for the payload. The dispatcher learns the size only from pth_framelen, so a test can
// claim any length up to the 4096 bytes of the buffer, including one that is wrong for the
// request.
void
server_reply(const puffs_req &req, int rv, size_t len = sizeof(puffs_req))
{
	static uint8_t frame[4096];
	memset(frame, 0, sizeof(frame));
	puffs_req r = req;
	r.preq_rv = rv;
	r.preq_pth.pth_framelen = len;
	memcpy(frame, &r, sizeof(r));
	(void)puffs_msgif_dispatch(&pm, (putter_hdr *)frame);
}

} // namespace

// Ids are given out only to requests that expect a reply: the first gets 0, the one-way frame
// shows 0 without using up a number, and the third gets 1.
KTEST(puffs_msgif, ids_count_from_zero_and_one_way_frames_carry_none)
{
	setup();
	puffs_msgpark *a = request(PUFFSOP_VN, PUFFS_VN_GETATTR, sizeof(puffs_vnmsg_getattr));
	puffs_msgpark *b = request(PUFFSOP_VN, PUFFS_VN_RECLAIM, 48, true);
	puffs_msgpark *c = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	KT_EXPECT_EQ(puffs_msgif_waitcount(&pm), 3);
	puffs_req h[3];
	size_t len[3];
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(server_read(&h[i], &len[i]), 0);
	KT_EXPECT_EQ(h[0].preq_id, 0u);
	KT_EXPECT_EQ(h[0].preq_buflen, 276u);
	KT_EXPECT_EQ(len[0], 276u);
	KT_EXPECT_EQ(h[1].preq_id, 0u);
	KT_EXPECT((h[1].preq_opclass & PUFFSOPFLAG_ONEWAY) != 0);
	KT_EXPECT_EQ(h[2].preq_id, 1u);
	KT_EXPECT_EQ(h[2].preq_cookie, 9u);
	// The count covers only frames the server has yet to read; two requests still await replies
	// here.
	KT_EXPECT_EQ(puffs_msgif_waitcount(&pm), 0);

	// Answers in the other order; a second answer to one id is dropped.
	server_reply(h[2], EACCES);
	server_reply(h[2], 0);
	server_reply(h[0], 0);
	// The first answer took the request off the reply queue, so the later 0 found nothing to match
	// and EACCES stands.
	KT_EXPECT_EQ(puffs_msg_wait(&pm, c), EACCES);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, a), 0);
	// Nobody answers a one-way request, so waiting on it returns 0 without a reply.
	KT_EXPECT_EQ(puffs_msg_wait(&pm, b), 0);
	puffs_msgpark *all[] = {a, b, c};
	for (puffs_msgpark *p : all)
		puffs_msgmem_release(p);
	puffs_req none;
	size_t n;
	// The dropped second answer did not make the kernel send anything back either.
	KT_EXPECT_EQ(server_read(&none, &n), EWOULDBLOCK);
	puffs_mount_msgfini(&pm);
}

// With puffsdebug set, each enqueue dumps both queues: their totals, and
// above 1 every waiting element; at 0 it prints nothing.
KTEST(puffs_msgif, puffsdebug_dumps_both_queues_at_each_enqueue)
{
	setup();
	ktest_console_capture();
	puffs_msgpark *a = request(PUFFSOP_VN, PUFFS_VN_GETATTR, sizeof(puffs_vnmsg_getattr));
	KT_EXPECT_EQ(strlen(ktest_console_captured()), 0u);
	puffs_req h;
	size_t len;
	KT_ASSERT_EQ(server_read(&h, &len), 0);	// a now awaits its reply

	puffsdebug = 2;
	// Capturing again starts with an empty buffer, so the text below comes from one enqueue alone.
	ktest_console_capture();
	puffs_msgpark *b = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	const char *out = ktest_console_captured();
	char want[256];
	snprintf(want, sizeof(want), "park %p, preq %p, id 0\n\tcopy %zu, max %zu - done: %p/%p\n",
	    (void *)a, (void *)a->park_preq, a->park_copylen, a->park_maxlen, (void *)nullptr,
	    (void *)nullptr);
	KT_EXPECT(strstr(out, want) != nullptr);
	snprintf(want, sizeof(want), "park %p, preq %p, id 1\n", (void *)b, (void *)b->park_preq);
	KT_EXPECT(strstr(out, want) != nullptr);
	// The expected text is built from the park after the enqueue, which works because nothing has
	// changed its flags or holds since the dump.
	snprintf(want, sizeof(want), "\tflags 0x%08x, refcount %d, cv/mtx: %p/%p\n",
	    (unsigned)b->park_flags, b->park_refcount, (void *)&b->park_cv, (void *)&b->park_mtx);
	KT_EXPECT(strstr(out, want) != nullptr);
	KT_EXPECT((b->park_flags & (PARKFLAG_ONQUEUE1 | PARKFLAG_WANTREPLY)) ==
	    (PARKFLAG_ONQUEUE1 | PARKFLAG_WANTREPLY));
	// Each queue's elements, then its total: the one to the server first.
	snprintf(want, sizeof(want), "cv/mtx: %p/%p\npuffs waitqueue at %p dumped, 1 total\n"
	    "park %p,", (void *)&b->park_cv, (void *)&b->park_mtx, (void *)&pm.pmp_msg_touser,
	    (void *)a);
	// One string spans the end of the first queue and the start of the second, so this match fixes
	// the order as well as the text: b, the total of the queue to the server, then a.
	KT_EXPECT(strstr(out, want) != nullptr);
	snprintf(want, sizeof(want), "puffs waitqueue at %p dumped, 1 total\n",
	    (void *)&pm.pmp_msg_replywait);
	KT_EXPECT(strstr(out, want) != nullptr);

	// At 1 only the totals.
	puffsdebug = 1;
	ktest_console_capture();
	puffs_msgpark *c = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	out = ktest_console_captured();
	KT_EXPECT(strstr(out, "park ") == nullptr);
	// The queue to the server holds b and c, both unread, and a still awaits its reply: 2 and 1.
	snprintf(want, sizeof(want), "puffs waitqueue at %p dumped, 2 total\n"
	    "puffs waitqueue at %p dumped, 1 total\n", (void *)&pm.pmp_msg_touser,
	    (void *)&pm.pmp_msg_replywait);
	KT_EXPECT_EQ(strcmp(out, want), 0);
	// The variable is global and setup() does not reset it, so leaving it set would make later
	// tests print dumps.
	puffsdebug = 0;
	ktest_console_to_host();

	// Closing has to finish requests from both queues: a from those awaiting replies, b and c from
	// those never read.
	KT_EXPECT_EQ(puffs_msgif_close(&pm), 0);
	puffs_msgpark *all[] = {a, b, c};
	for (puffs_msgpark *p : all) {
		KT_EXPECT_EQ(puffs_msg_wait(&pm, p), ENXIO);
		puffs_msgmem_release(p);
	}
	puffs_mount_msgfini(&pm);
}

KTEST(puffs_msgif, overlong_reply_fails_the_request)
{
	setup();
	puffs_msgpark *a = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	puffs_req h;
	size_t n;
	KT_ASSERT_EQ(server_read(&h, &n), 0);
	// The request has room for 132 bytes, so a reply of 133 is one too many to copy back. It must
	// end the request with an error rather than leave it waiting.
	server_reply(h, 0, 133);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, a), EPROTO);
	puffs_msgmem_release(a);
	puffs_mount_msgfini(&pm);
}

KTEST(puffs_msgif, server_requests_answered_by_class_and_length)
{
	setup();
	// The flush rows differ by one byte: 67 is refused for its length, while 68 passes that check
	// and gets as far as the missing thread.
	struct {
		int cls;
		size_t len;
		int rv;
	} cases[] = {
		{PUFFSOP_FLUSH, 67, EINVAL},
		{3, sizeof(puffs_req), EOPNOTSUPP},
		{0, sizeof(puffs_req), EOPNOTSUPP},
		{PUFFSOP_FLUSH, 68, ENXIO},	// no operations thread yet
		{PUFFSOP_UNMOUNT, sizeof(puffs_req), ENXIO},
	};
	for (auto &c : cases) {
		puffs_req r;
		memset(&r, 0, sizeof(r));
		r.preq_opclass = (uint16_t)c.cls;
		r.preq_id = 1234;
		// These classes mark a request from the server, so the dispatcher queues an answer to it
		// instead of looking for a waiting park.
		server_reply(r, 0, c.len);
		puffs_req resp;
		size_t n;
		KT_ASSERT_EQ(server_read(&resp, &n), 0);
		// The answer is a bare header whatever the request's length, and it carries back the
		// server's own id and class. It is flagged one-way because the kernel expects nothing in
		// return.
		KT_EXPECT_EQ(n, sizeof(puffs_req));
		KT_EXPECT_EQ(resp.preq_rv, c.rv);
		KT_EXPECT_EQ(resp.preq_id, 1234u);
		KT_EXPECT_EQ(resp.preq_opclass, c.cls | PUFFSOPFLAG_ISRESPONSE | PUFFSOPFLAG_ONEWAY);
	}
	puffs_mount_msgfini(&pm);
}

KTEST(puffs_msgif, server_death_fails_waiters_and_runs_completions)
{
	setup();
	// Static, so that the lambda can use them without a capture and still convert to a plain
	// function pointer.
	static int called, called_rv;
	called = 0;
	puffs_msgpark *read = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	puffs_req h;
	size_t n;
	KT_ASSERT_EQ(server_read(&h, &n), 0);
	puffs_msgpark *unread = request(PUFFSOP_VN, PUFFS_VN_OPEN, 132);
	puffs_msgpark *call;
	void *mem;
	KT_ASSERT_EQ(puffs_msgmem_alloc(48, &call, &mem, true), 0);
	puffs_msg_setinfo(call, PUFFSOP_VN, PUFFS_VN_POLL, 9);
	// The outcome of this request goes to the callback, which finds the error already in preq_rv.
	// The caller's hold on the park is separate and is still released at the end.
	puffs_msg_setcall(call, [](puffs_mount *, puffs_req *r, void *) {
		called++;
		called_rv = r->preq_rv;
	}, nullptr);
	puffs_msg_enqueue(&pm, call);

	// The close meets one request awaiting its reply, one unread, and one unread with a callback;
	// each must end exactly once with ENXIO.
	KT_EXPECT_EQ(puffs_msgif_close(&pm), 0);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, read), ENXIO);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, unread), ENXIO);
	KT_EXPECT_EQ(called, 1);
	KT_EXPECT_EQ(called_rv, ENXIO);
	KT_EXPECT_EQ(puffs_msgif_waitcount(&pm), 0);
	KT_EXPECT_EQ(server_read(&h, &n), ENXIO);
	// Later requests fail before any queue.
	puffs_msgpark *late = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, late), ENXIO);
	puffs_msgpark *all[] = {read, unread, call, late};
	for (puffs_msgpark *p : all)
		puffs_msgmem_release(p);
	puffs_mount_msgfini(&pm);
}

KTEST(puffs_msgif, old_layout_getattr_goes_out_converted)
{
	setup();
	pm.pmp_docompat = true;
	puffs_msgpark *a = request(PUFFSOP_VN, PUFFS_VN_GETATTR, sizeof(puffs_vnmsg_getattr));
	puffs_req h;
	size_t n;
	KT_ASSERT_EQ(server_read(&h, &n), 0);
	// The new record is 276 bytes and the old one 240; both the returned length and preq_buflen
	// must show the converted size.
	KT_EXPECT_EQ(n, 240u);
	KT_EXPECT_EQ(h.preq_buflen, 240u);
	// Built by hand because server_reply() can send only zeros after the header, and this test
	// needs attributes in the old form.
	static uint8_t frame[240];
	memset(frame, 0, sizeof(frame));
	memcpy(frame, &h, sizeof(h));
	((puffs_req *)frame)->preq_pth.pth_framelen = 240;
	puffs_oldvattr o;
	memset(&o, 0, sizeof(o));
	o.va_mode = 0755;
	o.va_size = 12345;
	// The attributes of the old record start at byte 128 of the frame.
	memcpy(frame + 128, &o, sizeof(o));
	(void)puffs_msgif_dispatch(&pm, (putter_hdr *)frame);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, a), 0);
	// The answer has been widened in place, so the new structure can be read from the park and its
	// length is back to that of the full record.
	auto *g = (puffs_vnmsg_getattr *)a->park_preq;
	KT_EXPECT_EQ(g->pvnr_va.va_mode, 0755u);
	KT_EXPECT_EQ(g->pvnr_va.va_size, 12345u);
	KT_EXPECT_EQ(g->pvn_pr.preq_pth.pth_framelen, sizeof(puffs_vnmsg_getattr));
	puffs_msgmem_release(a);
	puffs_mount_msgfini(&pm);
}

KTEST(puffs_node, cookie_hash_and_reused_cookies_reported)
{
	setup();
	puffs_nodehash_init(&pm, 256);
	pm.pmp_root_cookie = 100;
	// The pointer difference is the bucket number, so this pins the hash itself: cookie 1 falls in
	// bucket 6 of 256.
	KT_EXPECT_EQ(puffs_cookie2hashlist(&pm, 1) - pm.pmp_pnodehash, 6);

	puffs_pnode *pn = puffs_pnode_make(&pm, 7, 4096);
	// Lookups in the cookie hash are made with pmp_lock held.
	mutex_enter(&pm.pmp_lock);
	KT_EXPECT(puffs_cookie2pnode(&pm, 7) == pn);
	KT_EXPECT(puffs_cookie2pnode(&pm, 8) == nullptr);
	mutex_exit(&pm.pmp_lock);

	// The rows depend on their order: the first claim of 8 succeeds and leaves it on the list of
	// cookies being made, which is why the second one fails.
	struct {
		uint32_t cookie;
		int rv;
		const char *report;
	} cases[] = {
		{0, EOPNOTSUPP, nullptr},
		{100, EPROTO, "cookie exists"},		// the root's
		{7, EPROTO, "cookie exists"},		// a live node's
		{8, 0, nullptr},
		{8, EPROTO, "newcookie exists"},	// still being made
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(puffs_newcookie_claim(&pm, c.cookie), c.rv);
		uint8_t *data;
		void *tok;
		size_t len;
		// Read directly instead of through server_read(), because the error number and text lie
		// beyond the header and must be checked before the frame is released.
		int e = puffs_msgif_getout(&pm, 65536, 1, &data, &len, &tok);
		if (c.report == nullptr) {
			KT_EXPECT_EQ(e, EWOULDBLOCK);
			continue;
		}
		KT_ASSERT_EQ(e, 0);
		const puffs_error *perr = (const puffs_error *)data;
		KT_EXPECT_EQ(len, sizeof(puffs_error));
		KT_EXPECT_EQ(perr->perr_pr.preq_opclass, PUFFSOP_ERROR | PUFFSOPFLAG_ONEWAY);
		KT_EXPECT_EQ(perr->perr_pr.preq_optype, PUFFS_ERR_MAKENODE);
		KT_EXPECT_EQ(perr->perr_pr.preq_cookie, c.cookie);
		// The server is told EEXIST, the actual trouble, while the caller of the claim gets
		// EPROTO.
		KT_EXPECT_EQ(perr->perr_error, EEXIST);
		KT_EXPECT_EQ(strcmp(perr->perr_str, c.report), 0);
		puffs_msgif_releaseout(&pm, tok, 0);
	}
	// Making the node takes the cookie off the list being made.
	puffs_pnode *pn8 = puffs_pnode_make(&pm, 8, 0);
	KT_EXPECT(LIST_EMPTY(&pm.pmp_newcookie));
	// Each update flag is turned into its local counterpart in pn_stat, and the size is kept in
	// pn_mc_size.
	puffs_updatenode(pn8, PN_UPD_MTIME | PN_UPD_SIZE, 55);
	KT_EXPECT_EQ(pn8->pn_stat, PN_LOCAL_MTIME | PN_LOCAL_SIZE);
	KT_EXPECT_EQ(pn8->pn_mc_size, 55u);
	// The lowest flag alone is a change too.
	pn8->pn_stat = 0;
	puffs_updatenode(pn8, PN_UPD_ATIME, 0);
	KT_EXPECT_EQ(pn8->pn_stat, PN_LOCAL_ATIME);
	puffs_pnode *made[] = {pn, pn8};
	for (puffs_pnode *p : made) {
		// A node leaves the hash before it is released, and both happen before the table goes, so
		// no bucket points at a freed node.
		puffs_pnode_unhash(&pm, p);
		puffs_releasenode(p);
	}
	puffs_nodehash_fini(&pm);
	puffs_mount_msgfini(&pm);
}

KTEST(puffs_msgif, reply_errno_out_of_range_reported_with_the_routine)
{
	setup();
	// Values 0 to 96 pass through unchanged. 97 is the first above the range, and negative values
	// are outside it too; those become EPROTO for the caller, while the report keeps the number
	// the server sent.
	struct {
		int rv, want;
		bool reported;
	} cases[] = {
		{0, 0, false}, {96, 96, false}, {97, EPROTO, true}, {120, EPROTO, true},
		{-3, EPROTO, true},
	};
	for (auto &c : cases) {
		KT_EXPECT_EQ(puffs_checkerr(&pm, c.rv, "puffs_vnop_rmdir", 5), c.want);
		uint8_t *data;
		void *tok;
		size_t len;
		int e = puffs_msgif_getout(&pm, 65536, 1, &data, &len, &tok);
		if (!c.reported) {
			KT_EXPECT_EQ(e, EWOULDBLOCK);
			continue;
		}
		KT_ASSERT_EQ(e, 0);
		const puffs_error *perr = (const puffs_error *)data;
		KT_EXPECT_EQ(perr->perr_pr.preq_optype, PUFFS_ERR_ERROR);
		KT_EXPECT_EQ(perr->perr_error, c.rv);
		KT_EXPECT_EQ(strcmp(perr->perr_str, "puffs_vnop_rmdir"), 0);
		puffs_msgif_releaseout(&pm, tok, 0);
	}
	puffs_mount_msgfini(&pm);
}

// Server input the kernel must survive: mutated replies and requests
// (lengths, ids, classes, errno, old-layout records) in a bounded run.
KTEST(puffs_msgif, mutated_server_frames_neither_crash_nor_strand_requests)
{
	setup();
	pm.pmp_docompat = true;
	// A fixed seed makes a failing run repeatable. It must not be 0, since shifting and xoring
	// would then give 0 for ever.
	uint32_t seed = 0x2545f491;
	auto rnd = [&seed] {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		return seed;
	};
	constexpr int N = 24;
	static const struct {
		int op;
		size_t len;
	} kinds[] = {
		{PUFFS_VN_GETATTR, sizeof(puffs_vnmsg_getattr)},
		{PUFFS_VN_LOOKUP, sizeof(puffs_vnmsg_lookup)},
		{PUFFS_VN_CREATE, sizeof(puffs_vnmsg_create)},
		{PUFFS_VN_SYMLINK, sizeof(puffs_vnmsg_symlink)},
		{PUFFS_VN_ACCESS, sizeof(puffs_vnmsg_open)},
		{PUFFS_VN_READ, sizeof(puffs_vnmsg_rw) + 512},
	};
	puffs_msgpark *parks[N];
	for (int i = 0; i < N; i++) {
		auto &k = kinds[i % 6];
		parks[i] = request(PUFFSOP_VN, k.op, k.len);
		puffs_req h;
		size_t n;
		// Reads take the oldest frame, not the one just queued. Two rounds in three read one, so
		// of the 24 requests the first 16 end up awaiting replies and the last 8 remain unread.
		if (i % 3 != 0)	// some stay unread
			KT_ASSERT_EQ(server_read(&h, &n), 0);
	}
	static uint8_t frame[4096];
	for (int it = 0; it < 3000; it++) {
		// Gives 8 to 4095 bytes, so some frames are too short to hold a full header.
		const size_t len = 8 + rnd() % (sizeof(frame) - 8);
		for (size_t j = 0; j < len; j++)
			frame[j] = (uint8_t)rnd();
		puffs_req *r = (puffs_req *)frame;
		r->preq_pth.pth_framelen = (rnd() & 7) == 0 ? rnd() : len;
		// A claimed length never exceeds the bytes just filled in, so the dispatcher is not sent
		// past the end of this frame's data.
		if (r->preq_pth.pth_framelen > len)
			r->preq_pth.pth_framelen = len;
		if (len >= sizeof(puffs_req)) {
			// Ids run from 0 to 25 while requests hold 0 to 23, so replies hit waiting requests,
			// unread ones and, with 24 and 25, none. Fully random ids would hardly ever match.
			r->preq_id = rnd() % (N + 2);
			r->preq_opclass = (uint16_t)(rnd() % 8);
		}
		(void)puffs_msgif_dispatch(&pm, (putter_hdr *)frame);
		// Drain what the kernel answered, skipping the requests still unread.
		for (;;) {
			uint8_t *data;
			void *tok;
			size_t n;
			// The head is examined before the read because puffs_msgif_getout() takes whatever
			// comes first, and taking a request here would move it on to await a reply.
			mutex_enter(&pm.pmp_lock);
			puffs_msgpark *head = TAILQ_FIRST(&pm.pmp_msg_touser);
			const bool resp = head != nullptr &&
			    (head->park_preq->preq_opclass & PUFFSOPFLAG_ISRESPONSE);
			mutex_exit(&pm.pmp_lock);
			if (!resp)
				break;
			KT_ASSERT_EQ(puffs_msgif_getout(&pm, 65536, 1, &data, &n, &tok), 0);
			puffs_msgif_releaseout(&pm, tok, 0);
		}
	}
	mutex_enter(&pm.pmp_lock);
	// Called with pmp_lock held. It must end whatever the random frames left unfinished, on both
	// queues.
	puffs_userdead(&pm);
	mutex_exit(&pm.pmp_lock);
	KT_EXPECT_EQ(puffs_msgif_waitcount(&pm), 0);
	KT_EXPECT(TAILQ_EMPTY(&pm.pmp_msg_replywait));
	for (auto *p : parks) {
		// Checked before the wait, which would hang on a stranded request instead of reporting it.
		// The wait's result is ignored because a random reply may have set it.
		KT_EXPECT(p->park_flags & PARKFLAG_DONE);
		(void)puffs_msg_wait(&pm, p);
		puffs_msgmem_release(p);
	}
	puffs_mount_msgfini(&pm);
}

KTEST(puffs_msgif, fatal_signal_at_enqueue_sends_only_inactive_one_way)
{
	setup();
	// Marks SIGINT directly in the current thread's pending set or takes it out again; no signal
	// is delivered.
	auto post = [](bool on) {
		if (on)
			sigaddset(&curlwp->l_sigpend.sp_set, SIGINT);
		else
			sigdelset(&curlwp->l_sigpend.sp_set, SIGINT);
	};
	// Pending at enqueue: not sent, except INACTIVE which goes one-way.
	post(true);
	puffs_msgpark *a = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	puffs_msgpark *in = request(PUFFSOP_VN, PUFFS_VN_INACTIVE, 44);
	// Cleared before the waits, so the results show only what the enqueue made of the signal.
	post(false);
	KT_EXPECT_EQ(puffs_msgif_waitcount(&pm), 1);
	puffs_req h;
	size_t n;
	KT_ASSERT_EQ(server_read(&h, &n), 0);
	KT_EXPECT_EQ(h.preq_optype, PUFFS_VN_INACTIVE);
	// It was queued as an ordinary two-way request; the enqueue itself turned it one-way.
	KT_EXPECT((h.preq_opclass & PUFFSOPFLAG_ONEWAY) != 0);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, a), EINTR);

	puffs_msgpark *all[] = {a, in};
	for (puffs_msgpark *p : all)
		puffs_msgmem_release(p);
	puffs_mount_msgfini(&pm);
}

// Nodes, cached attributes and parks come from their own named pools.
KTEST(puffs_node, nodes_and_parks_come_from_named_pools)
{
	setup();
	struct {
		struct pool *pp;
		const char *name;
	} pools[] = {{&puffs_pnpool, "puffpnpl"}, {&puffs_vapool, "puffvapl"},
	    {&puffs_parkpc->pc_pool, "puffprkl"}};
	for (auto &p : pools)
		KT_EXPECT_STREQ(p.pp->pr_wchan, p.name);
	KT_ASSERT_EQ(puffs_nodehash_init(&pm, 16), 0);
	// Counts are compared with a starting value, because the pools are shared with the tests that
	// ran before.
	const unsigned int nodes = puffs_pnpool.pr_nout;
	puffs_pnode *pn = puffs_pnode_make(&pm, 41, 0);
	KT_EXPECT_EQ(puffs_pnpool.pr_nout, nodes + 1);
	KT_EXPECT(pn->pn_vacache == nullptr);
	puffs_pnode_unhash(&pm, pn);
	puffs_releasenode(pn);
	KT_EXPECT_EQ(puffs_pnpool.pr_nout, nodes);
	puffs_nodehash_fini(&pm);

	// A park comes either from the cache, which counts a hit, or from the pool behind it, which
	// counts a get. Only the sum is sure to grow.
	const unsigned long parks = puffs_parkpc->pc_pool.pr_nget + puffs_parkpc->pc_hits;
	puffs_msgpark *park = nullptr;
	void *mem = nullptr;
	KT_ASSERT_EQ(puffs_msgmem_alloc(64, &park, &mem, true), 0);
	// A park may have been used before, so the fields for a completion must come back cleared or
	// an old callback could run for a new request.
	KT_EXPECT(park->park_creq == nullptr && park->park_done == nullptr);
	puffs_msgmem_release(park);
	KT_EXPECT(puffs_parkpc->pc_pool.pr_nget + puffs_parkpc->pc_hits > parks);
}

KTEST(puffs_msgif, replies_at_the_length_bounds_and_for_an_unknown_id)
{
	setup();
	puffs_msgpark *a;
	void *mem;
	// Allocated here rather than by request() to keep the pointer to the frame's memory, where the
	// reply's bytes are checked later.
	KT_ASSERT_EQ(puffs_msgmem_alloc(132, &a, &mem, true), 0);
	puffs_msg_setinfo(a, PUFFSOP_VN, PUFFS_VN_ACCESS, 9);
	puffs_msg_enqueue(&pm, a);
	puffs_req h;
	size_t n;
	KT_ASSERT_EQ(server_read(&h, &n), 0);
	KT_EXPECT_EQ(n, 132u);

	// An answer for an id nobody waits on leaves the request waiting and
	// gets no answer back.
	puffs_req other = h;
	other.preq_id = h.preq_id + 77;
	server_reply(other, EIO);
	KT_EXPECT_EQ(a->park_flags & PARKFLAG_DONE, 0);
	puffs_req none;
	KT_EXPECT_EQ(server_read(&none, &n), EWOULDBLOCK);

	// Frames one byte shorter than the header, and flush requests one
	// byte either side of their size.
	struct {
		int	cls;
		size_t	len;
		int	dispatched;
		bool	answered;
		int	rv;
	} const cases[] = {
		{PUFFSOP_VN, sizeof(puffs_req) - 1, EINVAL, true, EINVAL},
		{PUFFSOP_VN, sizeof(puffs_req), 0, false, 0},
		{PUFFSOP_FLUSH, sizeof(puffs_flush) + 1, 0, true, EINVAL},
		{PUFFSOP_FLUSH, sizeof(puffs_flush) - 1, 0, true, EINVAL},
	};
	for (const auto &c : cases) {
		static uint8_t frame[256];
		memset(frame, 0, sizeof(frame));
		puffs_req r = other;
		r.preq_opclass = (uint16_t)c.cls;
		r.preq_pth.pth_framelen = c.len;
		memcpy(frame, &r, sizeof(r));
		KT_EXPECT_EQ(puffs_msgif_dispatch(&pm, (putter_hdr *)frame), c.dispatched);
		puffs_req resp;
		KT_EXPECT_EQ(server_read(&resp, &n), c.answered ? 0 : EWOULDBLOCK);
		if (c.answered)
			KT_EXPECT_EQ(resp.preq_rv, c.rv);
		// None of these frames may finish the real request, which stays waiting throughout.
		KT_EXPECT_EQ(a->park_flags & PARKFLAG_DONE, 0);
	}

	// The answer of exactly the request's length arrives whole.
	static uint8_t frame[132];
	memset(frame, 0, sizeof(frame));
	puffs_req r = h;
	r.preq_rv = EACCES;
	r.preq_pth.pth_framelen = sizeof(frame);
	memcpy(frame, &r, sizeof(r));
	// Marks the last byte of the frame, and the next line the first byte after the header, so a
	// copy cut short at either end would show.
	frame[131] = 0x5a;
	frame[sizeof(puffs_req)] = 0xa5;
	KT_EXPECT_EQ(puffs_msgif_dispatch(&pm, (putter_hdr *)frame), 0);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, a), EACCES);
	KT_EXPECT_EQ(((uint8_t *)mem)[131], 0x5a);
	KT_EXPECT_EQ(((uint8_t *)mem)[sizeof(puffs_req)], 0xa5);
	puffs_msgmem_release(a);
	puffs_mount_msgfini(&pm);
}

// Every park goes back to its cache once both its holders are done with
// it: the caller's release and the server's read of a one-way frame, the
// reply of a two-way one; a server that failed to read one ends it too.
KTEST(puffs_msgif, parks_return_to_their_cache_after_each_kind_of_end)
{
	setup();
	const unsigned int out = pool_cache_nout(puffs_parkpc);
	for (int i = 0; i < 5; i++) {
		puffs_msgpark *p = request(PUFFSOP_VN, PUFFS_VN_RECLAIM, 48, true);
		puffs_msgmem_release(p);
	}
	// The callers have let go, but each unread frame still holds its park until the server has
	// read it.
	KT_EXPECT_EQ(pool_cache_nout(puffs_parkpc), out + 5);
	puffs_req h;
	size_t n;
	for (int i = 0; i < 5; i++)
		KT_ASSERT_EQ(server_read(&h, &n), 0);
	KT_EXPECT_EQ(pool_cache_nout(puffs_parkpc), out);

	puffs_msgpark *a = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	KT_ASSERT_EQ(server_read(&h, &n), 0);
	server_reply(h, 0);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, a), 0);
	puffs_msgmem_release(a);
	KT_EXPECT_EQ(pool_cache_nout(puffs_parkpc), out);

	puffs_msgpark *b = request(PUFFSOP_VN, PUFFS_VN_ACCESS, 132);
	uint8_t *data;
	void *tok;
	KT_ASSERT_EQ(puffs_msgif_getout(&pm, 65536, 1, &data, &n, &tok), 0);
	// The server's failed read ends the request with EFAULT, so the wait returns without any reply
	// being sent.
	puffs_msgif_releaseout(&pm, tok, EFAULT);
	KT_EXPECT_EQ(puffs_msg_wait(&pm, b), EFAULT);
	puffs_msgmem_release(b);
	KT_EXPECT_EQ(pool_cache_nout(puffs_parkpc), out);
	puffs_mount_msgfini(&pm);
}

// On a mount speaking the old layout each request that has an old record
// goes out in it, by its length; the others, and a file-system request
// with the number of a converted node operation, go as they are.
KTEST(puffs_msgif, old_layout_requests_by_their_lengths)
{
	setup();
	pm.pmp_docompat = true;
	// The class has to be checked along with the number, since operation numbers overlap between
	// classes: a lookup of the node class shrinks to 1188 bytes, while the file-system request
	// with the same number stays at 200.
	static const struct {
		int cls, op;
		size_t len, out;
	} cases[] = {
		{PUFFSOP_VN, PUFFS_VN_LOOKUP, sizeof(puffs_vnmsg_lookup), 1188},
		{PUFFSOP_VN, PUFFS_VN_CREATE, sizeof(puffs_vnmsg_create), 1284},
		{PUFFSOP_VN, PUFFS_VN_MKNOD, sizeof(puffs_vnmsg_create), 1284},
		{PUFFSOP_VN, PUFFS_VN_MKDIR, sizeof(puffs_vnmsg_create), 1284},
		{PUFFSOP_VN, PUFFS_VN_SYMLINK, sizeof(puffs_vnmsg_symlink), 2308},
		{PUFFSOP_VN, PUFFS_VN_GETATTR, sizeof(puffs_vnmsg_getattr), 240},
		{PUFFSOP_VN, PUFFS_VN_SETATTR, sizeof(puffs_vnmsg_getattr), 240},
		{PUFFSOP_VN, PUFFS_VN_ACCESS, 132, 132},
		{PUFFSOP_VN, PUFFS_VN_READ, sizeof(puffs_vnmsg_rw) + 16, sizeof(puffs_vnmsg_rw) + 16},
		{PUFFSOP_VFS, PUFFS_VN_LOOKUP, 200, 200},
		{PUFFSOP_VFS, PUFFS_VN_GETATTR, 200, 200},
		{PUFFSOP_VFS, PUFFS_VFS_FHTOVP, sizeof(puffs_vfsmsg_fhtonode) + 8, 76},
	};
	for (const auto &c : cases) {
		puffs_msgpark *a = request(c.cls, c.op, c.len);
		puffs_req h;
		size_t n = 0;
		KT_ASSERT_EQ(server_read(&h, &n), 0);
		KT_EXPECT_EQ(n, c.out);
		KT_EXPECT_EQ(h.preq_pth.pth_framelen, c.out);
		KT_EXPECT_EQ(h.preq_optype, c.op);
		// The reply is only a header, shorter than the old record, and must still be accepted and
		// brought back to the request's length.
		server_reply(h, 0);
		KT_EXPECT_EQ(puffs_msg_wait(&pm, a), 0);
		// A converted answer is brought back to the request's own length.
		if (c.out != c.len)
			KT_EXPECT_EQ(a->park_preq->preq_pth.pth_framelen, c.len);
		puffs_msgmem_release(a);
	}
	puffs_mount_msgfini(&pm);
}
