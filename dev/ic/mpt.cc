// The Fusion-MPT chip core: the doorbell handshake and the resets, the
// request pool with its DMA areas, posting and reply frames, the
// configuration-page exchange, and the IOC's bring-up.

#include <stdarg.h>

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "dev/ic/mptvar.h"
#include "common/lib/libprop/proplib.h"

namespace {

// Bounds each register wait: 300000 polls with 100 microseconds after each miss make at least 30
// seconds before wait_for returns MPT_FAIL.
constexpr int MPT_MAX_WAITS = 300000;

// One read at once, then up to the limit with 100 microseconds between.
template <typename F>
int
wait_for(F cond)
{
	for (int i = 0; i < MPT_MAX_WAITS; i++) {
		if (cond())
			return 0;
		delay(100);
	}
	return MPT_FAIL;
}

} // namespace

// Adds the device name in front and the newline at the end, so callers pass neither. A null sc_dev
// prints as "mpt".
void
mpt_prt(struct mpt_softc *mpt, const char *fmt, ...)
{
	printf("%s: ", mpt->sc_dev != nullptr ? device_xname(mpt->sc_dev) : "mpt");
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
}

int
mpt_wait_state(struct mpt_softc *mpt, uint32_t state)
{
	return wait_for([&] { return MPT_DB_STATE(mpt_read(mpt, MPT_OFFSET_DOORBELL)) == state; });
}

// Waits until the IOC has put something in the doorbell. The bit stays for the caller to clear
// with a write to the interrupt status register, as recv_half does.
int
mpt_wait_db_int(struct mpt_softc *mpt)
{
	return wait_for([&] { return (mpt_read(mpt, MPT_OFFSET_INTR_STATUS) & MPT_INTR_DB_READY) != 0; });
}

// Waits until the IOC has taken the last doorbell write; writing the next word before that would
// overrun it.
int
mpt_wait_db_ack(struct mpt_softc *mpt)
{
	return wait_for([&] { return (mpt_read(mpt, MPT_OFFSET_INTR_STATUS) & MPT_INTR_DB_BUSY) == 0; });
}

void
mpt_check_doorbell(struct mpt_softc *mpt)
{
	const uint32_t db = mpt_read(mpt, MPT_OFFSET_DOORBELL);
	if (MPT_DB_STATE(db) != MPT_DB_STATE_RUNNING) {
		mpt_prt(mpt, "Device not running");
		mpt_print_db(db);
	}
}

void
mpt_enable_ints(struct mpt_softc *mpt)
{
	// A set bit masks its source. Only reply interrupts are let through; the doorbell stays masked
	// because the handshake code polls its status itself.
	mpt_write(mpt, MPT_OFFSET_INTR_MASK, MPT_INTR_DB_MASK);
}

void
mpt_disable_ints(struct mpt_softc *mpt)
{
	mpt_write(mpt, MPT_OFFSET_INTR_MASK, MPT_INTR_REPLY_MASK | MPT_INTR_DB_MASK);
}

// Sends a message through the doorbell without the request queue, so it works before the IOC runs.
// The announcement must be answered and acknowledged first, then each word is acknowledged before
// the next. A successful return must be followed by mpt_recv_handshake_reply to finish the
// exchange.
int
mpt_send_handshake_cmd(struct mpt_softc *mpt, size_t len, void *cmd)
{
	const uint32_t db = mpt_read(mpt, MPT_OFFSET_DOORBELL);
	const uint32_t st = MPT_DB_STATE(db);
	if ((st != MPT_DB_STATE_READY && st != MPT_DB_STATE_RUNNING && st != MPT_DB_STATE_FAULT) ||
	    (db & MPT_DB_INUSE)) {
		mpt_prt(mpt, "handshake aborted due to invalid doorbell state");
		mpt_print_db(db);
		return EBUSY;
	}
	// A doorbell interrupt left from before would satisfy the wait below at once and be mistaken
	// for the answer to this announcement.
	if (mpt_read(mpt, MPT_OFFSET_INTR_STATUS) & MPT_INTR_DB_READY)
		mpt_write(mpt, MPT_OFFSET_INTR_STATUS, 0);
	// The length goes out in 32-bit words, rounded up: 12 bytes give 3 words, 10 bytes also give
	// 3.
	const uint32_t words = (uint32_t)(len + 3) / 4;
	mpt_write(mpt, MPT_OFFSET_DOORBELL, MPT_FUNC_HANDSHAKE << 24 | words << 16);
	if (mpt_wait_db_int(mpt) != 0) {
		mpt_prt(mpt, "mpt_send_handshake_cmd timeout1");
		return ETIMEDOUT;
	}
	mpt_write(mpt, MPT_OFFSET_INTR_STATUS, 0);
	if (mpt_wait_db_ack(mpt) != 0) {
		mpt_prt(mpt, "mpt_send_handshake_cmd timeout2");
		return ETIMEDOUT;
	}
	const uint8_t *p = (const uint8_t *)cmd;
	for (uint32_t i = 0; i < words; i++) {
		// The last word of a message not a multiple of 4 is padded.
		uint32_t w = 0;
		// Copying by bytes avoids reading past the caller's buffer: for a length of 10, the word
		// at i = 2 takes 2 bytes and the rest stay zero.
		memcpy(&w, p + 4 * i, i * 4 + 4 <= len ? 4 : len - i * 4);
		mpt_write(mpt, MPT_OFFSET_DOORBELL, w);
		if (mpt_wait_db_ack(mpt) != 0) {
			mpt_prt(mpt, "mpt_send_handshake_cmd timeout! index = %d", (int)i);
			return ETIMEDOUT;
		}
	}
	return 0;
}

namespace {

// Takes one 16-bit half of a reply. The doorbell must be read before the status is cleared, since
// clearing tells the IOC that this half has been consumed.
int
recv_half(struct mpt_softc *mpt, const char *msg, uint16_t *out)
{
	if (mpt_wait_db_int(mpt) != 0) {
		mpt_prt(mpt, "%s", msg);
		return ETIMEDOUT;
	}
	*out = (uint16_t)mpt_read(mpt, MPT_OFFSET_DOORBELL);
	mpt_write(mpt, MPT_OFFSET_INTR_STATUS, 0);
	return 0;
}

} // namespace

