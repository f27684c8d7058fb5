// The card's tuple chains: walked through a 1 KiB window of the socket
// (attribute memory at even addresses, linked chains in either space),
// parsed into the card record, summarised, and freed.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/kmem.h"
#include "dev/pcmcia/pcmciareg.h"
#include "dev/pcmcia/pcmciavar.h"

// Reads a PCMCIA card's tuples and builds functions and configuration entries from them on the
// card record. pcmcia_read_cis resets the record and runs pcmcia_scan_cis, which maps one window
// at a time, follows the links between chains and hands tuples to a callback. That callback,
// pcmcia_parse_cis_tuple, keeps its progress in a pcmcia_cis_state and hangs kmem-allocated lists
// on the card. Tuple order matters: table entries start as copies of a default that a
// configuration tuple must have set up before them. pcmcia_print_cis reads the finished record,
// and pcmcia_free_pf gives the lists back.
int pcmciacis_debug = 0;

#define CISDPRINTF(...) do { if (pcmciacis_debug) printf(__VA_ARGS__); } while (0)

// Lives on the stack of pcmcia_read_cis for one scan, so no pointer into it may outlast that scan.
struct pcmcia_cis_state {
	// Number for the next function. It returns to 0 when the first chain's functions are thrown
	// away, so those from the linked chains count from 0 again.
	int	 count;
	// 0 until a multi-function link is seen, 1 until that chain ends, then 2. The step to 2 keeps
	// later chain ends from freeing the functions collected since.
	int	 gotmfc;
	// A default that is on no function's list, so changing it alters no stored entry.
	struct pcmcia_config_entry temp_cfe;
	// Null until a configuration tuple arrives, then either temp_cfe or an entry owned by a
	// function's list.
	struct pcmcia_config_entry *default_cfe;
	struct pcmcia_card *card;
	struct pcmcia_function *pf;
};

namespace {

// The tuple length is one byte, so 5 * n + 1 is at most 255 and n at most 50; the array always has
// room.
constexpr int MAX_MFC = 51;
// The walk treats a chain as ended this close to the window's end.
constexpr uint32_t WINDOW_END = PCMCIA_CIS_WINDOW - 33;

// addr counts CIS bytes when common is 0, and is a plain card address when it is 1.
struct mfc_chain {
	int	 common;
	uint32_t addr;
};

uint8_t
byte_at(const struct pcmcia_tuple *t, uint32_t off)
{
	return bus_space_read_1(t->memt, t->memh, off);
}

// Maps a linked chain's window; the tuple's position at its start.
int
map_chain(struct pcmcia_softc *sc, int common, uint32_t addr, struct pcmcia_mem_handle *pcmh,
    struct pcmcia_tuple *t, int *window)
{
	bus_size_t off;
	const int kind = common ? (PCMCIA_MEM_COMMON | PCMCIA_WIDTH_MEM8) : PCMCIA_MEM_ATTR;
	// Attribute memory holds a CIS byte at each even address, so a link to 0x100 there maps card
	// address 0x200.
	const bus_addr_t cardaddr = common ? addr : 2 * (bus_addr_t)addr;
	CISDPRINTF("cis mem map %x\n", (unsigned)cardaddr);
	if (sc->pct->mem_map(sc->pch, kind, cardaddr, PCMCIA_CIS_WINDOW, pcmh, &off, window) != 0)
		return -1;
	t->memt = pcmh->memt;
	t->memh = pcmh->memh;
	t->mult = common ? 1 : 2;
	// ptr counts CIS bytes and mult scales them to window offsets: attribute offset 0x40 gives ptr
	// 0x20, and 2 * 0x20 leads back to 0x40.
	t->ptr = common ? (uint32_t)off : (uint32_t)off / 2;
	return 0;
}

void
debug_tuple(const struct pcmcia_tuple *t)
{
	if (!pcmciacis_debug)
		return;
	printf(" %02x %02x", t->code, t->length);
	for (int i = 0; i < t->length; i++) {
		printf(" %02x", pcmcia_tuple_read_1(t, (uint32_t)i));
		// The code and length take two places in the first row, so rows of sixteen end after i =
		// 13, 29 and so on. The test after the loop avoids a second newline when the last byte
		// ended a row.
		if ((i % 16) == 13)
			printf("\n");
	}
	if ((t->length % 16) != 14)
		printf("\n");
}

} // namespace