// Reads a reply half by half into the caller's buffer. When the message is shorter than reply_len
// the tail of the buffer is left untouched, which is why mpt_init zeroes its facts records
// beforehand.
int
mpt_recv_handshake_reply(struct mpt_softc *mpt, size_t reply_len, void *reply)
{
	uint16_t *d16 = (uint16_t *)reply;
	const size_t room = reply_len / 2;
	uint16_t h[2];
	if (recv_half(mpt, "mpt_recv_handshake_cmd timeout1", &h[0]) != 0 ||
	    recv_half(mpt, "mpt_recv_handshake_cmd timeout2", &h[1]) != 0)
		return ETIMEDOUT;
	for (size_t i = 0; i < 2 && i < room; i++)
		d16[i] = h[i];
	// The low byte of the second half is the message length in 32-bit words, so the IOC and not
	// the caller decides how many halves must be read.
	const uint32_t msglen = h[1] & 0xff;
	if (mpt->debug >= 2 && msglen != reply_len / 4)
		mpt_prt(mpt, "reply length does not match message length: got 0x%02x, expected 0x%02x",
		    msglen * 4, (unsigned)(reply_len & ~(size_t)1));
	// Halves beyond the buffer are still read, then dropped, to let the IOC finish. With a 20-byte
	// buffer and a length of 7 words, halves 2 to 9 are stored and 10 to 13 discarded.
	for (uint32_t i = 2; i < 2 * msglen; i++) {
		uint16_t v;
		if (recv_half(mpt, "mpt_recv_handshake_cmd timeout3", &v) != 0)
			return ETIMEDOUT;
		if (i < room)
			d16[i] = v;
	}
	// One more doorbell interrupt follows the last half and ends the exchange; it is cleared here
	// so that the next handshake does not find it pending.
	if (mpt_wait_db_int(mpt) != 0) {
		mpt_prt(mpt, "mpt_recv_handshake_cmd timeout4");
		return ETIMEDOUT;
	}
	mpt_write(mpt, MPT_OFFSET_INTR_STATUS, 0);
	// A reply too short for its header carries no status.
	if (reply_len >= sizeof(struct mpt_reply_header)) {
		const struct mpt_reply_header *hdr = (const struct mpt_reply_header *)reply;
		if (hdr->IOCStatus & MPI_IOCSTATUS_MASK) {
			if (mpt->debug >= 2)
				mpt_print_reply(reply);
			// The IOC status is folded into the return value, so callers must test for nonzero and
			// not expect an errno.
			return MPT_FAIL | hdr->IOCStatus;
		}
	}
	return 0;
}

// Asks a running IOC to reset its message unit. Success means the doorbell reached READY, not
// RUNNING: the IOC must be initialized again before it takes requests.
int
mpt_soft_reset(struct mpt_softc *mpt)
{
	if (mpt->debug >= 1)
		mpt_prt(mpt, "soft reset");
	const uint32_t db = mpt_read(mpt, MPT_OFFSET_DOORBELL);
	if (MPT_DB_STATE(db) != MPT_DB_STATE_RUNNING) {
		mpt_prt(mpt, "soft reset failed: device not running");
		return MPT_FAIL;
	}
	// A doorbell in use belongs to an unfinished handshake, and the reset command would have to go
	// through that same register.
	if (db & MPT_DB_INUSE) {
		mpt_prt(mpt, "soft reset failed: doorbell wedged");
		return MPT_FAIL;
	}
	mpt_write(mpt, MPT_OFFSET_DOORBELL, MPT_FUNC_IOC_MESSAGE_UNIT_RESET << 24);
	if (mpt_wait_db_ack(mpt) != 0) {
		mpt_prt(mpt, "soft reset failed: ack timeout");
		return MPT_FAIL;
	}
	if (mpt_wait_state(mpt, MPT_DB_STATE_READY) != 0) {
		mpt_prt(mpt, "soft reset failed: device did not start running");
		return MPT_FAIL;
	}
	return 0;
}

void
mpt_hard_reset(struct mpt_softc *mpt)
{
	if (mpt->debug >= 1)
		mpt_prt(mpt, "hard reset");
	// The bytes go to the sequence register in this order ahead of the diagnostic write, so
	// neither their order nor their place before that write may change.
	static const uint8_t key[] = {0xff, 0x04, 0x0b, 0x02, 0x07, 0x0d};
	for (uint8_t k : key)
		mpt_write(mpt, MPT_OFFSET_SEQUENCE, k);
	mpt_write(mpt, MPT_OFFSET_DIAGNOSTIC, MPT_DIAG_RESET_IOC);
	// Gives the chip 10 milliseconds after the reset before it is touched again. Nothing here
	// reports the outcome; mpt_reset waits for READY to learn it.
	delay(10000);
	mpt_write(mpt, MPT_OFFSET_SEQUENCE, 0xff);
}

// Tries the gentler message unit reset first. That one refuses an IOC that is not running or whose
// doorbell is in use, and such cases fall through to the hard reset.
int
mpt_reset(struct mpt_softc *mpt)
{
	if (mpt_soft_reset(mpt) == 0)
		return 0;
	mpt_hard_reset(mpt);
	if (mpt_wait_state(mpt, MPT_DB_STATE_READY) != 0) {
		mpt_prt(mpt, "failed to reset device");
		return MPT_FAIL;
	}
	return 0;
}

// Brings the IOC to a state that mpt_init can start from. After a reset the loop goes round and
// reads the doorbell afresh instead of relying on the return value alone.
int
mpt_hw_init(struct mpt_softc *mpt)
{
	for (int attempt = 0; attempt < 3; attempt++) {
		const uint32_t db = mpt_read(mpt, MPT_OFFSET_DOORBELL);
		const uint32_t st = MPT_DB_STATE(db);
		if (st == MPT_DB_STATE_READY)
			return 0;
		// An IOC already brought up by a PCI peer is accepted as it stands, since resetting it
		// would pull it from under that peer. FAULT and RESET states are excluded and do get the
		// reset.
		if (st != MPT_DB_STATE_FAULT && st != MPT_DB_STATE_RESET &&
		    MPT_DB_WHOINIT(db) == MPI_WHOINIT_PCI_PEER)
			return 0;
		if (mpt_reset(mpt) != 0)
			delay(10000);
	}
	return EIO;
}

// The pool and its DMA areas.

namespace {

// The bound is exclusive: a failure at request i passes i, and maps 0 to i - 1 are destroyed.
void
request_maps_destroy(struct mpt_softc *mpt, int upto)
{
	for (int j = 0; j < upto; j++)
		bus_dmamap_destroy(mpt->sc_dmat, mpt->request_pool[j].dmap);
}

} // namespace

int
mpt_dma_mem_alloc(struct mpt_softc *mpt)
{
	// A non-null reply pointer marks the areas as already set up, so a second call succeeds
	// without allocating. The failure path therefore has to set it back to null.
	if (mpt->reply != nullptr)
		return 0;
	const char *name = mpt->sc_dev != nullptr ? device_xname(mpt->sc_dev) : "mpt";
	auto fail = [name](const char *what, int error) {
		printf("%s: unable to %s, error = %d\n", name, what, error);
		return error;
	};
	// The zeroed pool gives each request a null xfer, but no request is on the free list until
	// mpt_build_free_list runs.
	mpt->request_pool = (request_t *)malloc(sizeof(request_t) * MPT_MAX_REQUESTS, M_DEVBUF,
	    M_WAITOK | M_ZERO);
	if (mpt->request_pool == nullptr) {
		printf("%s: unable to allocate request pool\n", name);
		return ENOMEM;
	}
	int nseg, error;
	void *kva;
	// The reply area: one page of 32 frames.
	if ((error = bus_dmamem_alloc(mpt->sc_dmat, 4096, 4096, 0, &mpt->reply_seg, 1, &nseg, 0)) != 0) {
		fail("allocate reply area", error);
		goto fail_pool;
	}
	if ((error = bus_dmamem_map(mpt->sc_dmat, &mpt->reply_seg, nseg, 4096, &kva,
	    BUS_DMA_COHERENT)) != 0) {
		fail("map reply area", error);
		goto fail_reply_mem;
	}
	mpt->reply = (uint8_t *)kva;
	if ((error = bus_dmamap_create(mpt->sc_dmat, 4096, 1, 4096, 0, 0, &mpt->reply_dmap)) != 0) {
		fail("create reply DMA map", error);
		goto fail_reply_map;
	}
	if ((error = bus_dmamap_load(mpt->sc_dmat, mpt->reply_dmap, mpt->reply, 4096, nullptr, 0)) != 0) {
		fail("load reply DMA map", error);
		goto fail_reply_dmap;
	}
	// The map was created with a single segment, so this one address covers the whole page, and
	// mpt_reply_ptr can turn bus addresses into offsets by subtraction.
	mpt->reply_phys = mpt->reply_dmap->dm_segs[0].ds_addr;
	// The request area: 256 frames of 512 bytes.
	if ((error = bus_dmamem_alloc(mpt->sc_dmat, MPT_REQUEST_AREA * MPT_MAX_REQUESTS, 4096, 0,
	    &mpt->request_seg, 1, &nseg, 0)) != 0) {
		fail("allocate request area", error);
		goto fail_reply_load;
	}
	if ((error = bus_dmamem_map(mpt->sc_dmat, &mpt->request_seg, nseg,
	    MPT_REQUEST_AREA * MPT_MAX_REQUESTS, &kva, 0)) != 0) {
		fail("map request area", error);
		goto fail_request_mem;
	}
	mpt->request = (uint8_t *)kva;
	if ((error = bus_dmamap_create(mpt->sc_dmat, MPT_REQUEST_AREA * MPT_MAX_REQUESTS, 1,
	    MPT_REQUEST_AREA * MPT_MAX_REQUESTS, 0, 0, &mpt->request_dmap)) != 0) {
		fail("create request DMA map", error);
		goto fail_request_map;
	}
	if ((error = bus_dmamap_load(mpt->sc_dmat, mpt->request_dmap, mpt->request,
	    MPT_REQUEST_AREA * MPT_MAX_REQUESTS, nullptr, 0)) != 0) {
		fail("load request DMA map", error);
		goto fail_request_dmap;
	}
	mpt->request_phys = mpt->request_dmap->dm_segs[0].ds_addr;
	for (int i = 0; i < MPT_MAX_REQUESTS; i++) {
		request_t *req = &mpt->request_pool[i];
		req->index = (uint16_t)i;
		// Bus and kernel addresses advance in step: request 3 starts 1536 bytes into both views.
		// The sense buffer lies inside the same 512-byte slot, so a message must not grow into it.
		req->req_pbuf = mpt->request_phys + (bus_addr_t)i * MPT_REQUEST_AREA;
		req->req_vbuf = mpt->request + (size_t)i * MPT_REQUEST_AREA;
		req->sense_pbuf = req->req_pbuf + MPT_SENSE_OFFSET;
		req->sense_vbuf = (uint8_t *)req->req_vbuf + MPT_SENSE_OFFSET;
		// Separate from the shared map over the request area, each request gets a map of its own,
		// for up to 64 KB in at most MPT_SGL_MAX segments.
		if ((error = bus_dmamap_create(mpt->sc_dmat, 65536, MPT_SGL_MAX, 65536, 0, 0,
		    &req->dmap)) != 0) {
			printf("%s: unable to create req %d DMA map, error = %d\n", name, i, error);
			request_maps_destroy(mpt, i);
			goto fail_request_load;
		}
	}
	return 0;

// The labels fall through and undo the steps in reverse order, each one starting at the last step
// that succeeded. A new allocation step needs its own label at the matching place.
fail_request_load:
	bus_dmamap_unload(mpt->sc_dmat, mpt->request_dmap);
fail_request_dmap:
	bus_dmamap_destroy(mpt->sc_dmat, mpt->request_dmap);
fail_request_map:
	bus_dmamem_unmap(mpt->sc_dmat, mpt->request, MPT_REQUEST_AREA * MPT_MAX_REQUESTS);
	mpt->request = nullptr;
fail_request_mem:
	bus_dmamem_free(mpt->sc_dmat, &mpt->request_seg, 1);
fail_reply_load:
	bus_dmamap_unload(mpt->sc_dmat, mpt->reply_dmap);
fail_reply_dmap:
	bus_dmamap_destroy(mpt->sc_dmat, mpt->reply_dmap);
fail_reply_map:
	bus_dmamem_unmap(mpt->sc_dmat, mpt->reply, 4096);
	mpt->reply = nullptr;
fail_reply_mem:
	bus_dmamem_free(mpt->sc_dmat, &mpt->reply_seg, 1);
fail_pool:
	free(mpt->request_pool, M_DEVBUF);
	mpt->request_pool = nullptr;
	return error;
}