// Returns -1 if the first window can't be allocated or mapped, 1 as soon as fct returns nonzero,
// and 0 once no chain is left. fct gets chain ends, multi-function links and ordinary tuples;
// null, single-link, no-link and checksum tuples are handled here. One tuple object is reused
// throughout, so fct must copy what it wants to keep.
int
pcmcia_scan_cis(device_t dev, int (*fct)(struct pcmcia_tuple *, void *), void *arg)
{
	struct pcmcia_softc *sc = (struct pcmcia_softc *)device_private(dev);
	struct pcmcia_mem_handle pcmh;
	struct pcmcia_tuple tuple;
	bus_size_t off;
	int window, ret = 0;

	if (sc->pct->mem_alloc(sc->pch, PCMCIA_CIS_WINDOW, &pcmh) != 0) {
		aprint_error_dev(dev, "can't alloc memory to read attributes\n");
		return -1;
	}
	if (sc->pct->mem_map(sc->pch, PCMCIA_MEM_ATTR, 0, PCMCIA_CIS_WINDOW, &pcmh, &off,
	    &window) != 0) {
		sc->pct->mem_free(sc->pch, &pcmh);
		aprint_error_dev(dev, "can't map memory to read attributes\n");
		return -1;
	}
	tuple.memt = pcmh.memt;
	tuple.memh = pcmh.memh;
	tuple.ptr = (uint32_t)off;
	tuple.mult = 2;

	// A chain without a CISTPL_NO_LINK links on to common memory 0.
	bool link = true;
	struct mfc_chain next = {1, 0};
	struct mfc_chain mfc[MAX_MFC];
	int mfc_count = 0, mfc_index = 0;

	for (;;) {
		delay(1000);
		for (;;) {
			// With a 1024-byte window the limit is 991: in attribute memory ptr 495 (offset 990)
			// is still read and 496 (offset 992) ends the chain. fct gets an ordinary end tuple,
			// so its end-of-chain work still runs.
			if ((uint32_t)tuple.mult * tuple.ptr >= WINDOW_END) {
				tuple.code = PCMCIA_CISTPL_END;
				tuple.length = 0;
				if ((*fct)(&tuple, arg)) {
					ret = 1;
					goto done;
				}
				break;
			}
			tuple.code = byte_at(&tuple, tuple.mult * tuple.ptr);
			// A null tuple is a single byte without a length, so the walk moves on by one
			// position.
			if (tuple.code == PCMCIA_CISTPL_NULL) {
				tuple.ptr++;
				continue;
			}
			if (tuple.code == PCMCIA_CISTPL_END) {
				// An end tuple has no length byte; zero keeps fct from seeing the length of the
				// tuple before.
				tuple.length = 0;
				if ((*fct)(&tuple, arg)) {
					ret = 1;
					goto done;
				}
				tuple.ptr++;
				break;
			}
			tuple.length = byte_at(&tuple, tuple.mult * (tuple.ptr + 1));
			debug_tuple(&tuple);
			switch (tuple.code) {
			case PCMCIA_CISTPL_LONGLINK_A:
			case PCMCIA_CISTPL_LONGLINK_C:
				if (tuple.length < 4) {
					CISDPRINTF("CISTPL_LONGLINK_%s too short %d\n",
					    tuple.code == PCMCIA_CISTPL_LONGLINK_A ? "A" : "C",
					    tuple.length);
					break;
				}
				// One target is remembered and followed after this chain ends. Another long link
				// in the chain replaces it, and a no-link tuple cancels it.
				link = true;
				next.common = tuple.code == PCMCIA_CISTPL_LONGLINK_C;
				next.addr = pcmcia_tuple_read_n(&tuple, 4, 0);
				CISDPRINTF("CISTPL_LONGLINK_%s %lx\n", next.common ? "C" : "A",
				    (u_long)next.addr);
				break;
			case PCMCIA_CISTPL_NO_LINK:
				link = false;
				CISDPRINTF("CISTPL_NO_LINK\n");
				break;
			case PCMCIA_CISTPL_CHECKSUM: {
				if (tuple.length < 5) {
					CISDPRINTF("CISTPL_CHECKSUM too short %d\n", tuple.length);
					break;
				}
				// The offset is signed, so the region may begin before this tuple: at ptr 20,
				// offset -20 and count 20 cover positions 0 to 19.
				const int16_t offset = (int16_t)pcmcia_tuple_read_2(&tuple, 0);
				const uint32_t count = pcmcia_tuple_read_2(&tuple, 2);
				const uint8_t want = pcmcia_tuple_read_1(&tuple, 4);
				// The region in the tuple's own units: offset bytes of the
				// CIS from this tuple.
				const int64_t start = (int64_t)tuple.ptr + offset;
				CISDPRINTF("CISTPL_CHECKSUM addr=%lx len=%lx cksum=%x",
				    (u_long)start, (u_long)count, want);
				// The bound is tested after scaling, since 600 positions in attribute memory span
				// 1200 window bytes. A region not wholly inside the window is skipped and not
				// reported as bad.
				if (start >= 0 && tuple.mult * (start + count) < PCMCIA_CIS_WINDOW) {
					uint8_t sum = 0;
					for (uint32_t i = 0; i < count; i++)
						sum = (uint8_t)(sum + byte_at(&tuple,
						    (uint32_t)(tuple.mult * (start + i))));
					// A mismatch is only reported; the walk carries on with the next tuple.
					if (sum != want) {
						CISDPRINTF(" failed sum=%x\n", sum);
						aprint_error_dev(dev, "CIS checksum failed\n");
					} else {
						CISDPRINTF(" ok\n");
					}
				} else {
					CISDPRINTF(" skipped, too distant\n");
				}
				break;
			}
			case PCMCIA_CISTPL_LONGLINK_MFC: {
				// The body is a count byte and five bytes per function, so two functions need
				// length 11, with entries at offsets 1 and 6. A tuple whose length disagrees is
				// ignored as a whole.
				if (tuple.length < 1 || (tuple.length - 1) % 5 != 0) {
					CISDPRINTF("CISTPL_LONGLINK_MFC too short %d\n", tuple.length);
					break;
				}
				const int n = pcmcia_tuple_read_1(&tuple, 0);
				if (tuple.length != 5 * n + 1) {
					CISDPRINTF("CISTPL_LONGLINK_MFC length mismatch\n");
					break;
				}
				if (n > MAX_MFC)
					panic("CISTPL_LONGLINK_MFC mfc count would blow stack");
				mfc_count = n;
				mfc_index = 0;
				for (int i = 0; i < n; i++) {
					mfc[i].common = pcmcia_tuple_read_1(&tuple,
					    (uint32_t)(1 + 5 * i)) == 1;
					mfc[i].addr = pcmcia_tuple_read_n(&tuple, 4,
					    (uint32_t)(2 + 5 * i));
				}
				// The listed chains replace the implied link to common memory 0, and any long link
				// seen earlier in this chain.
				link = false;
				if ((*fct)(&tuple, arg)) {
					ret = 1;
					goto done;
				}
				break;
			}
			default:
				if ((*fct)(&tuple, arg)) {
					ret = 1;
					goto done;
				}
				break;
			}
			// Steps over code, length and body. Tuples rejected inside the switch come through
			// here too, so a malformed one doesn't stall the walk.
			tuple.ptr += (uint32_t)tuple.length + 2;
		}

		// The next chain that opens with its link target.
		for (;;) {
			// One window is mapped whenever control gets here: that of the finished chain, or that
			// of a target just rejected. It has to go before the next one is mapped.
			sc->pct->mem_unmap(sc->pch, window);
			struct mfc_chain c;
			if (link) {
				// Clearing this makes the implied link count for the first chain only; later
				// chains need a link tuple of their own.
				link = false;
				c = next;
			} else if (mfc_index < mfc_count) {
				c = mfc[mfc_index++];
			} else {
				sc->pct->mem_free(sc->pch, &pcmh);
				return 0;
			}
			// The old window is already unmapped, so a failure here frees the memory itself and
			// bypasses done, which would unmap again. The result is 0 because the chains read so
			// far still count.
			if (map_chain(sc, c.common, c.addr, &pcmh, &tuple, &window) != 0) {
				// Nothing left to read through.
				sc->pct->mem_free(sc->pch, &pcmh);
				return 0;
			}
			// A link is accepted only if its target opens with a link-target tuple whose body
			// starts with CIS; otherwise the next candidate is tried.
			tuple.code = byte_at(&tuple, tuple.mult * tuple.ptr);
			if (tuple.code == PCMCIA_CISTPL_LINKTARGET) {
				tuple.length = byte_at(&tuple, tuple.mult * (tuple.ptr + 1));
				if (tuple.length >= 3 && pcmcia_tuple_read_1(&tuple, 0) == 'C' &&
				    pcmcia_tuple_read_1(&tuple, 1) == 'I' &&
				    pcmcia_tuple_read_1(&tuple, 2) == 'S') {
					tuple.ptr += (uint32_t)tuple.length + 2;
					break;
				}
			}
			CISDPRINTF("CISTPL_LINKTARGET expected, code %02x observed\n", tuple.code);
		}
	}
done:
	sc->pct->mem_unmap(sc->pch, window);
	sc->pct->mem_free(sc->pch, &pcmh);
	return ret;
}

// Refills the card record from scratch. The list head is initialised without freeing what hangs on
// it, so functions from an earlier read must go through pcmcia_free_pf first.
void
pcmcia_read_cis(struct pcmcia_softc *sc)
{
	struct pcmcia_cis_state state;
	memset(&state, 0, sizeof(state));
	state.card = &sc->card;
	state.card->error = 0;
	state.card->cis1_major = -1;
	state.card->cis1_minor = -1;
	for (int i = 0; i < 4; i++)
		state.card->cis1_info[i] = nullptr;
	memset(state.card->cis1_info_buf, 0, sizeof(state.card->cis1_info_buf));
	state.card->manufacturer = PCMCIA_VENDOR_INVALID;
	state.card->product = PCMCIA_PRODUCT_INVALID;
	SIMPLEQ_INIT(&state.card->pf_head);
	state.pf = nullptr;
	// The callback always returns 0, so 1 can't come back here; -1 means not even the first window
	// could be read.
	if (pcmcia_scan_cis(sc->dev, pcmcia_parse_cis_tuple, &state) == -1)
		state.card->error++;
}

// Unlinks each element before freeing it, and frees a function's entries before the function that
// holds their list head. The list is left empty and ready for new inserts, which the
// multi-function reset and the quirk code rely on. Callers must drop their own pointers to freed
// elements.
void
pcmcia_free_pf(struct pcmcia_function_head *pfhead)
{
	struct pcmcia_function *pf;
	while ((pf = SIMPLEQ_FIRST(pfhead)) != nullptr) {
		SIMPLEQ_REMOVE_HEAD(pfhead, pf_list);
		struct pcmcia_config_entry *cfe;
		while ((cfe = SIMPLEQ_FIRST(&pf->cfe_head)) != nullptr) {
			SIMPLEQ_REMOVE_HEAD(&pf->cfe_head, cfe_list);
			kmem_free(cfe, sizeof(*cfe));
		}
		kmem_free(pf, sizeof(*pf));
	}
}