// Pops the head of the free list, or returns null when the pool is exhausted, which callers must
// handle. The frame still holds the bytes of its previous use, so each builder clears what it
// needs. No lock is taken here.
request_t *
mpt_get_request(struct mpt_softc *mpt)
{
	request_t *req = mpt->request_free_list;
	if (req == nullptr)
		return nullptr;
	if (req != &mpt->request_pool[req->index])
		panic("mpt_get_request: corrupted request free list\n");
	// A free request must have no transfer attached; mpt_free_request clears xfer, so a leftover
	// pointer means the list was damaged or a free request was written to.
	if (req->xfer != nullptr)
		panic("mpt_get_request: corrupted request free list (xfer)\n");
	mpt->request_free_list = req->next;
	req->next = nullptr;
	req->debug = REQ_IN_PROGRESS;
	return req;
}

void
mpt_free_request(struct mpt_softc *mpt, request_t *req)
{
	// The tests run left to right: the index is checked against the pool size before it is used to
	// address the pool. Freeing a foreign pointer panics.
	if (req == nullptr || req->index >= MPT_MAX_REQUESTS || req != &mpt->request_pool[req->index])
		panic("mpt_free_request bad req ptr\n");
	req->debug = REQ_FREE;
	req->xfer = nullptr;
	req->sequence = 0;
	req->next = mpt->request_free_list;
	mpt->request_free_list = req;
}

// Puts the whole pool on the list whatever state each request was in, so nothing may still hold
// one. Pushing in index order leaves the highest index at the head, to be handed out first.
void
mpt_build_free_list(struct mpt_softc *mpt)
{
	mpt->request_free_list = nullptr;
	for (int i = 0; i < MPT_MAX_REQUESTS; i++)
		mpt_free_request(mpt, &mpt->request_pool[i]);
}