namespace {

const char *
function_name(const struct pcmcia_function *pf)
{
	// Indexed by the function code, so the order has to follow the PCMCIA_FUNCTION_ values.
	static const char *const names[] = {"multi-function", "memory", "serial port",
	    "parallel port", "fixed disk", "video adapter", "network adapter",
	    "auto incrementing mass storage", "SCSI bridge", "Security services", "Instrument"};
	if (pf->function == PCMCIA_FUNCTION_UNSPEC)
		return "unspecified";
	if (pf->function >= 0 && pf->function <= PCMCIA_FUNCTION_INSTRUMENT)
		return names[pf->function];
	return nullptr;
}

void
print_strings(const struct pcmcia_card *card)
{
	for (int i = 0; i < 4 && card->cis1_info[i] != nullptr; i++)
		printf("%s%s", i ? ", " : "", card->cis1_info[i]);
}

} // namespace

void
pcmcia_print_cis(struct pcmcia_softc *sc)
{
	struct pcmcia_card *card = &sc->card;
	const char *name = device_xname(sc->dev);

	printf("%s: CIS version ", name);
	if (card->cis1_major == 4) {
		if (card->cis1_minor == 0)
			printf("PCMCIA 1.0\n");
		else if (card->cis1_minor == 1)
			printf("PCMCIA 2.0 or 2.1\n");
	} else if (card->cis1_major >= 5) {
		printf("PC Card Standard %d.%d\n", card->cis1_major, card->cis1_minor);
	} else {
		printf("unknown (major=%d, minor=%d)\n", card->cis1_major, card->cis1_minor);
	}
	printf("%s: CIS info: ", name);
	print_strings(card);
	printf("\n");
	printf("%s: Manufacturer code 0x%x, product 0x%x\n", name, (unsigned)card->manufacturer,
	    (unsigned)card->product);

	struct pcmcia_function *pf;
	SIMPLEQ_FOREACH(pf, &card->pf_head, pf_list) {
		printf("%s: function %d: ", name, pf->number);
		if (const char *f = function_name(pf)) {
			printf("%s", f);
			if (pf->function == PCMCIA_FUNCTION_DISK &&
			    pf->pf_funce_disk_interface == PCMCIA_DISKINTERFACE_ATA)
				printf("(ata)");
		} else {
			printf("unknown (%d)", pf->function);
		}
		printf(", ccr addr %lx mask %lx\n", (u_long)pf->ccr_base, (u_long)pf->ccr_mask);

		struct pcmcia_config_entry *cfe;
		SIMPLEQ_FOREACH(cfe, &pf->cfe_head, cfe_list) {
			printf("%s: function %d, config table entry %d: ", name, pf->number,
			    cfe->number);
			printf("%s", cfe->iftype == PCMCIA_IFTYPE_MEMORY ? "memory card" :
			    cfe->iftype == PCMCIA_IFTYPE_IO ? "I/O card" : "card type unknown");
			printf("; irq mask %x", cfe->irqmask);
			if (cfe->num_iospace) {
				printf("; iomask %lx, iospace", (u_long)cfe->iomask);
				for (int i = 0; i < cfe->num_iospace; i++) {
					printf(" %lx", (u_long)cfe->iospace[i].start);
					// The printed end is inclusive: start 0x300 with length 0x20 shows as 300-31f.
					// With length 0 the start stands alone, since the subtraction would put the
					// end before it.
					if (cfe->iospace[i].length)
						printf("-%lx", (u_long)(cfe->iospace[i].start +
						    cfe->iospace[i].length - 1));
				}
			}
			if (cfe->num_memspace) {
				printf("; memspace");
				for (int i = 0; i < cfe->num_memspace; i++) {
					printf(" %lx", (u_long)cfe->memspace[i].cardaddr);
					if (cfe->memspace[i].length)
						printf("-%lx", (u_long)(cfe->memspace[i].cardaddr +
						    cfe->memspace[i].length - 1));
					if (cfe->memspace[i].hostaddr)
						printf("@%lx", (u_long)cfe->memspace[i].hostaddr);
				}
			}
			if (cfe->maxtwins)
				printf("; maxtwins %d", cfe->maxtwins);
			printf(";");
			// Position b names flag bit b, so the order is tied to the PCMCIA_CFE_ values: 0x130
			// prints io8, io16 and irqlevel.
			static const char *const flags[] = {" mwait_required", " rdybsy_active",
			    " wp_active", " bvd_active", " io8", " io16", " irqshare", " irqpulse",
			    " irqlevel", " powerdown", " readonly", " audio"};
			for (int b = 0; b < 12; b++)
				if (cfe->flags & (1u << b))
					printf("%s", flags[b]);
			printf("\n");
		}
	}
	if (card->error)
		printf("%s: %d errors found while parsing CIS\n", name, card->error);
}

namespace {

// The number -1 can't equal a six-bit entry index (0 to 63), so the first table entry after a
// configuration tuple gets its own allocation.
constexpr struct pcmcia_config_entry initial_default = [] {
	struct pcmcia_config_entry c{};
	c.number = -1;
	c.flags = PCMCIA_CFE_RDYBSY_ACTIVE | PCMCIA_CFE_WP_ACTIVE | PCMCIA_CFE_BVD_ACTIVE;
	c.iftype = PCMCIA_IFTYPE_MEMORY;
	return c;
}();

// Appends a zeroed function to the card and makes it the current one. If the allocation fails, the
// error count goes up, state->pf stays as it was and no number is used up.
struct pcmcia_function *
new_function(struct pcmcia_cis_state *state, int type)
{
	struct pcmcia_function *pf =
	    (struct pcmcia_function *)kmem_zalloc(sizeof(*pf), KM_NOSLEEP);
	if (pf == nullptr) {
		state->card->error++;
		return nullptr;
	}
	pf->number = state->count++;
	pf->last_config_index = -1;
	pf->function = type;
	SIMPLEQ_INIT(&pf->cfe_head);
	SIMPLEQ_INSERT_TAIL(&state->card->pf_head, pf, pf_list);
	state->pf = pf;
	return pf;
}

// Splits the text after the two version bytes into at most four strings inside cis1_info_buf. Text
// of A, B, 0, C, 0, 0xFF gives strings at buffer offsets 0 and 3, and null for the other two.
void
parse_vers_1(const struct pcmcia_tuple *t, struct pcmcia_card *card)
{
	if (t->length < 6) {
		CISDPRINTF("CISTPL_VERS_1 too short %d\n", t->length);
		return;
	}
	card->cis1_major = pcmcia_tuple_read_1(t, 0);
	card->cis1_minor = pcmcia_tuple_read_1(t, 1);
	int ch = 0, s = 0;
	card->cis1_info[0] = &card->cis1_info_buf[0];
	for (int i = 2; i < t->length && s < 4 && ch < 252; i++) {
		const uint8_t c = pcmcia_tuple_read_1(t, (uint32_t)i);
		if (c == 0xFF) {
			// Text cut off by 0xFF is terminated and counted; if nothing was written since the
			// last terminator, no empty string is added.
			if (card->cis1_info[s] != &card->cis1_info_buf[ch]) {
				card->cis1_info_buf[ch++] = 0;
				s++;
			}
			break;
		}
		card->cis1_info_buf[ch++] = (char)c;
		if (c == 0) {
			s++;
			if (s < 4)
				card->cis1_info[s] = &card->cis1_info_buf[ch];
		}
	}
	// s counts finished strings, so one that ran out of tuple or buffer before its terminator is
	// dropped here.
	for (int i = s; i < 4; i++)
		card->cis1_info[i] = nullptr;
}

// Byte count for a two-bit size field; code 3 means four bytes, not three.
constexpr int size_code[] = {0, 1, 2, 4};

// An entry starts from the current default and overwrites just the parts its feature byte
// announces. The parts must be consumed in this order, even those whose values aren't kept,
// because idx alone tells where the next one begins. An early return leaves the entry on the list
// with what was parsed so far.
void
parse_cftable_entry(const struct pcmcia_tuple *t, struct pcmcia_cis_state *state)
{
	if (state->default_cfe == nullptr) {
		CISDPRINTF("CISTPL_CFTABLE_ENTRY with no default\n");
		return;
	}
	if (state->pf == nullptr)
		return;
	const int len = t->length;
	int idx = 0;
	if (len < 1)
		return;
	uint32_t reg = pcmcia_tuple_read_1(t, (uint32_t)idx++);
	const int num = (int)(reg & 0x3F);
	const bool intface = reg & 0x80, def = reg & 0x40;
	struct pcmcia_config_entry *cfe;
	// A new index gets its own entry. The default is copied in before the insert, because the copy
	// also overwrites the list link.
	if (num != state->default_cfe->number) {
		cfe = (struct pcmcia_config_entry *)kmem_zalloc(sizeof(*cfe), KM_NOSLEEP);
		if (cfe == nullptr) {
			printf("Cannot allocate cfe entry\n");
			return;
		}
		*cfe = *state->default_cfe;
		SIMPLEQ_INSERT_TAIL(&state->pf->cfe_head, cfe, cfe_list);
		cfe->number = num;
		if (def)
			state->default_cfe = cfe;
	} else {
		cfe = state->default_cfe;
		// The entry is changed in place although it isn't marked as a default. A listed default is
		// saved to temp_cfe first, so later entries inherit its values from before the change.
		if (!def) {
			if (cfe != &state->temp_cfe)
				state->temp_cfe = *cfe;
			state->default_cfe = &state->temp_cfe;
		}
	}
	auto rd = [&](void) -> uint32_t { return pcmcia_tuple_read_1(t, (uint32_t)idx++); };
	auto rdn = [&](int n) -> uint32_t {
		const uint32_t v = pcmcia_tuple_read_n(t, n, (uint32_t)idx);
		idx += n;
		return v;
	};

	if (intface) {
		if (idx >= len)
			return;
		reg = rd();
		cfe->flags &= ~0x00Fu;
		if (reg & 0x80)
			cfe->flags |= PCMCIA_CFE_MWAIT_REQUIRED;
		if (reg & 0x40)
			cfe->flags |= PCMCIA_CFE_RDYBSY_ACTIVE;
		if (reg & 0x20)
			cfe->flags |= PCMCIA_CFE_WP_ACTIVE;
		if (reg & 0x10)
			cfe->flags |= PCMCIA_CFE_BVD_ACTIVE;
		cfe->iftype = (int)(reg & 0x0F);
	}
	if (idx >= len)
		return;
	reg = rd();
	const int power = (int)(reg & 3), memspace = (int)((reg >> 5) & 3);
	const bool timing = reg & 0x04, iospace = reg & 0x08, irq = reg & 0x10,
	    misc = reg & 0x80;
	// Power values are skipped, not stored. Each set bit in desc announces a value whose bytes
	// continue while 0x80 is set: desc 0x05 with 0xB5, 0x1E, 0x55 takes four bytes in all.
	for (int i = 0; i < power; i++) {
		if (idx >= len)
			return;
		const uint32_t desc = rd();
		for (int b = 0; b < 7; b++) {
			if (!(desc & (1u << b)))
				continue;
			uint32_t r;
			do {
				if (idx >= len)
					return;
				r = rd();
			} while (r & 0x80);
		}
	}
	if (timing) {
		if (idx >= len)
			return;
		// Each of the three scale fields brings one value byte unless all its bits are set; 0xFC
		// is followed by one byte, for the lowest field.
		reg = rd();
		if ((reg & 3) != 3)
			idx++;
		if (((reg >> 2) & 7) != 7)
			idx++;
		if (((reg >> 5) & 7) != 7)
			idx++;
	}
	if (iospace) {
		if (idx >= len) {
			CISDPRINTF("ran out of space before TCPE_IO\n");
			return;
		}
		reg = rd();
		cfe->flags &= ~(uint32_t)(PCMCIA_CFE_IO8 | PCMCIA_CFE_IO16);
		if (reg & 0x20)
			cfe->flags |= PCMCIA_CFE_IO8;
		if (reg & 0x40)
			cfe->flags |= PCMCIA_CFE_IO16;
		cfe->iomask = reg & 0x1F;
		if (reg & 0x80) {
			const uint32_t r2 = rd();
			const int n = (int)(r2 & 0x0F) + 1;
			const int asize = size_code[(r2 >> 4) & 3], lsize = size_code[(r2 >> 6) & 3];
			// The card can declare up to 16 ranges. The count is checked before it is stored, so
			// loops over num_iospace stay inside the array.
			if (n > (int)__arraycount(cfe->iospace)) {
				state->card->error++;
				return;
			}
			cfe->num_iospace = n;
			for (int i = 0; i < n; i++) {
				cfe->iospace[i].start = rdn(asize);
				// The tuple holds the length minus one: a stored 0x1F is a range of 0x20.
				cfe->iospace[i].length = rdn(lsize) + 1;
			}
		} else {
			// Without listed ranges the window spans the decoded address lines, so an iomask of 5
			// gives 32 bytes.
			cfe->num_iospace = 1;
			cfe->iospace[0].start = 0;
			cfe->iospace[0].length = 1u << cfe->iomask;
		}
	}
	if (irq) {
		if (idx >= len) {
			CISDPRINTF("ran out of space before TCPE_IR\n");
			return;
		}
		reg = rd();
		cfe->flags &= ~(uint32_t)(PCMCIA_CFE_IRQSHARE | PCMCIA_CFE_IRQPULSE |
		    PCMCIA_CFE_IRQLEVEL);
		if (reg & 0x80)
			cfe->flags |= PCMCIA_CFE_IRQSHARE;
		if (reg & 0x40)
			cfe->flags |= PCMCIA_CFE_IRQPULSE;
		if (reg & 0x20)
			cfe->flags |= PCMCIA_CFE_IRQLEVEL;
		// Either a two-byte mask follows, or the low four bits name a single line: 5 gives mask
		// 0x20.
		if (reg & 0x10)
			cfe->irqmask = (uint16_t)rdn(2);
		else
			cfe->irqmask = (uint16_t)(1u << (reg & 0x0F));
	}
	if (memspace) {
		if (idx >= len) {
			CISDPRINTF("ran out of space before TCPE_MS\n");
			return;
		}
		// Lengths and addresses come in units of 256 bytes, so a length of 0x10 means 4096. Form 1
		// has a length only, form 2 adds one address used for both card and host, and form 3 lists
		// up to two windows.
		if (memspace == 1) {
			cfe->num_memspace = 1;
			cfe->memspace[0].length = 256 * rdn(2);
			cfe->memspace[0].cardaddr = 0;
			cfe->memspace[0].hostaddr = 0;
		} else if (memspace == 2) {
			cfe->num_memspace = 1;
			cfe->memspace[0].length = 256 * rdn(2);
			cfe->memspace[0].cardaddr = 256 * rdn(2);
			cfe->memspace[0].hostaddr = cfe->memspace[0].cardaddr;
		} else {
			reg = rd();
			const int n = (int)(reg & 7) + 1;
			const int lsz = (int)((reg >> 3) & 3), csz = (int)((reg >> 5) & 3);
			const int hsz = (reg & 0x80) ? csz : 0;
			if (n > 2) {
				state->card->error++;
				return;
			}
			if (lsz == 0) {
				CISDPRINTF("cfe memspace lengthsize == 0\n");
				state->card->error++;
			}
			cfe->num_memspace = n;
			for (int i = 0; i < n; i++) {
				cfe->memspace[i].length = lsz ? 256 * rdn(lsz) : 0;
				if (cfe->memspace[i].length == 0) {
					CISDPRINTF("cfe->memspace[%d].length == 0\n", i);
					state->card->error++;
				}
				cfe->memspace[i].cardaddr = csz ? 256 * rdn(csz) : 0;
				cfe->memspace[i].hostaddr = hsz ? 256 * rdn(hsz) : 0;
			}
		}
	}
	if (misc) {
		if (idx >= len) {
			CISDPRINTF("ran out of space before TCPE_MI\n");
			return;
		}
		reg = rd();
		cfe->flags &= ~(uint32_t)(PCMCIA_CFE_POWERDOWN | PCMCIA_CFE_READONLY |
		    PCMCIA_CFE_AUDIO);
		if (reg & 0x20)
			cfe->flags |= PCMCIA_CFE_POWERDOWN;
		if (reg & 0x10)
			cfe->flags |= PCMCIA_CFE_READONLY;
		if (reg & 0x08)
			cfe->flags |= PCMCIA_CFE_AUDIO;
		cfe->maxtwins = (int)(reg & 7);
		while ((reg & 0x80) && idx < len)
			reg = rd();
	}
}

} // namespace