void
mpt_send_cmd(struct mpt_softc *mpt, request_t *req)
{
	req->sequence = mpt->sequence++;
	if (mpt->debug >= 2) {
		const uint32_t *w = (const uint32_t *)req->req_vbuf;
		mpt_prt(mpt, "Send Request %d (0x%x):", req->index, (unsigned)req->req_pbuf);
		for (int i = 0; i < 16; i += 4)
			mpt_prt(mpt, "%08x %08x %08x %08x", w[i], w[i + 1], w[i + 2], w[i + 3]);
	}
	// Only this request's slot is synced, found by its distance from the start of the area. Both
	// directions are named because the IOC reads the message and may write page data back into the
	// same slot.
	bus_dmamap_sync(mpt->sc_dmat, mpt->request_dmap, req->req_pbuf - mpt->request_phys,
	    MPT_REQUEST_AREA, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	// Must precede the queue write: the pollers wait for this state to change, and setting it
	// afterwards could overwrite a completion that had already arrived.
	req->debug = REQ_ON_CHIP;
	mpt_write(mpt, MPT_OFFSET_REQUEST_Q, (uint32_t)req->req_pbuf);
}

uint32_t
mpt_pop_reply_queue(struct mpt_softc *mpt)
{
	return mpt_read(mpt, MPT_OFFSET_REPLY_Q);
}

// Hands a reply frame to the IOC by its bus address, not by its descriptor, so holders of a
// descriptor pass it shifted left by one. mpt_init uses the same call to lend the frames in the
// first place.
void
mpt_free_reply(struct mpt_softc *mpt, uint32_t ptr)
{
	mpt_write(mpt, MPT_OFFSET_REPLY_Q, ptr);
}

// A descriptor from the IOC is trusted only as far as it names one of the
// frames of the reply page: anything else would have the handler read and
// give back memory that is no frame.
void *
mpt_reply_ptr(struct mpt_softc *mpt, uint32_t desc)
{
	// The descriptor is the frame address halved, with the top bit free for other use; the shift
	// drops that bit. With the page at 0x10000, 0x80008080 gives 0x10100, offset 256, the third
	// 128-byte frame.
	const uint32_t addr = desc << 1;
	// Being unsigned, an address below the page wraps to a large offset and fails the same range
	// test as one above it.
	const uint32_t off = addr - (uint32_t)mpt->reply_phys;
	if (off >= 4096 || (off % MPT_REPLY_SIZE) != 0)
		return nullptr;
	return mpt->reply + off;
}

// The configuration exchange.

namespace {

// The values index the two message tables in cfg_exchange, so the order here and there must agree.
enum cfg_op { CFG_HEADER, CFG_READ, CFG_WRITE };

// Gives the size of the driver's own record for the SCSI pages it knows, and the length the IOC
// claims for others. Copies are sized by this, so a wrong PageLength cannot overrun a known
// record. Port pages 0 and 1 share one size, which their structures must keep equal.
size_t
page_bytes(const struct mpt_cfg_header *h)
{
	const uint8_t type = h->PageType & MPI_CONFIG_PAGETYPE_MASK;
	if (type == MPI_CONFIG_PAGETYPE_SCSI_PORT) {
		if (h->PageNumber == 0 || h->PageNumber == 1)
			return sizeof(struct mpt_spi_port0);
		if (h->PageNumber == 2)
			return sizeof(struct mpt_spi_port2);
	} else if (type == MPI_CONFIG_PAGETYPE_SCSI_DEVICE) {
		if (h->PageNumber == 0)
			return sizeof(struct mpt_spi_dev0);
		if (h->PageNumber == 1)
			return sizeof(struct mpt_spi_dev1);
	}
	return (size_t)h->PageLength * 4;
}

// Runs one configuration request to completion by polling. For reads and writes, hdr is the start
// of a whole page record, not a lone header, and must come filled in from an earlier header read;
// on success a read replaces the entire record.
int
cfg_exchange(struct mpt_softc *mpt, cfg_op op, int page_type, int page_num, int page_addr,
    struct mpt_cfg_header *hdr)
{
	static const char *const who[] = {"mpt_read_cfg_header", "mpt_read_cfg_page",
		"mpt_write_cfg_page"};
	static const char *const late[] = {"read_cfg_header timed out", "read_cfg_page timed out",
		"mpt_write_cfg_page timed out"};
	if (op == CFG_WRITE) {
		// The attribute bits come from the header the IOC supplied and are checked before a
		// request is taken; they are masked off in what is sent.
		const uint8_t attr = hdr->PageType & MPI_CONFIG_PAGEATTR_MASK;
		if (attr != 0x10 && attr != 0x20) {
			mpt_prt(mpt, "page type 0x%x not changeable",
			    hdr->PageType & MPI_CONFIG_PAGETYPE_MASK);
			return -1;
		}
	}
	// The IOC moves page length x 4 bytes to or from the frame, which has
	// room for 352 bytes of page after its first 128: a longer page would
	// land in the next request's frame.
	if (op != CFG_HEADER && (uint32_t)hdr->PageLength * 4 > MPT_CFG_PAGE_ROOM)
		return -1;
	request_t *req = mpt_get_request(mpt);
	if (req == nullptr)
		return -1;
	uint8_t *frame = (uint8_t *)req->req_vbuf;
	memset(frame, 0, 40);
	struct mpt_config_request *c = (struct mpt_config_request *)frame;
	c->Function = MPI_FUNCTION_CONFIG;
	// The context carries the pool index so that a reply can be matched to its request; bit 31 is
	// set here just as in the event and port-enable requests.
	c->MsgContext = req->index | 0x80000000u;
	c->PageAddress = (uint32_t)page_addr;
	const size_t bytes = op == CFG_HEADER ? 0 : page_bytes(hdr);
	switch (op) {
	case CFG_HEADER:
		c->Action = MPI_CONFIG_ACTION_PAGE_HEADER;
		c->Header.PageType = (uint8_t)page_type;
		c->Header.PageNumber = (uint8_t)page_num;
		// A header request moves no page data: the answer is in the reply frame itself, and is
		// picked up below at offset 20.
		c->FlagsLength = MPI_SGE_NO_DATA;
		c->Address = 0;
		break;
	case CFG_READ:
		c->Action = MPI_CONFIG_ACTION_PAGE_READ_CURRENT;
		c->Header = *hdr;
		c->Header.PageType &= MPI_CONFIG_PAGETYPE_MASK;
		// The low bits of the word hold the byte count: a PageLength of 3 asks for 12 bytes.
		c->FlagsLength = MPI_SGE_NO_DATA | (uint32_t)hdr->PageLength * 4;
		c->Address = (uint32_t)req->req_pbuf + MPT_CFG_DATA_OFFSET;
		// A page the IOC sends shorter than its record reads as zeros
		// past its end, not as an earlier request's bytes.
		memset(frame + MPT_CFG_DATA_OFFSET, 0,
		    bytes < MPT_CFG_PAGE_ROOM ? bytes : MPT_CFG_PAGE_ROOM);
		break;
	case CFG_WRITE:
		c->Action = MPI_CONFIG_ACTION_PAGE_WRITE_CURRENT;
		c->Header = *hdr;
		c->Header.PageType &= MPI_CONFIG_PAGETYPE_MASK;
		c->FlagsLength = (MPI_SGE_NO_DATA | MPI_SGE_FLAGS_HOST_TO_IOC << 24) |
		    (uint32_t)hdr->PageLength * 4;
		c->Address = (uint32_t)req->req_pbuf + MPT_CFG_DATA_OFFSET;
		memcpy(frame + MPT_CFG_DATA_OFFSET, hdr,
		    bytes < MPT_CFG_PAGE_ROOM ? bytes : MPT_CFG_PAGE_ROOM);
		((struct mpt_cfg_header *)(frame + MPT_CFG_DATA_OFFSET))->PageType &=
		    MPI_CONFIG_PAGETYPE_MASK;
		break;
	}
	mpt_check_doorbell(mpt);
	mpt_send_cmd(mpt, req);
	delay(500);
	// Calls the interrupt handler directly, since mpt_init enables interrupts only at its end.
	// With 500 microseconds between polls the wait lasts about half a second.
	mpt_intr(mpt);
	int i;
	for (i = 0; i < 999; i++) {
		if (req->debug != REQ_ON_CHIP)
			break;
		delay(500);
		mpt_intr(mpt);
	}
	// A request that timed out is not put back on the free list: the IOC may still write to its
	// frame, which must not be lent to another user meanwhile.
	if (i == 999) {
		mpt_prt(mpt, "%s", late[op]);
		return -1;
	}
	const uint32_t desc = req->reply_desc;
	const struct mpt_reply_header *r = (const struct mpt_reply_header *)mpt_reply_ptr(mpt, desc);
	// With no valid reply frame there is nothing to give back to the IOC, so only the request is
	// released.
	if (r == nullptr) {
		mpt_free_request(mpt, req);
		return -1;
	}
	if (r->IOCStatus & MPI_IOCSTATUS_MASK) {
		mpt_prt(mpt, "%s: Config Info Status %x", who[op], r->IOCStatus & MPI_IOCSTATUS_MASK);
		mpt_free_reply(mpt, desc << 1);
		mpt_free_request(mpt, req);
		return -1;
	}
	// The page data must be synced back from the device before the copy out of the frame below.
	bus_dmamap_sync(mpt->sc_dmat, mpt->request_dmap, req->req_pbuf - mpt->request_phys,
	    MPT_REQUEST_AREA, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	if (op == CFG_HEADER) {
		// The header decides how much a later page read copies into the
		// caller's record, so it must name the page that record holds.
		struct mpt_cfg_header got;
		memcpy(&got, (const uint8_t *)r + 20, sizeof(got));
		if ((got.PageType & MPI_CONFIG_PAGETYPE_MASK) !=
		    (page_type & MPI_CONFIG_PAGETYPE_MASK) || got.PageNumber != page_num) {
			mpt_free_reply(mpt, desc << 1);
			mpt_free_request(mpt, req);
			return -1;
		}
		*hdr = got;
	} else if (op == CFG_READ)
		memcpy(hdr, frame + MPT_CFG_DATA_OFFSET,
		    bytes < MPT_CFG_PAGE_ROOM ? bytes : MPT_CFG_PAGE_ROOM);
	// Both are released only after the copying is done, because the IOC may refill the reply frame
	// and the next request may reuse the slot.
	mpt_free_reply(mpt, desc << 1);
	mpt_free_request(mpt, req);
	return 0;
}

} // namespace

int
mpt_read_cfg_header(struct mpt_softc *mpt, int page_type, int page_num, int page_addr,
    struct mpt_cfg_header *hdr)
{
	return cfg_exchange(mpt, CFG_HEADER, page_type, page_num, page_addr, hdr);
}

int
mpt_read_cfg_page(struct mpt_softc *mpt, int page_addr, struct mpt_cfg_header *hdr)
{
	return cfg_exchange(mpt, CFG_READ, 0, 0, page_addr, hdr);
}

int
mpt_write_cfg_page(struct mpt_softc *mpt, int page_addr, struct mpt_cfg_header *hdr)
{
	return cfg_exchange(mpt, CFG_WRITE, 0, 0, page_addr, hdr);
}

// Bring-up.

namespace {

// A facts request over the handshake and its reply.
int
get_facts(struct mpt_softc *mpt, uint8_t func, uint32_t ctx, void *reply, size_t len)
{
	// A 12-byte message that goes out as 3 doorbell words: the function in byte 3 and the context
	// in bytes 8 to 11. IOC facts and port facts differ here only in those two values.
	uint8_t req[12] = {};
	req[3] = func;
	memcpy(req + 8, &ctx, 4);
	int error = mpt_send_handshake_cmd(mpt, sizeof(req), req);
	if (error != 0)
		return error;
	return mpt_recv_handshake_reply(mpt, len, reply);
}

// Goes through the handshake because the IOC is not running yet. MaxDevices must already be
// settled by mpt_init, and the reply frame size announced here must match the spacing that
// mpt_reply_ptr checks.
int
send_ioc_init(struct mpt_softc *mpt, uint32_t who)
{
	struct mpt_msg_ioc_init init = {};
	init.WhoInit = (uint8_t)who;
	init.Function = MPI_FUNCTION_IOC_INIT;
	init.MaxDevices = mpt->mpt_max_devices;
	init.MaxBuses = 1;
	init.MsgContext = 0x12071941;
	init.ReplyFrameSize = MPT_REPLY_SIZE;
	int error = mpt_send_handshake_cmd(mpt, sizeof(init), &init);
	if (error != 0)
		return error;
	uint8_t reply[20];
	return mpt_recv_handshake_reply(mpt, sizeof(reply), reply);
}

// Posts the request and returns without waiting for an answer or releasing the request. An empty
// pool skips the notification silently, as nothing is returned to the caller.
void
send_event_request(struct mpt_softc *mpt, int on)
{
	request_t *req = mpt_get_request(mpt);
	if (req == nullptr)
		return;
	uint8_t *f = (uint8_t *)req->req_vbuf;
	memset(f, 0, 12);
	f[0] = (uint8_t)on;
	f[3] = MPI_FUNCTION_EVENT_NOTIFICATION;
	const uint32_t ctx = req->index | 0x80000000u;
	memcpy(f + 8, &ctx, 4);
	mpt_check_doorbell(mpt);
	if (mpt->debug >= 2)
		mpt_prt(mpt, "%sabling async events", on ? "en" : "dis");
	mpt_send_cmd(mpt, req);
}

int
send_port_enable(struct mpt_softc *mpt, int port)
{
	request_t *req = mpt_get_request(mpt);
	if (req == nullptr)
		return -1;
	uint8_t *f = (uint8_t *)req->req_vbuf;
	memset(f, 0, 12);
	f[3] = MPI_FUNCTION_PORT_ENABLE;
	f[6] = (uint8_t)port;
	const uint32_t ctx = req->index | 0x80000000u;
	memcpy(f + 8, &ctx, 4);
	mpt_check_doorbell(mpt);
	if (mpt->debug >= 2)
		mpt_prt(mpt, "enabling port %d", port);
	mpt_send_cmd(mpt, req);
	delay(500);
	mpt_intr(mpt);
	int i;
	// Allows far longer than a configuration request: 99999 polls of 500 microseconds, about 50
	// seconds. Success means only that the request completed; its reply status is not examined.
	for (i = 0; i < 99999; i++) {
		if (req->debug != REQ_ON_CHIP)
			break;
		delay(500);
		mpt_intr(mpt);
	}
	if (i == 99999)
		return -1;
	mpt_free_request(mpt, req);
	if (mpt->debug >= 2)
		mpt_prt(mpt, "enabled port %d", port);
	return 0;
}

void
hdr4(struct mpt_softc *mpt, const char *fmt, int t, const struct mpt_cfg_header *h)
{
	if (mpt->debug < 2)
		return;
	// A negative t selects formats without a target number; with a target the format must take one
	// more argument, in first place.
	if (t < 0)
		mpt_prt(mpt, fmt, h->PageVersion, h->PageLength, h->PageNumber, h->PageType);
	else
		mpt_prt(mpt, fmt, t, h->PageVersion, h->PageLength, h->PageNumber, h->PageType);
}

// The parallel-SCSI pages brought to a known state: the port answering at
// the initiator id only, every target asynchronous and narrow.
int
read_config_info_spi(struct mpt_softc *mpt)
{
	// The headers come first because each page read and write below relies on the lengths and
	// types they fill in. A missing header ends the bring-up, while a failed first read of a page
	// is only logged.
	if (mpt_read_cfg_header(mpt, MPI_CONFIG_PAGETYPE_SCSI_PORT, 0, 0, &mpt->mpt_port_page0.Header) ||
	    mpt_read_cfg_header(mpt, MPI_CONFIG_PAGETYPE_SCSI_PORT, 1, 0, &mpt->mpt_port_page1.Header) ||
	    mpt_read_cfg_header(mpt, MPI_CONFIG_PAGETYPE_SCSI_PORT, 2, 0, &mpt->mpt_port_page2.Header))
		return EIO;
	hdr4(mpt, "SPI Port Page 0 Header: %x %x %x %x", -1, &mpt->mpt_port_page0.Header);
	hdr4(mpt, "SPI Port Page 1 Header: %x %x %x %x", -1, &mpt->mpt_port_page1.Header);
	hdr4(mpt, "SPI Port Page 2 Header: %x %x %x %x", -1, &mpt->mpt_port_page2.Header);
	for (int t = 0; t < 16; t++) {
		if (mpt_read_cfg_header(mpt, MPI_CONFIG_PAGETYPE_SCSI_DEVICE, 0, t,
		    &mpt->mpt_dev_page0[t].Header) ||
		    mpt_read_cfg_header(mpt, MPI_CONFIG_PAGETYPE_SCSI_DEVICE, 1, t,
		    &mpt->mpt_dev_page1[t].Header))
			return EIO;
		hdr4(mpt, "SPI Target %d Device Page 0 Header: %x %x %x %x", t,
		    &mpt->mpt_dev_page0[t].Header);
		hdr4(mpt, "SPI Target %d Device Page 1 Header: %x %x %x %x", t,
		    &mpt->mpt_dev_page1[t].Header);
	}
	if (mpt_read_cfg_page(mpt, 0, &mpt->mpt_port_page0.Header) != 0)
		mpt_prt(mpt, "failed to read SPI Port Page 0");
	else if (mpt->debug >= 2)
		mpt_prt(mpt, "SPI Port Page 0: Capabilities %x PhysicalInterface %x",
		    mpt->mpt_port_page0.Capabilities, mpt->mpt_port_page0.PhysicalInterface);
	if (mpt_read_cfg_page(mpt, 0, &mpt->mpt_port_page1.Header) != 0)
		mpt_prt(mpt, "failed to read SPI Port Page 1");
	else if (mpt->debug >= 2)
		mpt_prt(mpt, "SPI Port Page 1: Configuration %x OnBusTimerValue %x",
		    mpt->mpt_port_page1.Configuration, mpt->mpt_port_page1.OnBusTimerValue);
	if (mpt_read_cfg_page(mpt, 0, &mpt->mpt_port_page2.Header) != 0) {
		mpt_prt(mpt, "failed to read SPI Port Page 2");
	} else if (mpt->debug >= 2) {
		mpt_prt(mpt, "SPI Port Page 2: Flags %x Settings %x", mpt->mpt_port_page2.PortFlags,
		    mpt->mpt_port_page2.PortSettings);
		const struct mpt_spi_port2_device *d = &mpt->mpt_port_page2.DeviceSettings[0];
		mpt_prt(mpt, "SPI Port Page 2 Tgt %d: timo %x SF %x Flags %x", 0, d->Timeout,
		    d->SyncFactor, d->DeviceFlags);
	}
	for (int t = 0; t < 16; t++) {
		// For device pages the page address is the target id, so one loop index selects both the
		// page on the chip and the record here.
		if (mpt_read_cfg_page(mpt, t, &mpt->mpt_dev_page0[t].Header) != 0) {
			mpt_prt(mpt, "cannot read SPI Tgt %d Device Page 0", t);
			continue;
		}
		if (mpt->debug >= 2)
			mpt_prt(mpt, "SPI Tgt %d Page 0: NParms %x Information %x", t,
			    mpt->mpt_dev_page0[t].NegotiatedParameters, mpt->mpt_dev_page0[t].Information);
		if (mpt_read_cfg_page(mpt, t, &mpt->mpt_dev_page1[t].Header) != 0) {
			mpt_prt(mpt, "cannot read SPI Tgt %d Device Page 1", t);
			continue;
		}
		if (mpt->debug >= 2)
			mpt_prt(mpt, "SPI Tgt %d Page 1: RParms %x Configuration %x", t,
			    mpt->mpt_dev_page1[t].RequestedParameters, mpt->mpt_dev_page1[t].Configuration);
	}
	mpt->mpt_tag_enable = 0;
	mpt->mpt_disc_enable = 0x00ff;

	const uint32_t id = mpt->mpt_ini_id;
	// The low bits hold the id and the upper half a bit for that id: 7 gives 0x00800007. Ids from
	// 16 up get no bit, as the shift would leave the 32-bit word.
	const uint32_t want = id | (id < 16 ? 1u << (id + 16) : 0);
	if (mpt->mpt_port_page1.Configuration != want) {
		mpt_prt(mpt, "SPI Port Page 1 Config value bad (%x)- should be %x",
		    mpt->mpt_port_page1.Configuration, want);
		// Works on a copy, so the stored page changes only once the value read back from the chip
		// matches the one written.
		struct mpt_spi_port1 p = mpt->mpt_port_page1;
		p.Configuration = want;
		if (mpt_write_cfg_page(mpt, 0, &p.Header) != 0 || mpt_read_cfg_page(mpt, 0, &p.Header) != 0)
			return EIO;
		if (p.Configuration != want) {
			mpt_prt(mpt, "failed to reset SPI Port Page 1 Config value");
			return EIO;
		}
		mpt->mpt_port_page1 = p;
	}
	for (int t = 0; t < 16; t++) {
		struct mpt_spi_dev1 p = mpt->mpt_dev_page1[t];
		// Zero in both fields is what puts each target in the asynchronous, narrow state. The page
		// is read back into the copy, so the record keeps what the chip reports.
		p.RequestedParameters = 0;
		p.Configuration = 0;
		if (mpt->debug >= 2)
			mpt_prt(mpt, "Set Tgt %d SPI DevicePage 1 values to %x 0 %x", t,
			    p.RequestedParameters, p.Configuration);
		if (mpt_write_cfg_page(mpt, t, &p.Header) != 0 || mpt_read_cfg_page(mpt, t, &p.Header) != 0)
			return EIO;
		mpt->mpt_dev_page1[t] = p;
		if (mpt->debug >= 2)
			mpt_prt(mpt, "SPI Tgt %d Page 1: RParm %x Configuration %x", t,
			    p.RequestedParameters, p.Configuration);
	}
	return 0;
}

} // namespace

int
mpt_init(struct mpt_softc *mpt, uint32_t who)
{
	// Has to come before anything that takes a request. It reclaims the entire pool, so mpt_init
	// must not run while requests are in use elsewhere.
	mpt_build_free_list(mpt);
	if (mpt->debug >= 2)
		mpt_prt(mpt, "doorbell req = %s", mpt_ioc_diag(mpt_read(mpt, MPT_OFFSET_DOORBELL)));
	if (mpt_hw_init(mpt) != 0)
		return EIO;
	// Three attempts cover timeouts and unusable facts. Findings that another try would not
	// change, such as an unsupported port type, return at once.
	for (int attempt = 0; attempt < 3; attempt++) {
		struct mpt_msg_facts_reply facts;
		memset(&facts, 0, sizeof(facts));
		if (get_facts(mpt, MPI_FUNCTION_IOC_FACTS, 0x12071942, &facts, sizeof(facts)) != 0) {
			mpt_prt(mpt, "mpt_get_iocfacts failed");
			continue;
		}
		if (mpt->debug >= 2)
			mpt_prt(mpt, "IOCFACTS: GlobalCredits=%d BlockSize=%u Request Frame Size %u",
			    facts.GlobalCredits, facts.BlockSize, facts.RequestFrameSize);
		// A frame too small to hold a chain, or larger than its slot, and
		// fewer credits than the two requests kept back, are no IOC's.
		if (facts.RequestFrameSize < 22 || facts.RequestFrameSize > MPT_REQUEST_AREA / 4 ||
		    facts.GlobalCredits < 3) {
			mpt_prt(mpt, "unusable IOC facts: Request Frame Size %u GlobalCredits %u",
			    facts.RequestFrameSize, facts.GlobalCredits);
			continue;
		}
		// The frame size is counted in 32-bit words: the accepted range runs from 22 words, 88
		// bytes, to 128 words, the full 512-byte slot.
		mpt->mpt_max_devices = facts.MaxDevices;
		mpt->mpt_global_credits = facts.GlobalCredits;
		mpt->request_frame_size = facts.RequestFrameSize;

		struct mpt_msg_port_facts_reply pfp;
		memset(&pfp, 0, sizeof(pfp));
		if (get_facts(mpt, MPI_FUNCTION_PORT_FACTS, 0x12071943, &pfp, sizeof(pfp)) != 0) {
			mpt_prt(mpt, "mpt_get_portfacts failed");
			continue;
		}
		if (mpt->debug >= 2)
			mpt_prt(mpt, "PORTFACTS: Type %x PFlags %x IID %d MaxDev %d", pfp.PortType,
			    pfp.ProtocolFlags, pfp.PortSCSIID, pfp.MaxDevices);
		if (!(pfp.ProtocolFlags & MPI_PORTFACTS_PROTOCOL_INITIATOR)) {
			mpt_prt(mpt, "initiator role unsupported");
			return ENXIO;
		}
		if (pfp.PortType == MPI_PORTTYPE_FC) {
			mpt->is_fc = 1;
			// Replaces the limit from the IOC facts; it must be set before send_ioc_init, which
			// passes it on.
			mpt->mpt_max_devices = 255;
		} else if (pfp.PortType == MPI_PORTTYPE_SAS) {
			mpt->is_sas = 1;
		} else if (pfp.PortType == MPI_PORTTYPE_SCSI) {
			mpt->is_scsi = 1;
			mpt->mpt_max_devices = 16;
		} else {
			mpt_prt(mpt, "Unsupported Port Type (%x)", pfp.PortType);
			return ENXIO;
		}
		mpt->mpt_ini_id = pfp.PortSCSIID;
		uint32_t id;
		// On parallel SCSI a device property overrides the id from the port facts. This must
		// happen before read_config_info_spi, which programs the id into the port page.
		if (mpt->is_scsi && mpt->sc_dev != nullptr &&
		    prop_dictionary_get_uint32(device_properties(mpt->sc_dev), "scsi-initiator-id", &id))
			mpt->mpt_ini_id = (uint16_t)id;

		if (send_ioc_init(mpt, who) != 0) {
			mpt_prt(mpt, "mpt_send_ioc_init failed");
			continue;
		}
		if (mpt->debug >= 2)
			mpt_prt(mpt, "mpt_send_ioc_init ok");
		if (mpt_wait_state(mpt, MPT_DB_STATE_RUNNING) != 0) {
			mpt_prt(mpt, "IOC failed to go to run state");
			continue;
		}
		if (mpt->debug >= 2)
			mpt_prt(mpt, "IOC now at RUNSTATE");

		// The last frame of the page is never lent; nor more than the
		// credits less one.
		int lent = 0;
		// With 128-byte frames at most 31 of the 32 are lent, at offsets 0 to 3840; with 20
		// credits only 19 are.
		for (uint32_t pptr = (uint32_t)mpt->reply_phys;
		    pptr + MPT_REPLY_SIZE < (uint32_t)mpt->reply_phys + 4096 &&
		    lent < (int)mpt->mpt_global_credits - 1;
		    pptr += MPT_REPLY_SIZE, lent++)
			mpt_free_reply(mpt, pptr);

		// Comes after the lending, since the answers to queued requests need reply frames to land
		// in.
		send_event_request(mpt, 1);

		if (mpt->is_scsi && read_config_info_spi(mpt) != 0)
			return EIO;

		if (send_port_enable(mpt, 0) != 0) {
			mpt_prt(mpt, "port enable timed out");
			mpt_prt(mpt, "failed to enable port 0");
			continue;
		}
		if (mpt->debug >= 2)
			mpt_prt(mpt, "enabling interrupts");
		// Left for last: until here completions are collected by polling mpt_intr, and no reply
		// interrupt is wanted before the port is up.
		mpt_enable_ints(mpt);
		return 0;
	}
	mpt_prt(mpt, "failed to initialize IOC");
	return EIO;
}