// Callback for pcmcia_scan_cis, with the pcmcia_cis_state as arg. Tuples that are too short or
// unknown are passed over and leave the record as it was.
int
pcmcia_parse_cis_tuple(struct pcmcia_tuple *tuple, void *arg)
{
	struct pcmcia_cis_state *state = (struct pcmcia_cis_state *)arg;

	switch (tuple->code) {
	case PCMCIA_CISTPL_END:
		// A multi-function card's functions come from its own chains.
		if (state->gotmfc == 1) {
			state->gotmfc = 2;
			state->count = 0;
			// Both may point into the lists freed just below, so they are cleared together with
			// them.
			state->pf = nullptr;
			state->default_cfe = nullptr;
			pcmcia_free_pf(&state->card->pf_head);
		}
		break;
	case PCMCIA_CISTPL_LONGLINK_MFC:
		if (state->gotmfc != 0)
			CISDPRINTF("got LONGLINK_MFC again!\n");
		else
			state->gotmfc = 1;
		break;
	case PCMCIA_CISTPL_DEVICE:
	case PCMCIA_CISTPL_DEVICE_A:
		if (pcmciacis_debug && tuple->length >= 1) {
			static const char *const types[] = {"null", "rom", "otprom", "eprom",
			    "eeprom", "flash", "sram", "dram"};
			static const char *const speeds[] = {"null", "250ns", "200ns", "150ns",
			    "100ns"};
			const uint8_t b = pcmcia_tuple_read_1(tuple, 0);
			const int type = b >> 4, speed = b & 7;
			printf("CISTPL_DEVICE%s type=%s speed=%s\n",
			    tuple->code == PCMCIA_CISTPL_DEVICE_A ? "_A" : "",
			    type < 8 ? types[type] : type == 0xD ? "funcspec" :
			    type == 0xE ? "extend" : "reserved",
			    speed < 5 ? speeds[speed] : speed == 7 ? "ext" : "reserved");
		}
		break;
	case PCMCIA_CISTPL_VERS_1:
		parse_vers_1(tuple, state->card);
		break;
	case PCMCIA_CISTPL_MANFID:
		if (tuple->length < 4) {
			CISDPRINTF("CISTPL_MANFID too short %d\n", tuple->length);
			break;
		}
		state->card->manufacturer = pcmcia_tuple_read_2(tuple, 0);
		state->card->product = pcmcia_tuple_read_2(tuple, 2);
		break;
	case PCMCIA_CISTPL_FUNCID:
		if (tuple->length < 1) {
			CISDPRINTF("CISTPL_FUNCID too short %d\n", tuple->length);
			break;
		}
		// A function created by an earlier configuration tuple has no type yet and is filled in;
		// if the current one already has a type, a new function begins.
		if (state->pf == nullptr || state->pf->function != PCMCIA_FUNCTION_UNSPEC) {
			if (new_function(state, PCMCIA_FUNCTION_UNSPEC) == nullptr)
				break;
		}
		state->pf->function = pcmcia_tuple_read_1(tuple, 0);
		break;
	case PCMCIA_CISTPL_FUNCE:
		if (state->pf == nullptr || state->pf->function <= 0) {
			CISDPRINTF("CISTPL_FUNCE is not followed by valid CISTPL_FUNCID\n");
			break;
		}
		if (tuple->length < 2)
			break;
		if (state->pf->function == PCMCIA_FUNCTION_DISK &&
		    pcmcia_tuple_read_1(tuple, 0) == 1) {
			state->pf->pf_funce_disk_interface = pcmcia_tuple_read_1(tuple, 1);
		} else if (state->pf->function == PCMCIA_FUNCTION_NETWORK &&
		    pcmcia_tuple_read_1(tuple, 0) == 4) {
			const int n = pcmcia_tuple_read_1(tuple, 1);
			// The address is taken only if it has at most eight bytes and lies inside the tuple:
			// six bytes need a length of 8 or more.
			if (n <= 8 && tuple->length >= n + 2) {
				for (int i = 0; i < n; i++)
					state->pf->pf_funce_lan_nid[i] =
					    pcmcia_tuple_read_1(tuple, (uint32_t)(2 + i));
				state->pf->pf_funce_lan_nidlen = n;
			}
		}
		break;
	case PCMCIA_CISTPL_CONFIG: {
		if (tuple->length < 3) {
			CISDPRINTF("CISTPL_CONFIG too short %d\n", tuple->length);
			break;
		}
		const uint8_t reg = pcmcia_tuple_read_1(tuple, 0);
		// A size byte of 0x05 means two address bytes at offset 2, then two mask bytes at offset
		// 4.
		const int rasz = (reg & 3) + 1, rmsz = ((reg >> 2) & 0x0F) + 1, rfsz = reg >> 6;
		if (tuple->length < rasz + rmsz + rfsz) {
			CISDPRINTF("CISTPL_CONFIG (%d,%d,%d) too short %d\n", rasz, rmsz, rfsz,
			    tuple->length);
			break;
		}
		if (state->pf == nullptr &&
		    new_function(state, PCMCIA_FUNCTION_UNSPEC) == nullptr)
			break;
		state->pf->last_config_index = pcmcia_tuple_read_1(tuple, 1);
		state->pf->ccr_base = pcmcia_tuple_read_n(tuple, rasz, 2);
		state->pf->ccr_mask = 0;
		// Up to 16 mask bytes can be declared; the first four are kept, lowest first, so 0x67,
		// 0x02 gives 0x267.
		for (int i = 0; i < rmsz && i < 4; i++)
			state->pf->ccr_mask |= (uint32_t)pcmcia_tuple_read_1(tuple,
			    (uint32_t)(2 + rasz + i)) << (8 * i);
		// Later entries inherit from a fresh default, not from one left by an earlier
		// configuration tuple.
		state->temp_cfe = initial_default;
		state->default_cfe = &state->temp_cfe;
		break;
	}
	case PCMCIA_CISTPL_CFTABLE_ENTRY:
		parse_cftable_entry(tuple, state);
		break;
	default:
		CISDPRINTF("unhandled CISTPL %x\n", tuple->code);
		break;
	}
	return 0;
}
